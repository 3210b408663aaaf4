// The main content view over real parts: the stand-in web application on
// 127.0.0.1 answers the hand-over and serves the pages, the real web
// authentication service writes the session cookie into the shared web
// profile, and the tab host builds real web view tabs (offscreen Chromium)
// through the adapter. The handshake's and the tabs' timers run on a virtual
// clock that only moves when a test says so.
#include "FakeNetworkPath.h"
#include "OffscreenPage.h"
#include "StandInWebPages.h"
#include "SignedInTabSession.h"
#include "Wait.h"
#include "WebSessionTestSupport.h"

#include "tabhost/content/ActiveTabHistoryFeed.h"
#include "tabhost/content/HostTabBridge.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/TabHostRecoveryReloader.h"
#include "tabhost/content/TabbedContentView.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "tabhost/handshake/NavigationState.h"
#include "tabhost/host/WebViewTabContainer.h"

#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "core/UserDefaults.h"
#include "design/ApplicationPalette.h"
#include "core/NotificationCenter.h"
#include "platform/shell/SystemPower.h"
#include "desktop/launch/MainContentScreens.h"
#include "desktop/state/DesktopUIState.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QWebEngineHistory>
#include <QWebEnginePage>

#include <memory>

using namespace zelm;
using namespace zelm::tabhost;
using namespace zelm::websessiontest;
using namespace std::chrono_literals;
using standin::StandInWebPages;

namespace {

const QString pageBearer = QStringLiteral("session-c0ffee");

class ContentViewTest : public WebSessionFixture {
protected:
    ContentViewTest()
    {
        pages = std::make_unique<StandInWebPages>(backend);
        pages->setSessionToken(pageBearer);
        bridges.session = &session;
        bridges.webViews = &webViews;
        webview::WebViewTabBridges::install(bridges);
    }

    ~ContentViewTest() override
    {
        view.reset();
        if (host) {
            for (const auto &tab : host->tabs())
                tab->prepareForRemoval();
        }
        content.reset();
        host.reset();
        network.reset();
        clock.runDue();
        // Requests cancelled with the view end on the event loop.
        zelm::test::drainQueued(&clock);
        webview::WebViewTabBridges::install({});
        pages.reset();
    }

    void makeHost()
    {
        WebViewTabHost::Dependencies deps;
        deps.scheduler = &clock;
        deps.generation = &generation;
        deps.makeTab = WebViewTabAdapter::factory(clock, webview::WebAppOrigin(origin().toString()));
        deps.isSignedIn = [this] { return signedIn; };
        deps.isMessaging = [this] { return messaging; };
        deps.mainWindowVisible = [this] { return view && view->isVisible(); };
        host = std::make_unique<WebViewTabHost>(std::move(deps));
        content = std::make_unique<ContentTabHostAdapter>(*host);
        hostBridge = std::make_unique<HostTabBridge>(*host);
        bridges.tabHost = hostBridge.get();
        webview::WebViewTabBridges::install(bridges);
    }

    TabbedContentView &makeView()
    {
        makeHost();
        // The hand-over writes where the tabs' web views live: the shared
        // web profile of this test's root.
        WebAuthService::Dependencies auth;
        auth.setCookie = [this](QNetworkCookie cookie) { return webProfile.writeCookie(std::move(cookie), clock); };
        auth.removeCookie = [this](QNetworkCookie cookie) { return webProfile.removeCookie(std::move(cookie), clock); };
        service = makeService({}, std::move(auth));
        auto *source = new zelm::test::FakeNetworkPath(auth::NetworkPathSource::Status::Satisfied);
        path = source;
        network = std::make_unique<auth::NetworkMonitor>(std::unique_ptr<auth::NetworkPathSource>(source), center,
                                                         auth::AnalyticsSink{});
        return makeViewOnly();
    }

