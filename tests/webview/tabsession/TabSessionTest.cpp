// A whole tab against the stand-in web application: a real offscreen
// Chromium page (Qt WebEngine) built by the tab's web-view factory, loading
// from loopback with the session's bearer, talking over the callNative
// bridge, receiving native events, and recovering from documents that never
// commit and from renderers the test kills. The tab's timers run in virtual
// time, moved on in step with the real event loop where the page's own
// timers matter.
#include "OffscreenPage.h"

#include "SignedInTabSession.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "VirtualScheduler.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabCoordinator.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/watchdog/BlankScreenWatchdog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using standin::StandInWebPages;

// The test run's service root holds the shared web profile and the web
// session generation, for every test of this executable.
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        root = std::make_unique<ServiceRoot>();
        // Records the tab sends stay on loopback (nothing listens there).
        ServiceRoot::current().instance<telemetry::Analytics>([] {
            telemetry::Analytics::Dependencies deps;
            deps.scheduler = &Scheduler::system();
            deps.http = &platform::HttpClient::shared();
            deps.analyticsHost = QUrl(QStringLiteral("http://127.0.0.1:9"));
            deps.defaults = &UserDefaults::standard();
            return std::make_unique<telemetry::Analytics>(std::move(deps));
        });
    }
    void TearDown() override
    {
        test::runDeferredDeletes();
        root.reset();
    }
    std::unique_ptr<ServiceRoot> root;
};
[[maybe_unused]] ::testing::Environment *const rootEnvironment =
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);

const QString sessionToken = QStringLiteral("session-7f3a");

class TabSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        ASSERT_TRUE(foreign.listen());
        pages = std::make_unique<StandInWebPages>(server);
        pages->addForeignResource(foreign);
        pages->setSessionToken(sessionToken);
        origin = std::make_unique<WebAppOrigin>(pages->origin().toString(QUrl::FullyEncoded));

        bridges.session = &session;
        bridges.notifications = &notifications;
        bridges.dictation = &dictation;
        bridges.permissions = &permissions;
        WebViewTabBridges::install(bridges);
        Logger::setSink([this](Logger::Level, const char *, const QString &message) {
            std::lock_guard lock(logMutex);
            logLines << message;
        });
    }

    QStringList logs()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    void TearDown() override
    {
        qint64 renderer = 0;
        if (tab) {
            renderer = page().renderProcessPid();
            tab->prepareForRemoval();
            tab.reset();
        }
        scheduler.advance(1h);
        test::runDeferredDeletes();
        // The next test's page, made while this renderer still exits, now
        // and then (after renderer kills) gets none of its user scripts in
        // its first document; the tab replaces that document, and the test
        // would see one document more than it counts on.
        if (renderer > 0)
            test::pumpUntil([&] { return ::kill(static_cast<pid_t>(renderer), 0) != 0; });
        WebViewTabBridges::install({});
        Logger::setSink({});
        pages.reset();
    }

    void openTab(const QString &id, const QString &path, bool desktopShell)
    {
        tab = std::make_unique<WebViewTab>(id, path, desktopShell, scheduler, *origin);
        ASSERT_NE(tab->webView(), nullptr);
        tab->webView()->resize(900, 600);
        tab->webView()->show();
    }

    QWebEnginePage &page() const { return *tab->webView()->page(); }

    QVariant eval(const QString &script)
    {
        return test::evaluateAndWait(page(), script).value_or(QVariant());
    }

    // The real event loop with the tab's virtual clock moved on alongside.
    bool runUntil(const std::function<bool()> &done, int ms = 30'000)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(10);
            scheduler.advance(20ms);
        }
        return true;
    }
    // Lets the tab's timers run `rounds` times 100 ms of virtual time, each
    // round ending once the page has run every script sent before it (a
    // round trip to the page): for "nothing more happens".
    void settle(int rounds = 5)
    {
        for (int round = 0; round < rounds; ++round) {
            scheduler.advance(100ms);
            ASSERT_TRUE(test::evaluateAndWait(page(), QStringLiteral("0")).has_value());
        }
    }

    // The document the page shows runs the stand-in app and is done loading.
    bool pageReady(int document)
    {
        return runUntil([&] {
            return !tab->isLoadingDocument() && tab->coordinator().hasCommittedContent()
                && eval(QStringLiteral("window.__standin ? window.__standin.document : 0")).toInt() == document;
        }, 60'000);
    }

    // Kills the live renderer; virtual time stands still, so every kill of
    // a test falls in one burst.
    void killRenderer(int burstCount)
    {
        const qint64 pid = page().renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(test::pumpUntil(
            [&] { return tab->coordinator().watchdog().recentTerminationCount() == burstCount; }))
            << "the tab never heard of the renderer's end";
    }

    size_t documentsServed() const
    {
        size_t served = 0;
        for (const auto &request : pages->documentRequests())
            served += request.path() != QByteArrayView(StandInWebPages::blankPath);
        return served;
    }

    void expectSignedInRequest(const standin::HttpRequest &request) const
    {
        EXPECT_EQ(StandInWebPages::bearerOf(request), sessionToken) << request.target.toStdString();
        EXPECT_EQ(StandInWebPages::queryItemCount(request, QStringLiteral("isWebView")), 1)
            << request.target.toStdString();
    }

    standin::StandInBackend server;
    standin::StandInBackend foreign;
    std::unique_ptr<StandInWebPages> pages;
    std::unique_ptr<WebAppOrigin> origin;
    VirtualScheduler scheduler;
    std::unique_ptr<WebViewTab> tab;
    // The page's notifications and badge, by action name.
    struct RecordedNotifications final : NotificationsBridge {
        QStringList &actions;
        explicit RecordedNotifications(QStringList &actions) : actions(actions) {}
        void send(const QString &, const QString &, const std::optional<QString> &, const std::optional<QString> &,
                  const std::optional<QString> &) override
        {
            actions << QStringLiteral("sendNotification");
        }
        void setBadge(const QString &) override { actions << QStringLiteral("setBadge"); }
    };
    struct RecordedDictation final : DictationBridge {
        QList<QPointer<QObject>> &askers;
        explicit RecordedDictation(QList<QPointer<QObject>> &askers) : askers(askers) {}
        bool available() const override { return true; }
        bool targets(const QObject *) const override { return false; }
        void start(QObject *view) override { askers << view; }
        void stop() override {}
        void cancel() override {}
    };
    // Accessibility granted; no other permission action is known.
    struct GrantingPermissions final : PermissionsBridge {
        std::optional<QJsonObject> handle(const QString &action) override
        {
            if (action == QLatin1String("checkAccessibility"))
                return QJsonObject{{QStringLiteral("status"), QStringLiteral("granted")}};
            return std::nullopt;
        }
    };

    QStringList bridgeActions;
    QList<QPointer<QObject>> dictationAskers;
    RecordedNotifications notifications{bridgeActions};
    RecordedDictation dictation{dictationAskers};
    GrantingPermissions permissions;
    zelm::test::SignedInTabSession session{sessionToken};
    WebViewTabBridges bridges;
    std::mutex logMutex;
    QStringList logLines;
};

TEST_F(TabSessionTest, DesktopTabLoadsSignedInAndIsRevealed)
{
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());

    // The document request is the web application's: bearer and one marker.
    const auto documents = pages->documentRequests();
    ASSERT_EQ(documents.size(), 1u);
    expectSignedInRequest(documents[0]);

    // The bearer never leaves for another origin, nor does the marker.
    ASSERT_TRUE(test::pumpUntil([&] { return !foreign.routedRequests(StandInWebPages::foreignPixelPath).empty(); }));
    for (const auto &request : foreign.routedRequests(StandInWebPages::foreignPixelPath)) {
        EXPECT_FALSE(request.hasHeader("authorization")) << "bearer sent to another origin";
        EXPECT_EQ(StandInWebPages::queryItemCount(request, QStringLiteral("isWebView")), 0);
    }

    // The page's startup report, read back against the injected id, reveals it.
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));
    EXPECT_TRUE(tab->desktopHasUsableContent());
    EXPECT_FALSE(tab->desktopStartupFailed());
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.revealed")).toInt() == 1; }));
    EXPECT_TRUE(eval(QStringLiteral("window.__zelmDesktopStartupRevealed === true")).toBool());
    EXPECT_EQ(eval(QStringLiteral("window.__standin.startupReports[0] === window.__zelmDesktopStartupDocumentID"))
                  .toBool(),
              true);

    const QImage picture = tab->webView()->grab().toImage();
    picture.save(QDir::temp().filePath(QStringLiteral("standin-tabsession-desktop.png")));
    ASSERT_FALSE(picture.isNull());
    // The page painted: its own background, not an empty view.
    EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() - 20)).name(), QStringLiteral("#f4f1ea"));
}

