// Downloads of a tab's real page: the save dialog (a stand-in) gets the
// reduced name, the file is written where it answered, a refusal writes
// nothing, failures are reported, and the bridge's downloads refuse local
// files.
#include "EngineFixture.h"

#include "webview/drop/WebViewPopupController.h"
#include "webview/drop/WebViewTabPage.h"
#include "webview/engine/WebViewDownloads.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSet>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

#include "auth/websession/SharedWebProfile.h"

#include <chrono>

namespace zelm::webview {

using namespace std::chrono_literals;
namespace {

using test::EngineFixture;
using test::htmlReply;
using test::pumpUntil;

// Puts a WebViewDownloads on a tab's page and records what comes out of it: dialog proposals, log
// lines, captured errors and the finished and failed signals. Tests steer the dialog through the
// answer field, start a download, pump events until a record changes and then compare the lists.
class WebViewDownloadsPageTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        ASSERT_TRUE(folder.isValid());
        app.addRoute("GET", "/app", [](const standin::HttpRequest &) {
            return htmlReply("<!doctype html><html><body>app</body></html>");
        });
        app.addRoute("GET", "/report", [](const standin::HttpRequest &) {
            return standin::StandInHttpReply{200, {{"Content-Type", "text/csv"}}, "a,b\n1,2\n", false};
        });
        view = build(config(false, std::nullopt));
        // Built on the view's page and the shared profile, so it has to go before the view does;
        // TearDown keeps that order.
        downloads = std::make_unique<WebViewDownloads>(auth::SharedWebProfile::shared().profile(), view->page(), view);
        downloads->setSaveDialog(
            [this](QWidget *window, const QString &proposed, std::function<void(std::optional<QString>)> done) {
                proposals << proposed;
                windows << window;
                // With the default empty answer, a proposal ending in "Q3 summary.csv" is accepted
                // as that file name inside the temporary folder. Any directory part of the
                // proposal is dropped here, so tests never write to the proposed place itself.
                if (!answer)
                    done(std::nullopt);
                else
                    done(answer->isEmpty() ? folder.filePath(QFileInfo(proposed).fileName()) : *answer);
            });
        WebViewDownloads::Reporting reporting;
        // Records the level as a number before the message, as in "1:Download finished", so one
        // string comparison checks both.
        reporting.appLog = [this](const QString &message, telemetry::Analytics::LogLevel level) {
            appLogs << QStringLiteral("%1:%2").arg(int(level)).arg(message);
        };
        // Flattens description, subsystem tag and phase extra into one string joined by bars. A
        // missing tag or extra leaves its place empty and so fails the comparison in the failure
        // test.
        reporting.captureError = [this](const QString &description, const telemetry::CrashReporter::Tags &tags,
                                        const QVariantMap &extras) {
            captured << QStringLiteral("%1|%2|%3")
                            .arg(description, tags.value(QStringLiteral("subsystem")),
                                 extras.value(QStringLiteral("phase")).toString());
        };
        downloads->setReporting(reporting);
        connect(downloads.get(), &WebViewDownloads::downloadFinished,
                [this](const QString &path) { finished << path; });
        connect(downloads.get(), &WebViewDownloads::downloadFailed,
                [this](const QString &description) { failed << description; });
        // The profile is shared and outlives this test, so the connection hangs on the downloads
        // object and ends with it. As the signal belongs to the profile, the list also takes in
        // downloads started by other pages.
        QObject::connect(&auth::SharedWebProfile::shared().profile(), &QWebEngineProfile::downloadRequested,
                         downloads.get(), [this](QWebEngineDownloadRequest *download) { requested << download; });
        // Gives the page a document on the app origin, against which a script's relative URL such
        // as '/attachment' resolves.
        ASSERT_TRUE(loadAuthenticated(*view->page(), appUrl(QStringLiteral("/app")), std::nullopt));
    }