    // Another view over the same host, service and network.
    TabbedContentView &makeViewOnly()
    {
        TabbedContentView::Dependencies deps;
        deps.host = host.get();
        deps.contentHost = content.get();
        deps.state.scheduler = &clock;
        deps.state.webAppOrigin = origin().toString();
        deps.state.authenticatedURL = [this](QString path, CancellationToken cancel) {
            return service->getAuthenticatedURL(std::move(path), std::nullopt, std::move(cancel));
        };
        deps.state.sessionPhase = [] { return auth::SessionPhase::SignedIn; };
        deps.state.currentGeneration = [this] { return generation.current(); };
        deps.state.isConnected = [this] { return network->isConnected(); };
        deps.state.isMessaging = [this] { return messaging; };
        deps.state.crashReporter = &crashes;
        deps.state.telemetrySink = [](const QString &, const Metadata &) {};
        deps.network = network.get();
        deps.notifications = &center;
        deps.power = &power;
        deps.interfaceState = &interface;
        deps.createAndOpenNewChat = [this] { ++newChats; };
        view = std::make_unique<TabbedContentView>(std::move(deps), [this](bool failed) { failures.push_back(failed); });
        view->resize(900, 600);
        return *view;
    }

    // Navigation over the host's real tabs, on the test's clock.
    NavigationState::Dependencies navigationDependencies()
    {
        NavigationState::Dependencies deps;
        deps.host = content.get();
        deps.scheduler = &clock;
        return deps;
    }

    webview::WebViewTab *webTab(const std::shared_ptr<HostedTab> &tab) const
    {
        auto *adapter = WebViewTabAdapter::of(tab.get());
        return adapter ? &adapter->tab() : nullptr;
    }

    QVariant eval(webview::WebViewTab &tab, const QString &script)
    {
        return webview::test::evaluateAndWait(*tab.webView()->page(), script).value_or(QVariant());
    }

    // The stand-in page of that tab has run and finished loading.
    bool pageReady(webview::WebViewTab &tab)
    {
        return pumpUntil(clock, [&] {
            return !tab.isLoadingDocument() && tab.hasCompletedDocumentLoad()
                && eval(tab, QStringLiteral("window.__standin ? window.__standin.document : 0")).toInt() > 0;
        }, 60s);
    }

    // Until the hand-over's requests have their answers and what they
    // started has run: virtual time-outs must not overtake loopback traffic.
    bool requestsAnswered()
    {
        for (;;) {
            zelm::test::drainQueued(&clock);
            if (http.pendingCount() == 0)
                return true;
            if (!pumpUntil(clock, [&] { return http.pendingCount() == 0; }))
                return false;
        }
    }

    // Virtual time in small steps; each moves on only once the requests of
    // the one before have been answered.
    bool stepUntil(const std::function<bool()> &done, Duration limit)
    {
        for (Duration spent = Duration::zero();; spent += 100ms) {
            if (!requestsAnswered())
                return false;
            if (done())
                return true;
            if (spent > limit)
                return false;
            clock.advance(100ms);
        }
    }

    void grab(const QString &name)
    {
        const QString dir = QDir::tempPath() + QStringLiteral("/content-grabs");
        QDir().mkpath(dir);
        const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        EXPECT_TRUE(view->grab().save(file)) << file.toStdString();
    }

    std::optional<QByteArray> sessionStored() const
    {
        return webProfile.storedValue("zelm_session", QStringLiteral("127.0.0.1"), QStringLiteral("/"));
    }

