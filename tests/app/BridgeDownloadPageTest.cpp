// The page's "downloadFile" through a real tab (Qt WebEngine offscreen) with
// the app's tab services, against a stand-in web application on loopback:
// the request goes out with the page's cookies, the save dialog proposes a
// safe name, the file lands in the chosen folder and is not a program; a
// cancelled dialog writes nothing; any other address gets the bridge's error
// reply and a log line. Then the real save dialog, grabbed.
#include "OffscreenPage.h"
#include "SignedInTabSession.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "app/DesktopShell.h"
#include "auth/recovery/AuthModel.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "webview/engine/WebViewDownloads.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <chrono>

namespace zelm {

using namespace std::chrono_literals;
namespace {

using webview::test::evaluateAndWait;
using webview::test::pumpUntil;

const QByteArray appPage = "<!doctype html><html><head><title>app</title></head><body><h1>app</h1></body></html>";
// The saved files are compared with these bytes. The leading "#!" line means the file would run as
// a program if it were given an execute bit, so the permission checks have something real to
// catch.
const QByteArray shellScript = "#!/bin/sh\necho owned\n";
// Only the name and value, because that is all a browser sends back in its Cookie header. The
// "/app" route adds the attributes when it sets the cookie, and the tests look for this bare pair
// in later requests.
const QByteArray sessionCookie = "zsession=cookie-42";

// Quotes and escapes a text as a script literal. A QJsonDocument holds an array or an object at
// its top level and not a lone string, so the text goes through an array of one element.
QString jsString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts off the array's two brackets and keeps the quotes: for /app the array is 8 bytes long,
    // and the 6 bytes from index 1 are the text in its double quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

class BridgeDownloadPageTest : public ::testing::Test {
protected:
    // The order matters: the server must listen before its address can become the tab's origin,
    // and the sign-in and the bridges are in place before the tab is built. The last waits make
    // sure a test starts with a loaded page whose message handlers exist.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(backend.listen());
        // The cookie is HttpOnly, so the page's scripts cannot read it or pass it on. When it
        // turns up at another route, the browser's own cookie store has attached it.
        backend.addRoute("GET", "/app", [](const standin::HttpRequest &) {
            return standin::StandInHttpReply{
                200,
                {{"Content-Type", "text/html"}, {"Set-Cookie", sessionCookie + "; Path=/; HttpOnly; SameSite=Lax"}},
                appPage,
                false};
        });
        backend.addRoute("GET", "/files/setup", [](const standin::HttpRequest &) {
            return standin::StandInHttpReply{200, {{"Content-Type", "application/x-shellscript"}}, shellScript, false};
        });
        // As the service's own file routes do: only for the signed-in web view.
        backend.addRoute("GET", "/files/private", [](const standin::HttpRequest &request) {
            // Both the bearer and the marker in the query are required, and a request without
            // either gets a 401. A finished download of this route therefore proves that both
            // arrived.
            if (request.header("authorization") != "Bearer tok-1" || !request.target.contains("isWebView=true"))
                return standin::StandInHttpReply::json(401, R"({"error":"unauthorized"})");
            return standin::StandInHttpReply{200, {{"Content-Type", "text/csv"}}, "a,b\n1,2\n", false};
        });
        Logger::setSink([this](Logger::Level, const char *, const QString &message) {
            // The missing first letter lets one test match both "Download finished" and "Bridge
            // download started". The lock covers messages that are logged on another thread than
            // the one reading the list.
            if (message.contains(QStringLiteral("ownload"))) {
                QMutexLocker lock(&logMutex);
                logs << message;
            }
        });
        auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
        // The app's web views, as the root hands them to the tabs.
        webview::WebViewTabBridges areas;
        // The bridges are handed over as plain pointers to members of this fixture, so they must
        // be uninstalled before the fixture goes away. TearDown does that.
        areas.downloads = &appDownloads;
        areas.webViews = &appWebViews;
        areas.session = &session;
        webview::WebViewTabBridges::install(areas);