TEST_F(TabSessionTest, BridgeRoundTripFromThePlainPage)
{
    openTab(QStringLiteral("home"), QString::fromLatin1(StandInWebPages::plainPath), false);
    ASSERT_TRUE(pageReady(1));

    // A question answered through the page's own callback.
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'checkAccessibility'})")).toBool());
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() == 2; }));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[0].status")).toString(), QStringLiteral("granted"));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[1].error")).toString(),
              QStringLiteral("unknown action: setBadgeCount"));

    // Actions with an effect on the tab and on the services.
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'updateTitle', title: 'Inbox \\'42\\''})")).toBool());
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '3'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return tab->currentTitle() == QStringLiteral("Inbox '42'"); }));
    ASSERT_TRUE(runUntil([&] { return bridgeActions.contains(QStringLiteral("setBadge")); }));

    // Desktop actions from a plain tab are answered as unknown, not run.
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'desktopWindowReady'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() == 3; }));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[2].error")).toString(),
              QStringLiteral("unknown action: desktopWindowReady"));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.count('zelm:desktop-window-state')")).toInt(), 0);

    // An app without the permissions area answers their questions as unknown.
    WebViewTabBridges withoutPermissions = bridges;
    withoutPermissions.permissions = nullptr;
    WebViewTabBridges::install(withoutPermissions);
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'checkAccessibility'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() == 4; }));
    EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[3].error")).toString(),
              QStringLiteral("unknown action: checkAccessibility"));
    WebViewTabBridges::install(bridges);

    // Sign-out is asked for app-wide, whichever tab the page runs in.
    QObject context;
    int posted = 0;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("signOutRequested"), &context,
                                                    [&](const auto &...) { ++posted; });
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'signOut'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return posted == 1; }));
}

// The dictation service writes into, and ends with, a web view: the page's
// "startDictation" names its tab's, whichever tab it is.
TEST_F(TabSessionTest, StartDictationFromThePageNamesItsTabsWebView)
{
    for (const bool desktopShell : {true, false}) {
        SCOPED_TRACE(desktopShell);
        dictationAskers.clear();
        openTab(QStringLiteral("desktop"),
                QString::fromLatin1(desktopShell ? StandInWebPages::desktopPath : StandInWebPages::plainPath),
                desktopShell);
        ASSERT_TRUE(runUntil([&] {
            return !tab->isLoadingDocument() && eval(QStringLiteral("!!window.__standin")).toBool();
        }, 60'000));
        EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'startDictation'})")).toBool());
        ASSERT_TRUE(runUntil([&] { return !dictationAskers.isEmpty(); }));
        EXPECT_EQ(dictationAskers.value(0).data(), static_cast<QObject *>(tab->webView()));
        tab->prepareForRemoval();
        tab.reset();
        test::runDeferredDeletes();
    }
}