    SharedWebProfile &webProfile = SharedWebProfile::shared();
    std::unique_ptr<StandInWebPages> pages;
    NotificationCenter center;
    NoSystemPower power;
    desktop::DesktopUIState interface{desktop::DesktopUIState::Dependencies{}, clock};
    bool signedIn = true;
    bool messaging = false;
    std::unique_ptr<WebViewTabHost> host;
    std::unique_ptr<ContentTabHostAdapter> content;
    // What the host's tabs reach of it.
    std::unique_ptr<HostTabBridge> hostBridge;
    zelm::test::SignedInTabSession session{pageBearer};
    // The engine's web views; new tabs take the desktop shell while `messaging`.
    struct EngineWebViews final : webview::TabWebViews {
        bool messaging = false;
        webview::PromiseDropWebView *make(const QString &tabId, bool usesDesktopShell, const QUrl &origin,
                                          const std::optional<QString> &token) override
        {
            return webview::makeEngineTabWebView(tabId, usesDesktopShell, origin, token);
        }
        bool interfaceIsMessaging() const override { return messaging; }
    } webViews;
    webview::WebViewTabBridges bridges;
    zelm::test::FakeNetworkPath *path = nullptr;
    std::unique_ptr<auth::NetworkMonitor> network;
    std::unique_ptr<TabbedContentView> view;
    std::vector<bool> failures;
    int newChats = 0;
};


TEST_F(ContentViewTest, AfterTheHandOverTheFirstTabLoadsSignedInAndIsShownInTheContainer)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/messages"));
    makeView().show();
    EXPECT_EQ(failures, std::vector<bool>{false}) << "reported once when shown, while loading";
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::loading);

    ASSERT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
    EXPECT_EQ(view->state().baseURL(), at("/messages"));
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::webContent);
    EXPECT_EQ(sessionStored(), QByteArray("sess-7f3a91"));

    ASSERT_EQ(host->tabs().size(), 1u);
    EXPECT_EQ(host->activeTabId(), QStringLiteral("home"));
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(content->activeTab()->id(), QStringLiteral("home"));
    ASSERT_TRUE(pageReady(*tab));

    // The server saw the session the hand-over wrote, and the bearer.
    const auto documents = pages->requests(StandInWebPages::plainPath);
    ASSERT_FALSE(documents.empty());
    EXPECT_TRUE(documents.back().header("cookie").contains("zelm_session=sess-7f3a91"))
        << documents.back().header("cookie").toStdString();
    EXPECT_EQ(StandInWebPages::bearerOf(documents.back()), pageBearer);
    EXPECT_TRUE(eval(*tab, QStringLiteral("window.__standin.signedIn")).toBool());

    // Shown in the container, filling it.
    ASSERT_TRUE(pumpUntil(clock, [&] { return tab->webView()->parentWidget() == &view->container(); }));
    EXPECT_TRUE(tab->webView()->isVisible());
    EXPECT_EQ(tab->webView()->size(), view->container().size());
    EXPECT_EQ(failures, std::vector<bool>{false});

    // The loaded document learns it is visible.
    ASSERT_TRUE(pumpUntil(clock, [&] {
        return eval(*tab, QStringLiteral("window.__zelmDocumentHidden === false")).toBool();
    }));
    grab(QStringLiteral("signed-in"));
    EXPECT_EQ(tab->lastPushedDocumentHidden(), false);
    EXPECT_DOUBLE_EQ(view->screens().documentLoadingOpacity(), 0.0) << "no loading cover once the page is in";

    // Hiding the main window hides the document; showing it again reveals it.
    view->hide();
    ASSERT_TRUE(pumpUntil(clock, [&] {
        return eval(*tab, QStringLiteral("window.__zelmDocumentHidden === true")).toBool();
    }));
    view->show();
    ASSERT_TRUE(pumpUntil(clock, [&] {
        return eval(*tab, QStringLiteral("window.__zelmDocumentHidden === false")).toBool();
    }));

    // A new view (a recreated window) reuses the signed-in tab at once. It
    // is not shown: focusing Chromium's delegate item again trips the
    // sanitizer's type check in the icons' accessibility factory.
    const auto handoffs = handoffRequests().size();
    view.reset();
    failures.clear();
    makeViewOnly();
    EXPECT_FALSE(view->state().isLoading());
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::webContent);
    view->state().appear();
    EXPECT_EQ(failures, std::vector<bool>{false});
    zelm::test::passVirtualTime(clock, 1s);
    EXPECT_FALSE(view->state().isLoading());
    EXPECT_EQ(http.pendingCount(), 0u) << "no second hand-over on its way";
    EXPECT_EQ(handoffRequests().size(), handoffs) << "no second hand-over";
    EXPECT_EQ(view->state().baseURL(), origin());
    EXPECT_EQ(host->tabs().size(), 1u);
}

TEST_F(ContentViewTest, TheOfflineBannerShowsAfterTwoAndAHalfSecondsInLightAndDark)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/messages"));
    makeView().show();
    ASSERT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(pageReady(*tab));

    // A short loss shows nothing. The banner runs on the virtual clock.
    path->set(false);
    zelm::test::passVirtualTime(clock, 2s);
    ASSERT_FALSE(network->isConnected());
    path->set(true);
    zelm::test::passVirtualTime(clock, 1s);
    ASSERT_TRUE(network->isConnected());
    EXPECT_FALSE(view->state().showOfflineBanner());
    EXPECT_FALSE(view->screens().showsOfflineBanner());

    path->set(false);
    zelm::test::passVirtualTime(clock, 2s);
    EXPECT_FALSE(view->screens().showsOfflineBanner());
    zelm::test::passVirtualTime(clock, 1s);
    EXPECT_TRUE(view->screens().showsOfflineBanner());
    EXPECT_DOUBLE_EQ(view->screens().bannerProgress(), 1.0);
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::webContent)
        << "a loss after loading keeps the page";
    EXPECT_EQ(view->screens().offlineBanner()->text()->text(), QStringLiteral("You're offline"));
    // The banner is a widget: grab() paints it as it is now.
    grab(QStringLiteral("offline-banner-light"));
    view->setColorScheme(ColorScheme::dark);
    grab(QStringLiteral("offline-banner-dark"));

    path->set(true);
    zelm::test::passVirtualTime(clock, 1s);
    EXPECT_FALSE(view->screens().showsOfflineBanner());
    EXPECT_EQ(failures, std::vector<bool>{false});
}