        tab = std::make_unique<webview::WebViewTab>(QStringLiteral("tab-x"), QStringLiteral("/app"), false, scheduler,
                                                    webview::WebAppOrigin(backend.deploymentUrl().toString()));
        ASSERT_NE(tab->webView(), nullptr);
        // The app made the tab's downloads with its web view.
        downloads = tab->webView()->findChild<webview::WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(downloads, nullptr);
        webview::WebViewDownloads::Reporting reporting;
        // The app's log lines are collected in a list of their own, apart from the Logger messages
        // in logs, and error captures are dropped.
        reporting.appLog = [this](const QString &message, telemetry::Analytics::LogLevel) { appLogs << message; };
        reporting.captureError = [](auto &&...) {};
        downloads->setReporting(reporting);
        // The downloads object is also the context of the connection, so the handler goes when the
        // tab and its downloads are destroyed.
        QObject::connect(downloads, &webview::WebViewDownloads::downloadFinished, downloads,
                         [this](const QString &path) { finished << path; });
        QObject::connect(downloads, &webview::WebViewDownloads::downloadFailed, downloads,
                         [this](const QString &description) { failed << description; });
        ASSERT_TRUE(pumpUntil([&] { return tab->hasCompletedDocumentLoad() && !tab->isLoadingDocument(); }, 60s));
        // The handlers are probed separately after the load. The double negation turns the result
        // into a plain boolean whether or not the objects exist.
        ASSERT_TRUE(pumpUntil([&] {
            const auto ready = evaluate(QStringLiteral("!!(window.webkit && window.webkit.messageHandlers)"));
            return ready && ready->toBool();
        }));
        // Every reply of the bridge is kept as JSON text in the order it came, so a test can count
        // replies and compare them literally. The closing 0 gives the script a simple value as its
        // result instead of a function.
        evaluate(QStringLiteral("window.__replies = []; window.__nativeBridgeCallback = function (r) {"
                                " window.__replies.push(JSON.stringify(r)); }; 0"));
    }

    // The tab goes first, while the bridges it was built with are still installed. The sink is
    // taken out last because it captures this fixture and would otherwise write into a destroyed
    // list.
    void TearDown() override
    {
        tab.reset();
        webview::WebViewTabBridges::install({});
        webview::test::runDeferredDeletes();
        Logger::setSink({});
    }

    // The seam in front of the save dialog: none cancels; else the proposed
    // name in `folder`.
    void answerWithFolder(bool accept)
    {
        downloads->setSaveDialog(
            [this, accept](QWidget *, const QString &proposed, std::function<void(std::optional<QString>)> done) {
                // The proposal is recorded before the answer, so a cancelled dialog can be checked
                // for its name too. An accepted one keeps only the last part of the proposed path:
                // a proposal ending in Downloads/install.sh is saved as install.sh in the test's
                // folder.
                proposals << proposed;
                if (!accept)
                    done(std::nullopt);
                else
                    done(folder.filePath(QFileInfo(proposed).fileName()));
            });
    }

    std::optional<QVariant> evaluate(const QString &script)
    {
        return evaluateAndWait(*tab->webView()->page(), script);
    }

    // Returns once the page has posted the message, not when the download is done; the caller
    // waits for that. A failed assertion here leaves only this helper, and the calling test goes
    // on.
    void postDownload(const QString &url, const QString &filename)
    {
        // Both values are filled in by one arg call. With two chained calls, a "%2" inside the
        // address, as in an escaped slash, would be taken for the second placeholder.
        ASSERT_TRUE(evaluate(QStringLiteral("window.webkit.messageHandlers.callNative.postMessage("
                                            "{action: 'downloadFile', url: %1, filename: %2}); 0")
                                 .arg(jsString(url), jsString(filename))));
    }

    QString appUrl(const QString &path) const { return backend.deploymentUrl().toString() + path; }