    // Every download the engine started has ended (completed, cancelled or
    // interrupted): its last report is out.
    bool downloadsEnded() const
    {
        for (const auto &download : requested) {
            // A null pointer means the engine has already deleted the request, which counts as
            // ended.
            if (download && (download->state() == QWebEngineDownloadRequest::DownloadRequested
                             || download->state() == QWebEngineDownloadRequest::DownloadInProgress))
                return false;
        }
        // An empty list is not "ended": a wait that starts before the engine announces the
        // download would otherwise succeed at once.
        return !requested.isEmpty();
    }

    // The downloads object was given the view and its page, so it is destroyed before the base
    // class clears the views.
    void TearDown() override
    {
        downloads.reset();
        EngineFixture::TearDown();
    }

    // Uses the sender as context too, so the recording lambdas are disconnected when the downloads
    // object is destroyed.
    static void connect(WebViewDownloads *sender, void (WebViewDownloads::*signal)(const QString &),
                        std::function<void(const QString &)> receiver)
    {
        QObject::connect(sender, signal, sender, std::move(receiver));
    }

    // A file that cannot be opened reads as empty text, so a missing download shows up as a
    // content mismatch.
    QString readAll(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir folder;
    // Not owned here: the base fixture's views list holds it.
    PromiseDropWebView *view = nullptr;
    std::unique_ptr<WebViewDownloads> downloads;
    // none: cancel; empty: the proposed name in `folder`; else that path.
    std::optional<QString> answer = QString();
    QStringList proposals;
    // Holds a null entry when the dialog was asked for without a window.
    QList<QWidget *> windows;
    QStringList appLogs;
    QStringList captured;
    QStringList finished;
    QStringList failed;
    // Guarded pointers, because the engine may delete a request while the test still holds it.
    QList<QPointer<QWebEngineDownloadRequest>> requested;
};

TEST_F(WebViewDownloadsPageTest, BridgeDownloadIsSavedUnderTheReducedName)
{
    struct Case {
        QString pageName;
        QString saved;
    };
    // In the expected names separators and control characters become underscores, leading dots go,
    // and a name without a suffix gets the one for text/csv. So "../../etc/passwd" turns into
    // ".._.._etc_passwd" and then "_.._etc_passwd"; its remaining dot already makes a suffix, so
    // no ".csv" follows. Names with nothing left fall back to "download".
    const QList<Case> cases = {
        {QStringLiteral("Q3 summary"), QStringLiteral("Q3 summary.csv")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_.._etc_passwd")},
        {QStringLiteral("/absolute/path.csv"), QStringLiteral("_absolute_path.csv")},
        {QStringLiteral(".hidden"), QStringLiteral("hidden.csv")},
        {QStringLiteral("..\\windows\\evil.exe"), QStringLiteral("_windows_evil.exe")},
        {QStringLiteral("line\nbreak\u0007bell"), QStringLiteral("line_break_bell.csv")},
        {QStringLiteral("  \n "), QStringLiteral("download.csv")},
        {QStringLiteral("..."), QStringLiteral("download.csv")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageName.toStdString());
        // The finished list grows over the whole loop, so each round waits for it to pass its
        // earlier size. A failure also ends the wait, instead of letting it run into the timeout.
        const qsizetype before = finished.size();
        ASSERT_TRUE(downloads->downloadFile(appUrl(QStringLiteral("/report")), c.pageName));
        ASSERT_TRUE(pumpUntil([&] { return finished.size() > before || !failed.isEmpty(); }));
        ASSERT_TRUE(failed.isEmpty()) << failed.join(u'|').toStdString();
        EXPECT_EQ(QFileInfo(proposals.last()).fileName(), c.saved);
        EXPECT_EQ(finished.last(), folder.filePath(c.saved));
        EXPECT_EQ(readAll(folder.filePath(c.saved)), QStringLiteral("a,b\n1,2\n"));
    }
    // Nothing was written anywhere else in the folder.
    QSet<QString> names;
    // A set, because the last two cases both save as download.csv: eight downloads leave seven
    // files.
    for (const Case &c : cases)
        names.insert(c.saved);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), names.size());
    // Counts downloads, not files, so the repeated download.csv is logged twice and the total is
    // eight.
    EXPECT_EQ(appLogs.count(QStringLiteral("1:Download finished")), cases.size());
    // The tab is not shown: the dialog is application-modal.
    EXPECT_EQ(windows.count(nullptr), windows.size());
}