TEST_F(ContentViewTest, AHandOverThatKeepsFailingWhileOfflineShowsTheOfflineScreenAndReconnectingRetries)
{
    int calls = 0;
    backend.addRoute("GET", handoffPath, [&calls](const standin::HttpRequest &) {
        ++calls;
        return calls <= 5 ? StandInHttpReply::json(500, "{}") : handoffReply(302, {sessionCookie}, "/messages");
    });
    makeView().show();
    path->set(false);
    // Five refused hand-overs, 2 + 4 + 8 + 16 s apart.
    ASSERT_TRUE(stepUntil([&] { return view->state().isOffline(); }, 40s));
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::offline);
    EXPECT_EQ(failures, (std::vector<bool>{false, true}));
    grab(QStringLiteral("offline-screen"));

    path->set(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return view->state().baseURL().has_value(); }, 30s));
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(failures, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(host->activeTabId(), QStringLiteral("home"));
}

TEST_F(ContentViewTest, NewChatAndTheInterfaceSwitchFollowTheDesktopInterfaceState)
{
    scriptHandoff(handoffReply(302, {sessionCookie}, "/messages"));
    makeView().show();
    center.post(QStringLiteral("newChatRequested"));
    EXPECT_EQ(newChats, 1);
    EXPECT_FALSE(view->screens().state().isMessaging);
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::loading);

    // The interface switch reaches the screens: the desktop shell loads
    // behind a plain fill, and a new chat goes to the page instead.
    messaging = true;
    Q_EMIT interface.changed();
    EXPECT_TRUE(view->screens().state().isMessaging);
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::backgroundFill);
    center.post(QStringLiteral("newChatRequested"));
    EXPECT_EQ(newChats, 1);
    // The hand-over ends before the test does, so no request is left mid-way.
    EXPECT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
}

TEST_F(ContentViewTest, RealTabsKeepTheirIdentifiersAndTheOldestConversationsAreEvicted)
{
    makeHost();
    // Pinned tabs and their identifiers, through the content seam.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("/"), QStringLiteral("home")},
        {QStringLiteral("/messages?folder=1"), QStringLiteral("tab-messages")},
        {QStringLiteral("/assistant/"), QStringLiteral("new-chat")},
    };
    for (const auto &[tabPath, id] : cases) {
        ContentTab *tab = content->activate(content->tabIdForPath(tabPath), tabPath);
        ASSERT_NE(tab, nullptr) << tabPath.toStdString();
        EXPECT_EQ(tab->id(), id);
        EXPECT_EQ(tab->path(), tabPath);
        EXPECT_EQ(content->activeTab(), tab);
    }

    // Thirteen conversations: the oldest goes, with its web view.
    std::vector<QPointer<webview::PromiseDropWebView>> views;
    for (int n = 1; n <= 13; ++n) {
        const QString tabPath = QStringLiteral("/assistant/t%1").arg(n);
        ASSERT_NE(content->activate(content->tabIdForPath(tabPath), tabPath), nullptr);
        views.emplace_back(webTab(host->activeTab())->webView());
    }
    EXPECT_EQ(host->tabs().size(), 3u + 12u);
    EXPECT_EQ(content->tabs().size(), host->tabs().size()) << "every hosted tab is a content tab";
    QStringList ids;
    for (const auto &tab : host->tabs())
        ids << tab->id();
    EXPECT_FALSE(ids.contains(QStringLiteral("thread-t1")));
    EXPECT_TRUE(ids.contains(QStringLiteral("thread-t2")));
    EXPECT_TRUE(ids.contains(QStringLiteral("thread-t13")));
    EXPECT_TRUE(views.front().isNull()) << "the evicted tab's web view is gone";
    EXPECT_FALSE(views.back().isNull());

    // The host's bridge answers for the host's tabs.
    webview::TabHostBridge &bridge = *hostBridge;
    webview::WebViewTab *active = webTab(host->activeTab());
    webview::WebViewTab *other = webTab(host->tabs().front());
    EXPECT_TRUE(bridge.isActive(active));
    EXPECT_FALSE(bridge.isActive(other));
    EXPECT_TRUE(bridge.holds(other));
    webview::WebViewTab outsider(QStringLiteral("outsider"), QStringLiteral("/"), false, clock,
                                 webview::WebAppOrigin(origin().toString()));
    EXPECT_FALSE(bridge.holds(&outsider));
    outsider.prepareForRemoval();

    // Signed out: no tab is made.
    signedIn = false;
    EXPECT_EQ(content->activate(QStringLiteral("tab-x"), QStringLiteral("/x")), nullptr);
    ASSERT_TRUE(content->takePendingActivation().has_value());

    // With the host gone the bridge stops answering for it.
    for (const auto &tab : host->tabs())
        tab->prepareForRemoval();
    content.reset();
    host.reset();
    EXPECT_FALSE(bridge.isActive(nullptr));
    EXPECT_FALSE(bridge.canReuseAuthenticatedTabs());
    EXPECT_FALSE(webview::WebViewTabBridges::current().tabHost->canReuseAuthenticatedTabs());
}

