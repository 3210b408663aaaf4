// Drags from other applications onto a tab's web view as the app builds it
// (makeWebView), on a real X display: an XDND source of the test's own
// offers a direct save (XDS) or a portal transfer, or plain files, and the
// page's listeners say what reached them.
#include "EngineFixture.h"
#include "XdndSource.h"

#include "platform/drag/PortalFileTransfer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace zelm::webview {
namespace {

using zelm::test::DirectSave;
using zelm::test::DragOffer;
using test::EngineFixture;
using test::htmlReply;
using test::pumpUntil;
using zelm::test::XdndSource;

const QByteArray dropPage = R"(<!doctype html><html><body style="margin:0">
<div style="width:100%;height:100vh"></div>
<script>
window.__events = [];
window.addEventListener('zelm:native-file-drop', function (e) {
  window.__events.push('file ' + e.detail.name + ' ' + e.detail.mimeType + ' ' + atob(e.detail.dataBase64));
});
window.addEventListener('zelm:native-file-drop-error', function (e) {
  window.__events.push('error ' + e.detail.reason);
});
window.addEventListener('dragover', function (e) { e.preventDefault(); });
window.addEventListener('drop', function (e) {
  e.preventDefault();
  var names = [];
  for (var i = 0; i < e.dataTransfer.files.length; ++i) names.push(e.dataTransfer.files[i].name);
  window.__events.push('html-drop ' + names.join(','));
});
</script></body></html>)";

class DesktopDragPageTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_TRUE(files.isValid());
        app.addRoute("GET", "/drop", [](const standin::HttpRequest &) { return htmlReply(dropPage); });
        view = build(config(false, std::nullopt));
        view->resize(600, 400);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/drop")), std::nullopt));
        bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
    }

    QStringList events()
    {
        const QVariant value = eval(*view->page(), QStringLiteral("JSON.stringify(window.__events)"));
        QStringList out;
        for (const auto &item : QJsonDocument::fromJson(value.toString().toUtf8()).array())
            out.append(item.toString());
        return out;
    }

    // Drags `offer` onto the middle of the view and waits until the source is
    // done, the page has `count` events and the view has nothing under way.
    zelm::test::DragOutcome dragAndWait(DragOffer offer, qsizetype count)
    {
        XdndSource source(std::move(offer));
        source.drag(quint32(view->window()->winId()), view->mapToGlobal(QPoint(300, 200)));
        // A refused drag ends at once: nothing more is coming then.
        const bool settled = pumpUntil([&] {
            return source.done()
                && (!source.outcome().accepted || (view->dropBridge().isIdle() && events().size() >= count));
        });
        EXPECT_TRUE(settled) << events().join(QLatin1Char('|')).toStdString();
        const zelm::test::DragOutcome outcome = source.outcome();
        EXPECT_TRUE(outcome.failure.isEmpty()) << outcome.failure.toStdString();
        EXPECT_TRUE(outcome.accepted) << "the view refused the drag";
        return outcome;
    }

    QString file(const QString &name, const QByteArray &bytes)
    {
        QFile out(files.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    }

    // Asks a stand-in (out of process: a blocking call is fine).
    QDBusMessage ask(const QString &service, const QString &path, const QString &interface, const QString &method,
                     const QVariantList &arguments = {})
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply;
    }
    QDBusMessage askPortal(const QString &method, const QVariantList &arguments = {})
    {
        return ask(QString::fromLatin1(platform::PortalFileTransfer::service),
                   QString::fromLatin1(platform::PortalFileTransfer::path), QStringLiteral("com.zelm.test.FileTransfer"),
                   method, arguments);
    }
    QStringList retrieved() { return askPortal(QStringLiteral("Retrieved")).arguments().value(0).toStringList(); }
    QDBusMessage askArk(const QString &method, const QVariantList &arguments = {})
    {
        return ask(arkService, arkPath, QStringLiteral("com.zelm.test.Ark"), method, arguments);
    }

    const QString arkService = QStringLiteral("com.zelm.test.Ark");
    const QString arkPath = QStringLiteral("/DndExtract/1");

    static QStringList dropFolders() { return QDir::temp().entryList({QStringLiteral("ZelmDropDestination-*")}, QDir::Dirs); }

    QTemporaryDir files;
    PromiseDropWebView *view = nullptr;
    QDBusConnection bus = QDBusConnection(QString());
};

TEST_F(DesktopDragPageTest, DirectSaveWrittenBeforeTheAnswerReachesThePage)
{
    DragOffer offer;
    offer.directSave = DirectSave{"report.txt", DirectSave::Answer::savedBefore,
                                  {{QStringLiteral("report.txt"), "saved by the source"}}, 0};
    const zelm::test::DragOutcome outcome = dragAndWait(offer, 1);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(events(), QStringList{QStringLiteral("file report.txt text/plain saved by the source")});
    // The address names this host and a file of the suggested name in the
    // drop's own folder, which is gone once the file was read.
    const QUrl address(QString::fromUtf8(outcome.address));
    EXPECT_EQ(address.scheme(), QStringLiteral("file"));
    EXPECT_EQ(address.host(), QSysInfo::machineHostName().toLower());
    EXPECT_EQ(QFileInfo(address.path()).fileName(), QStringLiteral("report.txt"));
    EXPECT_TRUE(QFileInfo(address.path()).path().contains(QStringLiteral("/ZelmDropDestination-")));
    EXPECT_TRUE(dropFolders().isEmpty());
}