TEST_F(TabSessionTest, EventReachesAListenerRegisteredTwoSecondsLate)
{
    standin::StandInPageBehaviour behaviour;
    behaviour.acknowledgeAfterMs = 2'000;
    pages->setBehaviour(behaviour);
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(runUntil([&] { return tab->desktopDocumentCommitted() && tab->coordinator().hasCommittedContent(); }));
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("typeof window.__standin")).toString() == "object"; }));

    tab->newDesktopMessage();
    ASSERT_TRUE(runUntil([&] {
        return eval(QStringLiteral("window.__standin.acked.length")).toInt() >= 1;
    }, 10'000));
    settle(6);
    EXPECT_EQ(eval(QStringLiteral("window.__standin.acked.join()")).toString(),
              QStringLiteral("zelm:new-desktop-message"))
        << "acknowledged once, then no longer sent";
    // It was dispatched again and again until someone listened.
    const int seen = eval(QStringLiteral("window.__standin.count('zelm:new-desktop-message')")).toInt();
    EXPECT_GE(seen, 5);
    const int seenLater = eval(QStringLiteral("window.__standin.count('zelm:new-desktop-message')")).toInt();
    settle(5);
    EXPECT_EQ(eval(QStringLiteral("window.__standin.count('zelm:new-desktop-message')")).toInt(), seenLater);
}

TEST_F(TabSessionTest, UnacknowledgedEventIsRetriedForThirtySecondsThenGivenUp)
{
    standin::StandInPageBehaviour behaviour;
    behaviour.acknowledgeAfterMs.reset();
    pages->setBehaviour(behaviour);
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));

    tab->newDesktopMessage();
    const QString expired = QStringLiteral("Desktop composer request expired before listener became ready");
    // Each retry waits for the page's answer, then 100 ms of virtual time.
    for (int step = 0; step < 400 && !logs().contains(expired); ++step) {
        ASSERT_TRUE(test::evaluateAndWait(page(), QStringLiteral("0")).has_value());
        scheduler.advance(100ms);
    }
    ASSERT_TRUE(logs().contains(expired));
    const int seen = eval(QStringLiteral("window.__standin.count('zelm:new-desktop-message')")).toInt();
    EXPECT_GE(seen, 100);
    EXPECT_LE(seen, 301) << "about one dispatch per 100 ms for 30 s";
    EXPECT_EQ(eval(QStringLiteral("window.__standin.acked.length")).toInt(), 0);
    // Whatever the tab still sent reaches the page before this question.
    scheduler.advance(5s);
    EXPECT_EQ(eval(QStringLiteral("window.__standin.count('zelm:new-desktop-message')")).toInt(), seen);
}

TEST_F(TabSessionTest, ResumeProbeKeepsALivePageAndReplacesADeadOne)
{
    struct Case {
        const char *name;
        bool hydrate;
        const char *logLine;
        size_t documents;
    };
    const Case cases[] = {
        {"mounted", true, "Resume health — reason: system_wake, alive: true, detail: ok", 1},
        {"never mounted", false, "Resume health — reason: system_wake, alive: false, detail: spa_not_mounted", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::StandInPageBehaviour behaviour;
        behaviour.health.hydrate = c.hydrate;
        pages->setBehaviour(behaviour);
        server.clearRoutedRequests();
        openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
        ASSERT_TRUE(runUntil([&] { return !tab->isLoadingDocument() && tab->coordinator().hasCommittedContent(); }));
        // Probed once the document is loaded, as after a wake.
        ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("document.readyState")).toString() == "complete"; }));

        NotificationCenter::defaultCenter().post(QStringLiteral("webViewResumeHealthProbe"),
                                                 {{QStringLiteral("resumeProbeReason"), QStringLiteral("system_wake")}});
        ASSERT_TRUE(runUntil([&] { return logs().contains(QString::fromUtf8(c.logLine)); }))
            << logs().filter(QStringLiteral("Resume")).join('\n').toStdString();
        ASSERT_TRUE(runUntil([&] { return pages->documentRequests().size() == c.documents && !tab->isLoadingDocument(); }));
        const qint64 generation = tab->desktopDocumentGeneration();
        settle();
        EXPECT_EQ(tab->desktopDocumentGeneration(), generation) << "no further load";
        EXPECT_EQ(pages->documentRequests().size(), c.documents);
        for (const auto &request : pages->documentRequests())
            expectSignedInRequest(request);
        tab->prepareForRemoval();
        tab.reset();
    }
}