TEST_F(ContentViewTest, InTheDesktopShellADocumentThatNeverBecomesReadyShowsRecoveryProgressThenFails)
{
    messaging = true;
    scriptHandoff(handoffReply(302, {sessionCookie}, "/"));
    makeView().show();
    view->activateWindow();
    EXPECT_EQ(view->screens().currentScreen(), desktop::MainContentScreen::backgroundFill);
    ASSERT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
    EXPECT_EQ(host->activeTabId(), QStringLiteral("desktop"));
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->path(), QStringLiteral("/messages"));
    ASSERT_TRUE(pageReady(*tab));
    ASSERT_TRUE(pumpUntil(clock, [&] { return view->state().desktopRecoveryVisible(); }))
        << "the shown, active window counts as visible";
    ASSERT_TRUE(view->state().recoveryWatchdogIdentity().has_value());

    // The plain page never reports a desktop startup.
    ASSERT_FALSE(tab->desktopStartupReady());
    zelm::test::passVirtualTime(clock, 2s);
    EXPECT_FALSE(tab->desktopRecoveryShowsProgress());
    zelm::test::passVirtualTime(clock, 1500ms);
    EXPECT_TRUE(tab->desktopRecoveryShowsProgress());
    EXPECT_FALSE(tab->desktopStartupFailed());
    ASSERT_TRUE(stepUntil([&] { return tab->desktopStartupFailed(); }, 30s));

    // The workspace picture covers the recovering document until it has
    // usable content.
    QImage picture(90, 60, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    tab->setDesktopRecoverySnapshot(std::make_shared<const QImage>(picture));
    EXPECT_FALSE(view->screens().recoverySnapshotView()->isHidden());
    tab->setDesktopHasUsableContent(true);
    EXPECT_TRUE(view->screens().recoverySnapshotView()->isHidden());
    tab->setDesktopHasUsableContent(false);
    EXPECT_FALSE(view->screens().recoverySnapshotView()->isHidden());
    tab->setDesktopRecoverySnapshot(nullptr);
    EXPECT_TRUE(view->screens().recoverySnapshotView()->isHidden());

    // Sleep hides the window's document: the count starts again.
    Q_EMIT power.willSleep();
    EXPECT_FALSE(view->state().desktopRecoveryVisible());
    EXPECT_FALSE(tab->desktopStartupFailed());
    EXPECT_FALSE(tab->desktopRecoveryShowsProgress());
    Q_EMIT power.didWake();
    EXPECT_TRUE(view->state().desktopRecoveryVisible());

    // A new chat in the desktop shell goes to the page, not the navigation.
    center.post(QStringLiteral("newChatRequested"));
    EXPECT_EQ(newChats, 0);
}