TEST_F(DesktopDragPageTest, ArchiveManagerSavingAfterTheDragDeliversEveryFileOnceWritten)
{
    // As File Roller and Engrampa do: the suggested name is a placeholder,
    // the files come under their own names after the drag, and the last one
    // stays open, half written, longer than the folder's quiet time.
    DragOffer offer;
    const QByteArray csv = "a,b\n1,2\n3,4\n";
    offer.directSave = DirectSave{"xds.txt", DirectSave::Answer::savedAfterTheDrag,
                                  {{QStringLiteral("notes.md"), "# notes"}, {QStringLiteral("data.csv"), csv}}, 1500};
    const zelm::test::DragOutcome outcome = dragAndWait(offer, 2);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(events(), (QStringList{QStringLiteral("file data.csv text/csv ") + QString::fromLatin1(csv),
                                     QStringLiteral("file notes.md text/markdown # notes")}));
    EXPECT_TRUE(dropFolders().isEmpty());
}

TEST_F(DesktopDragPageTest, DirectSaveTheSourceCannotKeepFallsBackOrFails)
{
    // "F": the bytes handed over under the suggested name.
    DragOffer fallsBack;
    fallsBack.targets = {{"application/octet-stream", "raw bytes"}};
    fallsBack.directSave = DirectSave{"picture.png", DirectSave::Answer::cannotSaveThere, {}, 0};
    const zelm::test::DragOutcome handed = dragAndWait(fallsBack, 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("file picture.png image/png raw bytes")});
    EXPECT_EQ(handed.requested.filter(QStringLiteral("XdndDirectSave0")).size(), 1);
    EXPECT_TRUE(handed.requested.contains(QStringLiteral("application/octet-stream")));

    // "E", and "F" with nothing to hand over: one error each.
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/drop")), std::nullopt));
    DragOffer fails;
    fails.directSave = DirectSave{"broken.txt", DirectSave::Answer::error, {}, 0};
    dragAndWait(fails, 1);
    DragOffer nothing;
    nothing.directSave = DirectSave{"broken.txt", DirectSave::Answer::cannotSaveThere, {}, 0};
    dragAndWait(nothing, 2);
    EXPECT_EQ(events(), (QStringList{QStringLiteral("error materialization_failed"),
                                     QStringLiteral("error materialization_failed")}));
    EXPECT_TRUE(dropFolders().isEmpty());
}

TEST_F(DesktopDragPageTest, PortalTransferBringsTheFilesItNames)
{
    const QString a = file(QStringLiteral("a.txt"), "first");
    const QString b = file(QStringLiteral("b.json"), "{}");
    askPortal(QStringLiteral("Offer"), {QStringLiteral("key-1"), QStringList{a, b}});
    // As a sandboxed GTK app drags: the key (with its NUL) and file names
    // that exist only inside its sandbox.
    DragOffer offer;
    offer.targets = {{"application/vnd.portal.filetransfer", QByteArray("key-1", 6)},
                     {"text/uri-list", "file:///app/share/only-in-the-sandbox/a.txt\r\n"}};
    dragAndWait(offer, 2);
    EXPECT_EQ(events(), (QStringList{QStringLiteral("file a.txt text/plain first"),
                                     QStringLiteral("file b.json application/json {}")}));
    EXPECT_EQ(retrieved(), QStringList{QStringLiteral("key-1")});
    // The portal's files are the source's own: only the drop folder goes.
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
    EXPECT_TRUE(dropFolders().isEmpty());

    // A key the portal does not know.
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/drop")), std::nullopt));
    DragOffer unknown;
    unknown.targets = {{"application/vnd.portal.filetransfer", "key-unknown"}};
    dragAndWait(unknown, 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("error materialization_failed")});
}

TEST_F(DesktopDragPageTest, ArkExtractsIntoTheDropFolderWhenAsked)
{
    QVariantMap extracted{{QStringLiteral("song.txt"), QStringLiteral("la la")}};
    askArk(QStringLiteral("Prepare"), {extracted});
    DragOffer offer;
    offer.targets = {{"application/x-kde-ark-dndextract-service", arkService.toUtf8()},
                     {"application/x-kde-ark-dndextract-path", arkPath.toUtf8()}};
    dragAndWait(offer, 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("file song.txt text/plain la la")});
    const QStringList asked = askArk(QStringLiteral("Asked")).arguments().value(0).toStringList();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QStringLiteral("/ZelmDropDestination-"))) << asked.first().toStdString();
    EXPECT_TRUE(dropFolders().isEmpty());

    // Ark refusing (nothing selected any more) fails the drop at once.
    ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/drop")), std::nullopt));
    askArk(QStringLiteral("Prepare"), {QVariantMap()});
    dragAndWait(offer, 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("error materialization_failed")});
}

TEST_F(DesktopDragPageTest, FilesThisComputerCanReadStayAnOrdinaryDrop)
{
    // A file manager's drag (GTK 4 adds a portal key to it): the page gets
    // the engine's own drop, and the portal is never asked.
    const QString local = file(QStringLiteral("local.txt"), "here");
    DragOffer offer;
    offer.targets = {{"text/uri-list", QUrl::fromLocalFile(local).toEncoded() + "\r\n"},
                     {"application/vnd.portal.filetransfer", "key-2"}};
    const zelm::test::DragOutcome outcome = dragAndWait(offer, 1);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_EQ(events(), QStringList{QStringLiteral("html-drop local.txt")});
    EXPECT_FALSE(retrieved().contains(QStringLiteral("key-2")));
}

} // namespace
} // namespace zelm::webview