    // Compares with whole messages, not parts of them: "Download finished" matches only a line
    // that says exactly this. It takes the lock itself, so a caller must not already hold it.
    bool logged(const QString &text)
    {
        QMutexLocker lock(&logMutex);
        return logs.contains(text);
    }

    // Hidden entries are listed because a name such as .bashrc would otherwise go unnoticed.
    // Folders are left out, and the names come back sorted, so callers compare with a sorted list.
    QStringList filesIn(const QString &path) const
    {
        return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // Members are destroyed in reverse order, so the service root, declared first, outlives
    // everything declared after it.
    ServiceRoot root;
    VirtualScheduler scheduler;
    standin::StandInBackend backend;
    QTemporaryDir folder;
    app::DownloadsTabBridge appDownloads;
    app::DesktopTabWebViews appWebViews;
    // The token has to stay the one the "/files/private" route compares with.
    zelm::test::SignedInTabSession session{QStringLiteral("tok-1")};
    std::unique_ptr<webview::WebViewTab> tab;
    // Not owned here: it is a child of the tab's web view, and the pointer is stale once the tab
    // is reset.
    webview::WebViewDownloads *downloads = nullptr;
    QStringList proposals;
    QStringList appLogs;
    QStringList finished;
    QStringList failed;
    QMutex logMutex;
    QStringList logs;
};

TEST_F(BridgeDownloadPageTest, ScriptsAndClimbingNamesAreSavedInTheFolderAsDataWithThePagesCookies)
{
    answerWithFolder(true);
    struct Case {
        QString url;
        QString pageName;
        QString saved;
    };
    // The expected names are the page's names with each slash turned into an underscore and the
    // leading dots gone: ../../.bashrc becomes .._.._.bashrc and then _.._.bashrc. No separator is
    // left that could climb out of a folder.
    const QList<Case> cases = {
        // Relative to the page, as the page's own fetch would take it.
        {QStringLiteral("/files/setup"), QStringLiteral("install.sh"), QStringLiteral("install.sh")},
        {appUrl(QStringLiteral("/files/setup")), QStringLiteral("../../.bashrc"), QStringLiteral("_.._.bashrc")},
        {appUrl(QStringLiteral("/files/setup?v=2")), QStringLiteral("../../../etc/cron.d/job"),
         QStringLiteral("_.._.._etc_cron.d_job")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pageName.toStdString());
        // The lists and the server's record grow over all the cases, so each round compares with
        // the counts from before its own download.
        const qsizetype before = finished.size();
        const std::size_t requested = backend.routedRequests("/files/setup").size();
        postDownload(c.url, c.pageName);
        // A failure ends the wait as well, so the next line can report its description instead of
        // a bare timeout.
        ASSERT_TRUE(pumpUntil([&] { return finished.size() > before || !failed.isEmpty(); }));
        ASSERT_TRUE(failed.isEmpty()) << failed.join(u'|').toStdString();

        // The save dialog was asked with the safe name, in the Downloads folder.
        EXPECT_EQ(QFileInfo(proposals.last()).fileName(), c.saved);
        EXPECT_EQ(QFileInfo(proposals.last()).absolutePath(),
                  QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).absoluteFilePath());
        const QString saved = folder.filePath(c.saved);
        EXPECT_EQ(finished.last(), saved);
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), shellScript);
        EXPECT_FALSE(QFileInfo(saved).isExecutable());
        // isExecutable answers for the current user only. The mask also covers the group's and the
        // others' execute bits, and none of the four may be set.
        EXPECT_EQ(QFile::permissions(saved)
                      & (QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther),
                  QFileDevice::Permissions());