// Here the page navigates to the file itself and downloadFile is not involved, so the name comes
// from the response header.
TEST_F(WebViewDownloadsPageTest, AttachmentResponseOfTheTabIsOfferedUnderItsSafeName)
{
    app.addRoute("GET", "/attachment", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{
            200, {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"..notes\""}},
            "hello", false};
    });
    view->page()->load(appUrl(QStringLiteral("/attachment")));
    // Waits for the download's outcome, not for a loaded page, since an attachment response yields
    // a download in place of a document.
    ASSERT_TRUE(pumpUntil([&] { return !finished.isEmpty() || !failed.isEmpty(); }));
    ASSERT_EQ(finished.size(), 1);
    const QString name = QFileInfo(finished[0]).fileName();
    // Pins down only that the leading dots of "..notes" are gone; the rest of the name is left
    // open.
    EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
    // The file must lie directly in the chosen folder, not in a subfolder or above it.
    EXPECT_EQ(QFileInfo(finished[0]).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
    EXPECT_EQ(readAll(finished[0]), QStringLiteral("hello"));
}

TEST_F(WebViewDownloadsPageTest, DeclinedDestinationCancelsAndWritesNothing)
{
    answer.reset();
    ASSERT_TRUE(downloads->downloadFile(appUrl(QStringLiteral("/report")), QStringLiteral("report")));
    // A refusal sends neither finished nor failed, so there is no signal to wait for. The test
    // waits until the dialog was asked and the engine's own request has reached an end state.
    ASSERT_TRUE(pumpUntil([&] { return !proposals.isEmpty() && downloadsEnded(); }));
    EXPECT_EQ(requested.size(), 1);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(appLogs.isEmpty());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(WebViewDownloadsPageTest, FailuresAreLoggedAndReported)
{
    // A server that promises more than it sends, then hangs up.
    QTcpServer truncating;
    // No port is given, so the system picks a free one, which serverPort() then supplies for the
    // URL.
    ASSERT_TRUE(truncating.listen(QHostAddress::LocalHost));
    QObject::connect(&truncating, &QTcpServer::newConnection, &truncating, [&] {
        QTcpSocket *socket = truncating.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            // Announces 100000 bytes but sends the 7 of "partial", so the engine can tell that the
            // body was cut short.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/csv\r\nContent-Length: 100000\r\n"
                          "Connection: close\r\n\r\npartial");
            socket->flush();
            socket->disconnectFromHost();
        });
    });
    // The chosen folder is a file: the engine cannot write there.
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    struct Case {
        const char *name;
        QUrl url;
        std::optional<QString> answer;
    };
    const QUrl cut(QStringLiteral("http://127.0.0.1:%1/cut").arg(truncating.serverPort()));
    // The first case breaks on the destination with a healthy server, the second on the network
    // with a writable destination; the empty answer there accepts the proposed name.
    for (const Case &c : {Case{"unwritable folder", appUrl(QStringLiteral("/report")),
                               folder.filePath(QStringLiteral("not-a-folder/report.csv"))},
                          Case{"connection lost", cut, QString()}}) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        // Without this the second case's wait would end at once on the first case's failure. The
        // finished list is not cleared, as it must stay empty throughout.
        failed.clear();
        appLogs.clear();
        captured.clear();
        ASSERT_TRUE(downloads->downloadFile(c.url, QStringLiteral("report")));
        ASSERT_TRUE(pumpUntil([&] { return !finished.isEmpty() || !failed.isEmpty(); }));
        // A round trip through the page: a second report would have come by now.
        ASSERT_TRUE(test::evaluateAndWait(*view->page(), QStringLiteral("0")));
        ASSERT_EQ(failed.size(), 1);
        EXPECT_TRUE(finished.isEmpty());
        ASSERT_EQ(appLogs.size(), 1);
        // The log line has to carry the same description as the signal, at level 3, where a
        // success is logged at level 1.
        EXPECT_EQ(appLogs[0], QStringLiteral("3:Download failed: ") + failed[0]);
        ASSERT_EQ(captured.size(), 1);
        // The same description again, followed by the subsystem tag and the phase that the
        // recording lambda joined on.
        EXPECT_EQ(captured[0], failed[0] + QStringLiteral("|webview|download"));
    }
    // No partial file is left behind (the engine removes it after the end).
    EXPECT_TRUE(pumpUntil([&] {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral("not-a-folder")};
    })) << QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