TEST_F(ContentViewTest, TheLiveHostIsOnePerRoot)
{
    LiveTabHost &live = LiveTabHost::shared();
    EXPECT_EQ(&LiveTabHost::shared(), &live);
    EXPECT_FALSE(live.hasTabs());
    EXPECT_EQ(live.contentHost().activeTab(), nullptr);
    EXPECT_NE(live.host().bridge(), nullptr) << "the notification bridge observes the default centre";
    // A tab it does not hold is neither active nor in it.
    webview::WebViewTab outsider(QStringLiteral("outsider"), QStringLiteral("/"), false, clock,
                                 webview::WebAppOrigin(origin().toString()));
    const HostTabBridge bridge(live.host());
    EXPECT_FALSE(bridge.isActive(&outsider));
    EXPECT_FALSE(bridge.holds(&outsider));
    outsider.prepareForRemoval();
}

TEST_F(ContentViewTest, InTheDesktopShellTheRevealedPageIsRecordedAsPresentedInTheTabHost)
{
    messaging = true;
    webViews.messaging = true;
    pages->addPage(StandInWebPages::plainPath, "desktop");
    scriptHandoff(handoffReply(302, {sessionCookie}, "/"));
    makeView().show();
    EXPECT_FALSE(host->hasPresentedDesktopWorkspace()) << "nothing presented before a page reports";
    ASSERT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(tab->usesDesktopShell());
    ASSERT_TRUE(pageReady(*tab));

    // The page reports its start-up through the bridge; the tab reveals it
    // and the tab host hears the workspace was presented in this session.
    ASSERT_TRUE(pumpUntil(clock, [&] { return tab->desktopStartupReady(); }));
    ASSERT_TRUE(pumpUntil(clock, [&] { return host->hasPresentedDesktopWorkspace(); }));
    EXPECT_GE(eval(*tab, QStringLiteral("window.__standin.revealed")).toInt(), 1);

    // A new session generation forgets it.
    generation.bump();
    EXPECT_FALSE(host->hasPresentedDesktopWorkspace());
}

TEST_F(ContentViewTest, TheHostRecordsAPresentationOnlyForThisSessionsGeneration)
{
    makeHost();
    webview::TabHostBridge &bridge = *webview::WebViewTabBridges::current().tabHost;
    const qint64 current = qint64(generation.current());

    struct Case {
        const char *what;
        qint64 generation;
        bool presented;
    };
    const std::vector<Case> cases{
        {"another generation", current + 1, false},
        {"a negative one", -1, false},
        {"this session's generation", current, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bridge.recordDesktopPresentation(c.generation);
        EXPECT_EQ(host->hasPresentedDesktopWorkspace(), c.presented);
    }

    // With the host gone its presentations are dropped.
    host.reset();
    content.reset();
    bridge.recordDesktopPresentation(current);
}

TEST_F(ContentViewTest, TheConnectionRecoveryReloadsTheHostsTabsOnceItsNeighboursAreInstalled)
{
    auth::RecoveryNeighbours &neighbours = auth::RecoveryNeighbours::shared();
    ASSERT_FALSE(neighbours.hasTabReloader()) << "nothing to reload before a tab host is installed";
    scriptHandoff(handoffReply(302, {sessionCookie}, "/messages"));
    makeView().show();
    ASSERT_TRUE(pumpUntil(clock, [&] { return !view->state().isLoading(); }, 30s));
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(pageReady(*tab));
    const auto documentNumber = [&] { return eval(*tab, QStringLiteral("window.__standin.document")).toInt(); };
    const int first = documentNumber();

    // What LiveTabHost::shared() installs for the app's one host.
    std::unique_ptr<TabHostRecoveryReloader> reloader = installTabHostNeighbours(*host);
    ASSERT_TRUE(neighbours.hasTabReloader());

    // A web-session recovery reloads the active tab (the coordinator's
    // live wiring calls exactly this).
    neighbours.tabs().reload();
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageReady(*tab) && documentNumber() > first; }, 60s));
    const int reloaded = documentNumber();

    // A foreground recovery reloads the tabs whose last load is too old,
    // and only those.
    const auto documentLoads = pages->requests(StandInWebPages::plainPath).size();
    neighbours.tabs().reloadStaleTabs(clock.wallNow() + std::chrono::hours(1));
    zelm::test::passVirtualTime(clock, 1s);
    EXPECT_EQ(documentNumber(), reloaded) << "a fresh tab is left alone";
    neighbours.tabs().reloadStaleTabs(clock.wallNow() + WebViewTabHost::activeStaleAge + std::chrono::hours(1));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageReady(*tab) && documentNumber() > reloaded; }, 60s));
    EXPECT_EQ(pages->requests(StandInWebPages::plainPath).size(), documentLoads + 1)
        << "only the stale tab's reload reached the server";

    // The reloader going puts the stand-in back; a host going first leaves
    // a reloader that reloads nothing.
    reloader.reset();
    EXPECT_FALSE(neighbours.hasTabReloader());
    reloader = installTabHostNeighbours(*host);
    view.reset();
    for (const auto &hosted : host->tabs())
        hosted->prepareForRemoval();
    content.reset();
    host.reset();
    neighbours.tabs().reload();
    neighbours.tabs().reloadStaleTabs(clock.wallNow());
    reloader.reset();
    EXPECT_FALSE(neighbours.hasTabReloader());
}