TEST_F(TabSessionTest, DesktopNavigationStaysInTheDocumentOrFallsBackToASignedInLoad)
{
    struct Case {
        const char *name;
        bool pageTakesIt;
        size_t documents;
    };
    const Case cases[] = {{"page takes the route", true, 1}, {"page refuses", false, 2}};
    int served = 0; // the stand-in numbers documents across tabs
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        standin::StandInPageBehaviour behaviour;
        behaviour.acceptsDesktopNavigate = c.pageTakesIt;
        pages->setBehaviour(behaviour);
        server.clearRoutedRequests();
        openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
        ASSERT_TRUE(pageReady(served + 1));
        ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));

        tab->setPath(QStringLiteral("/messages?thread=a%27b"));
        tab->navigateIfNeeded();
        ASSERT_TRUE(runUntil([&] {
            // The pending navigation ends when the URL observer sees the
            // target; that is not awaited here (it is sometimes late).
            return page().url().path() == QStringLiteral("/messages") && !tab->isLoadingDocument();
        })) << "url " << page().url().toString().toStdString() << ", navigation pending "
            << tab->desktopNavigationID().has_value() << ", loading " << tab->isLoadingDocument() << ", documents "
            << pages->documentRequests().size();
        const qint64 generation = tab->desktopDocumentGeneration();
        settle(3);
        EXPECT_EQ(tab->desktopDocumentGeneration(), generation) << "no further load";
        const auto documents = pages->documentRequests();
        ASSERT_EQ(documents.size(), c.documents);
        for (const auto &request : documents)
            expectSignedInRequest(request);
        EXPECT_EQ(page().url().query(QUrl::FullyEncoded).split('&').first(), QStringLiteral("thread=a%27b"));
        if (!c.pageTakesIt) {
            // The full load of the target, after the page said no.
            EXPECT_EQ(documents.back().path(), QByteArray("/messages"));
            EXPECT_TRUE(documents.back().target.contains("thread=a%27b")) << documents.back().target.toStdString();
        } else {
            EXPECT_EQ(eval(QStringLiteral("window.__standin.navigations.length")).toInt(), 1);
            EXPECT_EQ(eval(QStringLiteral("new URL(window.__standin.navigations[0]).search")).toString(),
                      QStringLiteral("?thread=a%27b"));
            // Same document; its history grew, and the page heard of it.
            EXPECT_EQ(eval(QStringLiteral("window.__standin.document")).toInt(), served + 1);
            ASSERT_TRUE(runUntil([&] {
                return eval(QStringLiteral("window.__standin.events.some(function (e) { return e.name === "
                                           "'zelm:desktop-window-state' && JSON.parse(e.detail).canGoBack; })"))
                    .toBool();
            }));
        }
        served += int(c.documents);
        tab->prepareForRemoval();
        tab.reset();
    }
}

TEST_F(TabSessionTest, ReloadKeepsTheSignInAndDropsTheOldDocumentsMessages)
{
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));
    const qint64 generation = tab->desktopDocumentGeneration();

    // A reload whose document never arrives: the old document is still
    // running, but the tab has moved on; what it says meanwhile waits.
    pages->hangDocuments(StandInWebPages::desktopPath, 1);
    tab->reload(QStringLiteral("user"));
    EXPECT_GT(tab->desktopDocumentGeneration(), generation);
    ASSERT_TRUE(test::pumpUntil([&] { return pages->documentRequests().size() == 2; }));
    const QString dropped = QStringLiteral("Dropping callNative from a replaced document");
    const auto droppedLines = [&] {
        const QStringList lines = logs();
        return std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(dropped); });
    };
    const auto droppedBefore = droppedLines();
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'updateTitle', title: 'Stale title'})")).toBool());
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '9'})")).toBool());
    settle();
    EXPECT_NE(tab->currentTitle(), QStringLiteral("Stale title"));
    EXPECT_FALSE(bridgeActions.contains(QStringLiteral("setBadge")));

    // The next reload is served: still signed in, one marker, new document
    // heard; what the old one said while leaving is dropped with it.
    tab->reload(QStringLiteral("user"));
    ASSERT_TRUE(pageReady(2));
    ASSERT_TRUE(runUntil([&] { return droppedLines() > droppedBefore; }));
    EXPECT_NE(tab->currentTitle(), QStringLiteral("Stale title"));
    EXPECT_FALSE(bridgeActions.contains(QStringLiteral("setBadge")));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());
    const auto documents = pages->documentRequests();
    ASSERT_EQ(documents.size(), 3u);
    expectSignedInRequest(documents[1]);
    expectSignedInRequest(documents[2]);
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '4'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return bridgeActions.contains(QStringLiteral("setBadge")); }));
}