        // One request, in the web app's session: the page's cookie went with it.
        const auto requests = backend.routedRequests("/files/setup");
        ASSERT_EQ(requests.size(), requested + 1);
        EXPECT_TRUE(requests.back().header("cookie").contains(sessionCookie))
            << requests.back().header("cookie").toStdString();
    }
    // Nothing else was written, in the folder or above it.
    QStringList expected;
    for (const Case &c : cases)
        expected << c.saved;
    // Sorted to match the listing, which gives _.._.._etc_cron.d_job, _.._.bashrc, install.sh.
    expected.sort();
    EXPECT_EQ(filesIn(folder.path()), expected);
    EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath(QStringLiteral(".bashrc"))));
    // One level above the chosen folder is where a name that climbed once would have landed.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder.path()).filePath(QStringLiteral("../.bashrc"))));
    EXPECT_EQ(appLogs.count(QStringLiteral("Download finished")), cases.size());
    // What happened is in the log, without the host or the names.
    EXPECT_TRUE(pumpUntil([&] { return logged(QStringLiteral("Download finished")); }));
    // Held until the test ends. The mutex is not recursive, so calling logged() below this point
    // would deadlock.
    QMutexLocker lock(&logMutex);
    const QString all = logs.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("Bridge download started: host <mask.hash:"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("Download saving as <mask.hash:"))) << all.toStdString();
    for (const QString &secret : {QStringLiteral("bashrc"), QStringLiteral("install.sh"), QStringLiteral("127.0.0.1"),
                                  QStringLiteral("cron")})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
}

// A download route that checks the web view's bearer and marker serves the
// page's download; the bearer goes nowhere else.
TEST_F(BridgeDownloadPageTest, TheDownloadCarriesTheTabsBearerAndWebViewMarker)
{
    answerWithFolder(true);
    // The address brings a query of its own, so the marker has to be added beside sheet=2 without
    // replacing it.
    postDownload(QStringLiteral("/files/private?sheet=2"), QStringLiteral("report.csv"));
    ASSERT_TRUE(pumpUntil([&] { return !finished.isEmpty() || !failed.isEmpty(); }));
    ASSERT_TRUE(failed.isEmpty()) << failed.join(u'|').toStdString();
    QFile file(folder.filePath(QStringLiteral("report.csv")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a,b\n1,2\n"));
    const auto requests = backend.routedRequests("/files/private");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.back().target.contains("sheet=2"));
    EXPECT_TRUE(requests.back().header("cookie").contains(sessionCookie));

    // Another origin gets neither the bearer nor the marker.
    standin::StandInBackend other;
    // A second server listening at the same time has another port, and that alone makes it another
    // origin.
    ASSERT_TRUE(other.listen());
    other.addRoute("GET", "/elsewhere", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply{200, {{"Content-Type", "text/plain"}}, "x", false};
    });
    const qsizetype before = finished.size();
    postDownload(other.deploymentUrl().toString() + QStringLiteral("/elsewhere"), QStringLiteral("other.txt"));
    ASSERT_TRUE(pumpUntil([&] { return finished.size() > before || !failed.isEmpty(); }));
    const auto foreign = other.routedRequests("/elsewhere");
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_TRUE(foreign.back().header("authorization").isEmpty());
    EXPECT_FALSE(foreign.back().target.contains("isWebView"));
}

TEST_F(BridgeDownloadPageTest, ACancelledSaveDialogLeavesNoFile)
{
    answerWithFolder(false);
    // Heard after the tab's downloads (connected later): the request as the
    // dialog's answer left it.
    QPointer<QWebEngineDownloadRequest> request;
    QObject::connect(tab->webView()->page()->profile(), &QWebEngineProfile::downloadRequested, downloads,
                     [&](QWebEngineDownloadRequest *download) { request = download; });
    postDownload(appUrl(QStringLiteral("/files/setup")), QStringLiteral("install.sh"));
    // A cancelled dialog reports neither a finished nor a failed download, so the log line is the
    // one thing to wait for.
    ASSERT_TRUE(pumpUntil([&] { return logged(QStringLiteral("Download cancelled in the save dialog")); }));
    ASSERT_EQ(proposals.size(), 1);
    EXPECT_EQ(QFileInfo(proposals[0]).fileName(), QStringLiteral("install.sh"));
    // The request object may be deleted at any time after the cancel, which clears the QPointer. A
    // vanished request therefore counts as ended, and one that still exists must be in the
    // cancelled state.
    ASSERT_TRUE(pumpUntil([&] { return !request || request->isFinished(); }));
    EXPECT_TRUE(!request || request->state() == QWebEngineDownloadRequest::DownloadCancelled);
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
    // This needs the Downloads folder to be empty or absent when the test begins; a file left
    // there by another test would fail it.
    EXPECT_TRUE(filesIn(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).isEmpty());
}