TEST_F(WebViewDownloadsPageTest, BridgeRefusesLocalFilesAndDownloadsOfOtherPagesAreLeftAlone)
{
    // The file exists and is readable, so the refusal below cannot be put down to a missing file.
    QFile secret(folder.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    // The refusal is the return value itself, so no events need to be pumped.
    EXPECT_FALSE(downloads->downloadFile(QUrl::fromLocalFile(secret.fileName()), QStringLiteral("copy.txt")));

    // Another tab's download does not reach this tab's dialog.
    PromiseDropWebView *otherTab = build(config(false, std::nullopt));
    // Shares the profile with the first tab's object, so both hear each download request and must
    // tell by the page whose it is. As a local it is destroyed before TearDown clears the views.
    WebViewDownloads otherDownloads(auth::SharedWebProfile::shared().profile(), otherTab->page(), otherTab);
    QStringList otherProposals;
    otherDownloads.setSaveDialog(
        [&](QWidget *, const QString &proposed, std::function<void(std::optional<QString>)> done) {
            otherProposals << proposed;
            done(std::nullopt);
        });
    ASSERT_TRUE(otherDownloads.downloadFile(appUrl(QStringLiteral("/report")), QStringLiteral("theirs")));
    // The other dialog's call proves the request was delivered; without this wait, the empty list
    // checked below would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return !otherProposals.isEmpty(); }));
    // Both tabs heard the same request in one emission: this one let it be.
    EXPECT_TRUE(proposals.isEmpty());
    EXPECT_EQ(QFileInfo(otherProposals[0]).fileName(), QStringLiteral("theirs.csv"));
}

TEST_F(WebViewDownloadsPageTest, PopupDownloadAsksOnTheTabWindow)
{
    app.addRoute("GET", "/attachment", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{
            200, {{"Content-Type", "text/csv"}, {"Content-Disposition", "attachment; filename=\"popup data\""}},
            "x,y\n", false};
    });
    auto *page = qobject_cast<WebViewTabPage *>(view->page());
    ASSERT_NE(page, nullptr);
    // Keeps the popups opened by the page; its count at the end shows whether the window has gone.
    WebViewPopupControllers popups(&auth::SharedWebProfile::shared().profile(), nullptr);
    page->setPopupFactory([&] { return popups.createPopup(view->window()); });
    // The two sides are wired to each other: popups pass their downloads to the tab's handler, and
    // the tab's object can hand a request to the popup controllers through the hand-off.
    popups.setDownloadHandler([this](QWebEngineDownloadRequest *download) { downloads->handle(download); });
    downloads->setPopupHandOff([&](QWebEngineDownloadRequest *download) { return popups.handOffDownload(download); });
    // The tab must be visible for the dialog to get a window; in the test of reduced names, where
    // the tab is not shown, the recorded windows are null.
    view->show();

    page->runJavaScript(QStringLiteral("window.open('/attachment', '_blank')"));
    ASSERT_TRUE(pumpUntil([&] { return !finished.isEmpty() || !failed.isEmpty(); }));
    ASSERT_EQ(finished.size(), 1);
    // "popup data" has no suffix, so the name gains ".csv" from the text/csv type, as bridge
    // downloads do.
    EXPECT_EQ(QFileInfo(finished[0]).fileName(), QStringLiteral("popup data.csv"));
    ASSERT_EQ(windows.size(), 1);
    // The dialog belongs to the tab's window, not to the short-lived popup that started the
    // download.
    EXPECT_EQ(windows[0], view->window());
    // The window opened only to deliver the file closes.
    EXPECT_TRUE(pumpUntil([&] { return popups.count() == 0; }, 5s));
    view->hide();
}