// A link to an attachment that takes its time: the tab starts a navigation
// (the document on screen is leaving, as far as the tab knows), which turns
// into a download and never commits. What the page said meanwhile arrives
// once that is known, and nothing is dropped.
TEST_F(TabSessionTest, MessagesSentWhileASlowLinkAnswersArriveWhenItTurnsOutADownload)
{
    auto answer = std::make_shared<standin::HeldReply>();
    server.addRoute("GET", "/files/slow.txt", [answer](const standin::HttpRequest &) {
        return standin::StandInHttpReply::holdUntilReleased(answer);
    });
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));
    const qint64 generation = tab->desktopDocumentGeneration();

    EXPECT_TRUE(eval(QStringLiteral("var a = document.createElement('a'); a.href = '/files/slow.txt';"
                                    "document.body.appendChild(a); a.click(); true"))
                    .toBool());
    ASSERT_TRUE(runUntil([&] { return answer->isHolding(); }));
    ASSERT_GT(tab->desktopDocumentGeneration(), generation) << "the navigation is under way";
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '3'})")).toBool());
    settle();

    answer->release(standin::StandInHttpReply{
        200, {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"notes.txt\""}}, "notes",
        false});
    ASSERT_TRUE(runUntil([&] { return bridgeActions.contains(QStringLiteral("setBadge")); }))
        << "the message sent while the link answered was lost";
    EXPECT_EQ(eval(QStringLiteral("window.__standin.document")).toInt(), 1) << "the page stayed";
    const QStringList lines = logs();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("Dropping callNative"));
    })) << lines.join('\n').toStdString();
    // And it goes on being heard.
    bridgeActions.clear();
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'setBadgeCount', count: '4'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return bridgeActions.contains(QStringLiteral("setBadge")); }));
}

TEST_F(TabSessionTest, DocumentThatNeverCommitsIsReloadedByTheWatchdog)
{
    pages->hangDocuments(StandInWebPages::desktopPath, 1);
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(test::pumpUntil([&] { return pages->documentRequests().size() == 1; }));
    EXPECT_TRUE(tab->isLoadingDocument());
    EXPECT_TRUE(tab->coordinator().watchdog().isWatchdogArmed());

    // The tab asks for a load (a new document generation) only from its
    // timers, which run in virtual time.
    const qint64 generation = tab->desktopDocumentGeneration();
    scheduler.advance(14s);
    EXPECT_EQ(tab->desktopDocumentGeneration(), generation) << "nothing before the watchdog's 15 s";
    EXPECT_EQ(tab->coordinator().recoveryAttempt(), 0);
    scheduler.advance(1s);
    EXPECT_EQ(tab->coordinator().recoveryAttempt(), 1);
    EXPECT_TRUE(tab->coordinator().watchdog().isRecoveryReloadPending());
    scheduler.advance(1s);

    // The recovery load is served, signed in, and the desktop starts.
    ASSERT_TRUE(pageReady(1));
    const auto documents = pages->documentRequests();
    ASSERT_EQ(documents.size(), 2u);
    expectSignedInRequest(documents[1]);
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());
    // The page reveals itself from its own script, which may run before the
    // load finishes (its other resources still loading); the attempts start
    // again only once the load finished.
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady() && tab->hasCompletedDocumentLoad(); }));
    EXPECT_EQ(tab->coordinator().recoveryAttempt(), 0);
    EXPECT_FALSE(tab->coordinator().watchdog().isWatchdogArmed());
}