// The system's save dialog does not hold the page: while it is open over the
// tab's window, the page's bridge answers and a second download goes out.
// The dialogs come one at a time, and each file is saved where its dialog
// answered, with nothing left behind.
TEST_F(BridgeDownloadPageTest, WhileASaveDialogIsOpenThePageAndItsBridgeGoOn)
{
    tab->webView()->resize(800, 600);
    tab->webView()->show();
    // Installed on the application, the filter sees the events of every widget and returns false
    // so that none is swallowed. A dialog shown twice is listed once, which keeps the indexes
    // equal to the order of first appearance.
    struct DialogWatch : QObject {
        QList<QPointer<QFileDialog>> shown;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                if (auto *dialog = qobject_cast<QFileDialog *>(watched); dialog && !shown.contains(dialog))
                    shown << dialog;
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    // No dialog outlives the test, even one that would hold the event loop.
    QTimer closer;
    // Shorter than the 30 seconds waited below on purpose of order: a dialog running a nested loop
    // would keep pumpUntil from returning, but this timer still fires inside that loop, rejects
    // the dialog, and the wait then fails instead of hanging.
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&watch] {
        for (const QPointer<QFileDialog> &dialog : watch.shown)
            if (dialog)
                dialog->reject();
    });
    closer.start(20'000);
    // A dialog that was closed or deleted no longer counts as open, although its place in the list
    // stays taken.
    const auto open = [&](qsizetype index) {
        return watch.shown.size() > index && watch.shown[index] && watch.shown[index]->isVisible();
    };

    postDownload(appUrl(QStringLiteral("/files/setup")), QStringLiteral("first.sh"));
    ASSERT_TRUE(pumpUntil([&] { return open(0); }, 30s)) << "the save dialog held everything until it closed";
    QFileDialog *first = watch.shown[0];
    // Window modality blocks input to the parent window only, and the parent is the tab's own
    // window.
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->parentWidget(), tab->webView()->window());

    // Meanwhile the page is answered, and its next download goes out.
    postDownload(appUrl(QStringLiteral("/files/setup?v=2")), QStringLiteral("second.sh"));
    // An unknown action is answered with an error reply, while accepted downloads add none. The
    // count of 1 therefore belongs to this message, although two downloads were posted before it.
    ASSERT_TRUE(evaluate(QStringLiteral(
        "window.webkit.messageHandlers.callNative.postMessage({action: 'somethingNew'}); 0")));
    ASSERT_TRUE(pumpUntil([&] { return evaluate(QStringLiteral("window.__replies.length"))->toInt() == 1; }))
        << "the bridge answered nothing while the dialog was open";
    // The server files requests under their path without the query, so /files/setup and
    // /files/setup?v=2 add up to 2.
    ASSERT_TRUE(pumpUntil([&] { return backend.routedRequests("/files/setup").size() == 2; }))
        << "the second download waited for the first dialog";
    EXPECT_TRUE(open(0));
    EXPECT_EQ(watch.shown.size(), 1) << "one dialog at a time";

    first->selectFile(folder.filePath(QStringLiteral("first.sh")));
    // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(first)->accept();
    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 1 || !failed.isEmpty(); }));
    ASSERT_TRUE(pumpUntil([&] { return open(1); }, 30s)) << "the second dialog never came";
    EXPECT_EQ(QFileInfo(watch.shown[1]->selectedFiles().value(0)).fileName(), QStringLiteral("second.sh"));
    watch.shown[1]->selectFile(folder.filePath(QStringLiteral("second.sh")));
    static_cast<QDialog *>(watch.shown[1].data())->accept();
    ASSERT_TRUE(pumpUntil([&] { return finished.size() == 2 || !failed.isEmpty(); }));
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(failed.isEmpty()) << failed.join(u'|').toStdString();
    // Compared in order: the first dialog's file has to finish before the second one's.
    EXPECT_EQ(finished, (QStringList{folder.filePath(QStringLiteral("first.sh")), folder.filePath(QStringLiteral("second.sh"))}));
    for (const QString &name : {QStringLiteral("first.sh"), QStringLiteral("second.sh")}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(file.readAll(), shellScript);
        EXPECT_FALSE(QFileInfo(file.fileName()).isExecutable());
    }
    EXPECT_EQ(filesIn(folder.path()), (QStringList{QStringLiteral("first.sh"), QStringLiteral("second.sh")}));
    // Where they waited for their place is empty again.
    EXPECT_TRUE(QDir(webview::WebViewDownloads::stagingFolder())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST_F(BridgeDownloadPageTest, OtherAddressesAreRefusedWithTheErrorReplyAndALogLine)
{
    answerWithFolder(true);
    struct Case {
        QString url;
        QString logged;
    };
    // The https entry has an accepted kind of scheme but no host, and the last entry has no
    // address at all. The file name is harmless throughout, so the address is the only ground for
    // refusal.
    const QList<Case> cases = {
        {QStringLiteral("file:///etc/passwd"), QStringLiteral("Bridge download refused: scheme file")},
        {QStringLiteral("javascript:alert(1)"), QStringLiteral("Bridge download refused: scheme javascript")},
        {QStringLiteral("ftp://127.0.0.1/files/setup"), QStringLiteral("Bridge download refused: scheme ftp")},
        {QStringLiteral("x-other-app:open?file=setup"), QStringLiteral("Bridge download refused: scheme x-other-app")},
        {QStringLiteral("blob:https://elsewhere.example/6f1d"), QStringLiteral("Bridge download refused: scheme blob")},
        {QStringLiteral("https:///x"), QStringLiteral("Bridge download refused: scheme https")},
        {QString(), QStringLiteral("Bridge download refused: no address")},
    };
    const QString errorReply = QStringLiteral("{\"error\":\"unknown action: downloadFile\"}");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.url.toStdString());
        postDownload(c.url, QStringLiteral("install.sh"));
        // Replies pile up across the cases, so case 0 waits for a count of 1 and case 6 for 7. A
        // second reply to one address would push the count past what the next round expects.
        ASSERT_TRUE(pumpUntil([&] { return evaluate(QStringLiteral("window.__replies.length"))->toInt() == i + 1; }));
        EXPECT_EQ(evaluate(QStringLiteral("window.__replies[%1]").arg(i))->toString(), errorReply);
        // Checked without waiting, so the refusal has to be logged by the time its reply reaches
        // the page.
        EXPECT_TRUE(logged(c.logged));
    }
    EXPECT_TRUE(proposals.isEmpty());
    EXPECT_TRUE(backend.routedRequests("/files/setup").empty());
    EXPECT_TRUE(filesIn(folder.path()).isEmpty());
}