// A crash while a save dialog was open leaves the download's partial file in
// its staging folder: the next start removes what a previous run left there,
// and nothing else in the folder, nor anything a link in it points at.
TEST(WebViewDownloadsStaging, TheSweepAtStartRemovesOnlyStagingFoldersAPreviousRunLeft)
{
    // This is the folder the code itself uses, not a temporary one, so the test has to remove its
    // own leftovers at the end.
    const QDir staging(WebViewDownloads::stagingFolder());
    // A staging name is "staging-" plus six characters, as in Ab12Cd. The nested folder makes the
    // sweep remove a whole tree, not just an empty directory.
    ASSERT_TRUE(staging.mkpath(QStringLiteral("staging-Ab12Cd/nested")));
    ASSERT_TRUE(staging.mkpath(QStringLiteral("staging-Zz9Yy8")));
    // Near miss: the prefix is right but "short" has only five characters.
    ASSERT_TRUE(staging.mkpath(QStringLiteral("staging-short")));
    // Near miss the other way: six characters without the prefix.
    ASSERT_TRUE(staging.mkpath(QStringLiteral("Qw3Er4")));
    const auto write = [](const QString &path) {
        QFile file(path);
        // Seven is the length of "partial", so a short write counts as a failure too.
        return file.open(QIODevice::WriteOnly) && file.write("partial") == 7;
    };
    ASSERT_TRUE(write(staging.filePath(QStringLiteral("staging-Ab12Cd/report.csv"))));
    ASSERT_TRUE(write(staging.filePath(QStringLiteral("staging-Ab12Cd/nested/more.bin"))));
    ASSERT_TRUE(write(staging.filePath(QStringLiteral("notes.txt"))));
    // Links under staging names, into a folder of the user's.
    QTemporaryDir user;
    ASSERT_TRUE(user.isValid());
    ASSERT_TRUE(write(user.filePath(QStringLiteral("precious.txt"))));
    // A link that itself bears a staging name: the sweep must remove the link and leave its target
    // alone.
    ASSERT_TRUE(QFile::link(user.path(), staging.filePath(QStringLiteral("staging-Link01"))));
    // A link inside a folder that is removed with its contents: a removal that followed it would
    // delete precious.txt.
    ASSERT_TRUE(QFile::link(user.path(), staging.filePath(QStringLiteral("staging-Ab12Cd/into-user"))));

    // Blocks until the sweep's coroutine has finished, so the checks below see its final result.
    QCoro::waitFor(WebViewDownloads::sweepStaging());

    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well;
    // otherwise a link left behind without its target would pass as gone.
    for (const char *gone : {"staging-Ab12Cd", "staging-Zz9Yy8", "staging-Link01"})
        EXPECT_FALSE(QFileInfo(staging.filePath(QLatin1String(gone))).exists() ||
                     QFileInfo(staging.filePath(QLatin1String(gone))).isSymLink())
            << gone;
    for (const char *kept : {"staging-short", "Qw3Er4", "notes.txt"})
        EXPECT_TRUE(QFileInfo::exists(staging.filePath(QLatin1String(kept)))) << kept;
    EXPECT_TRUE(QFileInfo::exists(user.filePath(QStringLiteral("precious.txt")))) << "a link's target";

    // Nothing left behind for the folder's other users in this process.
    for (const char *kept : {"staging-short", "Qw3Er4"})
        QDir(staging.filePath(QLatin1String(kept))).removeRecursively();
    QFile::remove(staging.filePath(QStringLiteral("notes.txt")));
}

} // namespace
} // namespace zelm::webview