TEST_F(TabSessionTest, EmptyDocumentThatCommittedIsLeftAlone)
{
    openTab(QStringLiteral("home"), QString::fromLatin1(StandInWebPages::blankPath), false);
    ASSERT_TRUE(runUntil([&] { return !tab->isLoadingDocument() && tab->coordinator().hasCommittedContent(); }, 60'000));
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("document.readyState")).toString() == "complete"; }));
    EXPECT_EQ(eval(QStringLiteral("String(document.body.children.length)")).toString(), QStringLiteral("0"));
    ASSERT_TRUE(runUntil([&] { return tab->hasCompletedDocumentLoad(); }));
    // A load the tab asks for clears the completed flag at once; the
    // watchdog's timers run in virtual time.
    for (int step = 0; step < 10; ++step) {
        scheduler.advance(3s);
        ASSERT_TRUE(tab->hasCompletedDocumentLoad()) << "a committed page is never recovery-reloaded (step " << step << ")";
        EXPECT_FALSE(tab->coordinator().watchdog().isRecoveryReloadPending());
    }
    EXPECT_EQ(pages->requests(StandInWebPages::blankPath).size(), 1u);
    EXPECT_EQ(tab->coordinator().recoveryAttempt(), 0);
}

TEST_F(TabSessionTest, RendererKilledFourTimesInABurstBacksOff)
{
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));

    // Virtual time stands still while the renderer is killed: one burst.
    int served = 1;
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE(kill);
        const qint64 generation = tab->desktopDocumentGeneration();
        const qint64 pid = page().renderProcessPid();
        killRenderer(kill);
        EXPECT_FALSE(tab->desktopStartupReady());
        EXPECT_GT(tab->desktopDocumentGeneration(), generation);
        // A new document, revealed through its bridge (a replacement
        // renderer without the page's scripts gets its document replaced).
        ASSERT_TRUE(test::pumpUntil([&] {
            scheduler.runDue();
            return !tab->isLoadingDocument() && tab->coordinator().hasCommittedContent() && tab->desktopStartupReady();
        }, 60s)) << "no revealed reload after kill " << kill;
        EXPECT_NE(page().renderProcessPid(), pid);
        const int document = eval(QStringLiteral("window.__standin.document")).toInt();
        EXPECT_GT(document, served);
        served = document;
        EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());
    }
    const size_t documentsBefore = pages->documentRequests().size();
    killRenderer(4);
    EXPECT_FALSE(tab->coordinator().hasCommittedContent());
    EXPECT_TRUE(tab->coordinator().watchdog().isTerminationRetryPending());
    // The tab decided when it heard of the end; a load it asks for is a new
    // document generation, and its retry runs in virtual time.
    const qint64 generation = tab->desktopDocumentGeneration();
    EXPECT_EQ(pages->documentRequests().size(), documentsBefore);

    scheduler.advance(29s);
    EXPECT_EQ(tab->desktopDocumentGeneration(), generation) << "the fourth kill of a burst reloaded at once";
    EXPECT_TRUE(tab->coordinator().watchdog().isTerminationRetryPending());
    scheduler.advance(1s);
    ASSERT_TRUE(test::pumpUntil([&] {
        scheduler.runDue();
        return tab->coordinator().hasCommittedContent() && tab->desktopStartupReady();
    }, 60s));
    EXPECT_GT(eval(QStringLiteral("window.__standin.document")).toInt(), served);
    EXPECT_EQ(tab->coordinator().watchdog().recentTerminationCount(), 0);
    for (const auto &request : pages->documentRequests())
        expectSignedInRequest(request);
}