TEST_F(ContentViewTest, TheOptionalReloadAdmissionWaitsForTheHostsPendingComposer)
{
    makeHost();
    desktop::DesktopReloadCoordinator &reloads = desktop::DesktopReloadCoordinator::shared();
    std::unique_ptr<TabHostRecoveryReloader> reloader = installTabHostNeighbours(*host);
    EXPECT_FALSE(reloads.isNativeWorkPending());

    // A composer request before any tab exists waits in the host: no
    // document may be replaced under it.
    host->openComposerOverlay(std::nullopt, QStringLiteral("draft"));
    ASSERT_TRUE(host->pendingComposerRequest().has_value());
    EXPECT_TRUE(reloads.isNativeWorkPending());

    // Replayed (here dropped: still no tab), it no longer holds reloads back.
    host->replayPendingComposerIfAny();
    EXPECT_FALSE(host->pendingComposerRequest().has_value());
    EXPECT_FALSE(reloads.isNativeWorkPending());

    // The check goes with the host.
    host->openComposerOverlay(std::nullopt, QStringLiteral("draft"));
    EXPECT_TRUE(reloads.isNativeWorkPending());
    reloader.reset();
    content.reset();
    host.reset();
    EXPECT_FALSE(reloads.isNativeWorkPending());
}


// The page's theme as it keeps it and as it shows it.
QString pageTheme(webview::WebViewTab &tab)
{
    return webview::test::evaluateAndWait(*tab.webView()->page(),
                                          QStringLiteral("localStorage.getItem('theme') + ' ' + "
                                                         "document.documentElement.dataset.theme"))
        .value_or(QVariant())
        .toString();
}


TEST_F(ContentViewTest, TheStoredThemeReachesEveryPageAndAPagesChoiceIsStored)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    makeHost();
    WebViewThemeBinding binding(*host, defaults);
    bridges.theme = &binding;
    webview::WebViewTabBridges::install(bridges);
    // The tabs stop reaching the binding before it goes.
    const std::shared_ptr<void> themeOff(nullptr, [this](void *) {
        bridges.theme = nullptr;
        webview::WebViewTabBridges::install(bridges);
    });
    const QPalette original = QApplication::palette();

    ContentTab *first = content->activate(content->tabIdForPath(QStringLiteral("/messages")), QStringLiteral("/messages"));
    ASSERT_NE(first, nullptr);
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_TRUE(pageReady(*tab));

    // The View menu's choice is what it stores: the open page takes it.
    ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("dark"))));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*tab) == u"dark dark"; }));

    // The page's own choice is stored (so the menu and the native screens
    // follow) and shown.
    ASSERT_TRUE(eval(*tab, QStringLiteral("window.__standin.post({action: 'setTheme', theme: 'light'})")).toBool());
    ASSERT_TRUE(pumpUntil(clock, [&] { return defaults.stringValue(QStringLiteral("appTheme")) == u"light"; }));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*tab) == u"light light"; }));
    // Only the three themes are stored.
    ASSERT_TRUE(eval(*tab, QStringLiteral("window.__standin.post({action: 'setTheme', theme: 'sepia'})")).toBool());
    EXPECT_EQ(pageTheme(*tab), QStringLiteral("light light"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("appTheme")), QStringLiteral("light"));

    // With "system" the page follows a change of the desktop's palette...
    ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("system"))));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*tab).startsWith(u"system "); }));
    QApplication::setPalette(ApplicationPalette::palette(ColorScheme::dark));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*tab) == u"system dark"; }));

    // ...but never over an explicit Light or Dark.
    for (const QString &explicitTheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(explicitTheme)));
        const QString shown = explicitTheme + u' ' + explicitTheme;
        ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*tab) == shown; }));
        for (const ColorScheme desktop : {ColorScheme::light, ColorScheme::dark}) {
            QApplication::setPalette(ApplicationPalette::palette(desktop));
            clock.runDue();
            // A script the change sent runs before this one reads.
            EXPECT_EQ(pageTheme(*tab), shown) << explicitTheme.toStdString();
        }
    }

    // A page that remembers an older theme (it was chosen while no page was
    // open) takes the stored one on its first load; the second tab too.
    ASSERT_TRUE(defaults.stringValue(QStringLiteral("appTheme")) == u"dark");
    eval(*tab, QStringLiteral("localStorage.setItem('theme', 'light')"));
    pages->addPage("/other", "plain");
    ASSERT_NE(content->activate(content->tabIdForPath(QStringLiteral("/other")), QStringLiteral("/other")), nullptr);
    webview::WebViewTab *second = webTab(host->activeTab());
    ASSERT_NE(second, tab);
    ASSERT_TRUE(pageReady(*second));
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme(*second) == u"dark dark"; }));
    // A later menu choice reaches both.
    ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("light"))));
    ASSERT_TRUE(pumpUntil(clock, [&] {
        return pageTheme(*second) == u"light light" && pageTheme(*tab) == u"light light";
    }));

    QApplication::setPalette(original);
}