// The system's save dialog (Qt's own file dialog here) as the page's
// download shows it: kept where ZELM_GRAB_DIR points, for a look.
TEST_F(BridgeDownloadPageTest, TheSaveDialogProposesTheSafeNameInTheDownloadsFolder)
{
    const QString downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_TRUE(QDir().mkpath(downloadsFolder));
    {
        // Puts one known, empty file into the proposed folder. The closing check expects to find
        // this file and nothing else there.
        QFile earlier(QDir(downloadsFolder).filePath(QStringLiteral("earlier report.csv")));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    }
    // Without the variable the picture goes into the temporary folder and is removed with it.
    const QString out = qEnvironmentVariableIsSet("ZELM_GRAB_DIR") ? qEnvironmentVariable("ZELM_GRAB_DIR")
                                                                    : folder.filePath(QStringLiteral("grabs"));
    ASSERT_TRUE(QDir().mkpath(out));

    // The dialog runs its own loop: it is met when it shows, grabbed once its
    // folder is listed, and answered with a path in the test's folder.
    struct DialogWatch : QObject {
        std::function<void(QFileDialog *)> shown;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                if (auto *dialog = qobject_cast<QFileDialog *>(watched); dialog && shown)
                    shown(dialog);
            return false;
        }
    } watch;
    QString nameField;
    QString dialogFolder;
    bool grabbed = false;
    bool listingTimedOut = false;
    // Another folder, the proposed name kept.
    const QString chosen = QDir(folder.path()).filePath(QStringLiteral("_.._.bashrc"));
    bool met = false;
    // Only the first showing is handled, so a dialog that is shown again does not get a second set
    // of connections and timers.
    watch.shown = [&](QFileDialog *dialog) {
        if (met)
            return;
        met = true;
        auto *model = dialog->findChild<QFileSystemModel *>();
        ASSERT_NE(model, nullptr);
        QPointer<QFileDialog> guard(dialog);
        // Can be reached from several folder listings and from the timeout. The guard covers a
        // dialog that is already gone, and the flag lets only the first call grab and answer.
        auto answer = [&, guard] {
            if (!guard || grabbed)
                return;
            grabbed = true;
            // Read before selectFile below, which puts the chosen path into the dialog and would
            // hide what it had proposed. If the field is not found, the name stays empty and the
            // later comparison fails.
            if (auto *edit = guard->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                nameField = edit->text();
            dialogFolder = guard->directory().absolutePath();
            const QPixmap shot = guard->grab();
            EXPECT_FALSE(shot.isNull());
            EXPECT_TRUE(shot.save(QDir(out).filePath(QStringLiteral("save-dialog.png"))));
            guard->selectFile(chosen);
            static_cast<QDialog *>(guard.data())->accept(); // QFileDialog::accept, through the public slot
        };
        // The grab is put off to the next turn of the event loop, so the other receivers of this
        // signal have run before the picture is taken.
        QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog, [answer](const QString &) {
            QTimer::singleShot(0, answer);
        });
        // Never left open: the test's own loop cannot run under it.
        QTimer::singleShot(30'000, dialog, [&, answer] {
            // Noted before answering, because answer() sets the flag it reads. It becomes true
            // only when no listing led to an answer within 30 seconds, which is well inside the 60
            // seconds the test waits for the download.
            listingTimedOut = !grabbed;
            answer();
        });
    };
    qApp->installEventFilter(&watch);
    postDownload(appUrl(QStringLiteral("/files/setup")), QStringLiteral("../../.bashrc"));
    ASSERT_TRUE(pumpUntil([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 60s));
    qApp->removeEventFilter(&watch);
    ASSERT_TRUE(grabbed);
    EXPECT_FALSE(listingTimedOut);
    ASSERT_TRUE(failed.isEmpty()) << failed.join(u'|').toStdString();
    EXPECT_EQ(nameField, QStringLiteral("_.._.bashrc"));
    EXPECT_EQ(QFileInfo(dialogFolder).absoluteFilePath(), QFileInfo(downloadsFolder).absoluteFilePath());
    EXPECT_EQ(finished, QStringList{chosen});
    EXPECT_FALSE(QFileInfo(chosen).isExecutable());
    // The dialog proposed this folder but was answered with another, so nothing may have been
    // written here meanwhile.
    EXPECT_EQ(filesIn(downloadsFolder), QStringList{QStringLiteral("earlier report.csv")});
}

} // namespace
} // namespace zelm