TEST_F(TabSessionTest, TenRendererKillsInARowEachEndInARevealedPageWithABridge)
{
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    ASSERT_TRUE(pageReady(1));
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }));

    int served = 1;
    for (int kill = 1; kill <= 10; ++kill) {
        SCOPED_TRACE(kill);
        // Each kill more than the burst window after the previous one: a
        // reload at once every time.
        scheduler.advance(BlankScreenWatchdog::terminationBurstWindow + 1s);
        const QString heard = QStringLiteral("Web content process terminated — url:");
        const qsizetype heardBefore = logs().filter(heard).size();
        const qint64 pid = page().renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(test::pumpUntil([&] { return logs().filter(heard).size() == heardBefore + 1; }))
            << "the tab never heard of the renderer's end";
        EXPECT_EQ(tab->coordinator().watchdog().recentTerminationCount(), 1);
        EXPECT_FALSE(tab->desktopStartupReady());
        const MonotonicTime killedAt = scheduler.now();
        // The page reveals itself only through the bridge: the document it
        // reports from must be the tab's current one.
        ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }, 60'000))
            << "no revealed page after kill " << kill << "; main-world bridge: "
            << eval(QStringLiteral("typeof window.webkit")).toString().toStdString() << ", document "
            << eval(QStringLiteral("window.__standin ? window.__standin.document : 0")).toInt();
        // Well before the blank-screen watchdog or the back-off would act.
        EXPECT_LT(scheduler.now() - killedAt, Duration(std::chrono::seconds(10)));
        ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.revealed")).toInt() >= 1; }));
        const int document = eval(QStringLiteral("window.__standin.document")).toInt();
        EXPECT_GT(document, served) << "a new document after each kill";
        served = document;
        EXPECT_TRUE(eval(QStringLiteral("window.__standin.signedIn")).toBool());

        // The bridge answers a round trip.
        EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'checkAccessibility'})")).toBool());
        ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() >= 1; }));
        EXPECT_EQ(eval(QStringLiteral("window.__standin.replies[0].status")).toString(), QStringLiteral("granted"));
    }
    // What the user sees after the last restart: the page itself, revealed,
    // once the new renderer has painted its first frame.
    QImage picture;
    const auto bottomCentre = [&picture] {
        return QColor(picture.pixel(picture.width() / 2, picture.height() - 20)).name();
    };
    runUntil([&] {
        picture = tab->webView()->grab().toImage();
        return !picture.isNull() && bottomCentre() == QStringLiteral("#f4f1ea");
    });
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QDir::temp().filePath(QStringLiteral("standin-tabsession-after-renderer-restart.png"))));
    EXPECT_EQ(bottomCentre(), QStringLiteral("#f4f1ea"));
    for (const auto &request : pages->documentRequests())
        expectSignedInRequest(request);
}

TEST_F(TabSessionTest, AFirstDocumentWithoutItsScriptsIsReplacedByOneWithThem)
{
    // What the engine now and then does to a new page made while another
    // page's renderer exits: its first document starts without the scripts.
    openTab(QStringLiteral("desktop"), QString::fromLatin1(StandInWebPages::desktopPath), true);
    QWebEngineScriptCollection &scripts = page().scripts();
    const QList<QWebEngineScript> installed = scripts.toList();
    ASSERT_FALSE(installed.isEmpty());
    scripts.clear();
    ASSERT_TRUE(runUntil([&] { return tab->coordinator().hasCommittedContent(); }));
    for (const QWebEngineScript &script : installed)
        scripts.insert(script);

    // Without the replacement the page would wait for its bridge forever.
    ASSERT_TRUE(runUntil([&] { return tab->desktopStartupReady(); }, 60'000))
        << "main-world bridge: " << eval(QStringLiteral("typeof window.webkit")).toString().toStdString();
    EXPECT_EQ(eval(QStringLiteral("window.__standin.document")).toInt(), 2);
    EXPECT_EQ(logs().filter(QStringLiteral("Document has no bridge (no injected scripts) — reloading (#1)")).size(), 1);
    EXPECT_TRUE(eval(QStringLiteral("window.__standin.post({action: 'checkAccessibility'})")).toBool());
    ASSERT_TRUE(runUntil([&] { return eval(QStringLiteral("window.__standin.replies.length")).toInt() >= 1; }));
    for (const auto &request : pages->documentRequests())
        expectSignedInRequest(request);
}

} // namespace
} // namespace zelm::webview