TEST_F(ContentViewTest, BackAndForwardFollowTheActiveTabsHistoryAndBackGoesBack)
{
    makeHost();
    NavigationState navigation(navigationDependencies());
    ActiveTabHistoryFeed feed(*host, navigation);
    std::vector<std::pair<bool, bool>> changes;
    QObject::connect(&navigation, &NavigationState::historyChanged,
                     [&changes](bool back, bool forward) { changes.emplace_back(back, forward); });

    ASSERT_NE(content->activate(content->tabIdForPath(QStringLiteral("/messages")), QStringLiteral("/messages")), nullptr);
    webview::WebViewTab *tab = webTab(host->activeTab());
    ASSERT_TRUE(pageReady(*tab));
    EXPECT_FALSE(navigation.canGoBack());
    EXPECT_TRUE(changes.empty());

    // A second page in the same tab: Back becomes possible, and says so. (A
    // load the page starts by script without a user's gesture would leave an
    // entry that Chromium's Back skips; this one comes from outside the page,
    // as a click would.)
    pages->addPage("/second", "plain");
    tab->webView()->page()->load(pages->url(QStringLiteral("/second")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !changes.empty(); }, 30s));
    EXPECT_EQ(changes.back(), std::make_pair(true, false));
    EXPECT_TRUE(navigation.canGoBack());
    ASSERT_TRUE(pumpUntil(clock, [&] { return tab->webView()->page()->url().path() == u"/second"; }));

    // Back (what the menu command runs) goes back; Forward becomes possible.
    navigation.goBack();
    ASSERT_TRUE(pumpUntil(clock, [&] { return tab->webView()->page()->url().path() == u"/messages"; }, 30s))
        << tab->webView()->page()->url().toString().toStdString() << " back=" << tab->webView()->page()->history()->canGoBack()
        << " count=" << tab->webView()->page()->history()->count();
    ASSERT_TRUE(pumpUntil(clock, [&] { return changes.back() == std::make_pair(false, true); }));
    EXPECT_FALSE(navigation.canGoBack());
    EXPECT_TRUE(navigation.canGoForward());

    // Another tab with no history becomes active: both go off at once.
    const auto before = changes.size();
    ASSERT_NE(content->activate(content->tabIdForPath(QStringLiteral("/x")), QStringLiteral("/x")), nullptr);
    ASSERT_EQ(changes.size(), before + 1);
    EXPECT_EQ(changes.back(), std::make_pair(false, false));
}

TEST_F(ContentViewTest, AConversationOpenedWithItsTitleShowsItWhateverItsIdHolds)
{
    makeHost();
    NavigationState navigation(navigationDependencies());

    // Ids that pass into the path as they are, and ids the path must encode.
    for (const QString &id : {QStringLiteral("j57x"), QStringLiteral("trip plans/2025"), QStringLiteral("caf\u00e9?x=1")}) {
        SCOPED_TRACE(id.toStdString());
        navigation.navigateToThread(id, QStringLiteral("Title of ") + id);
        webview::WebViewTab *tab = webTab(host->activeTab());
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->currentTitle(), QStringLiteral("Title of ") + id);
    }
}

} // namespace
