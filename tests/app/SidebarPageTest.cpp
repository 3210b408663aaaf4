// The classic workspace from the app's own factory, over a real tab host with
// offscreen pages of the stand-in web application and a realtime client on
// the stand-in backend: the sidebar lists the backend's threads, a click
// opens the thread's tab and marks its row, the page's "sidebarThreads"
// message sets the filters, the document editor hides the sidebar and
// View ▸ Toggle Sidebar brings it back.
#include "OffscreenPage.h"
#include "PageTabHost.h"
#include "SidebarStandIn.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "SwitchedHigherContrast.h"
#include "SwitchedReduceMotion.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "WidgetShots.h"

#include "app/AppRoot.h"
#include "app/Application.h"
#include "app/FeedbackWindowState.h"
#include "app/MenuCommands.h"
#include "app/WindowMenuRenderer.h"
#include "app/sidebar/ClassicWorkspace.h"
#include "app/sidebar/SidebarServices.h"
#include "backend/realtime/RealtimeClient.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "auth/CachedAuthInfo.h"
#include "design/SemanticColors.h"
#include "platform/portal/ContrastPreference.h"
#include "platform/portal/MotionPreference.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/views/SidebarBetaPopover.h"
#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarListView.h"
#include "sidebar/views/SidebarSplitView.h"
#include "sidebar/views/SidebarView.h"
#include "tabhost/content/ActiveTabHistoryFeed.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>
#include <chrono>

using namespace zelm;
using standin::StandInWebPages;

namespace {

using namespace std::chrono_literals;

int rowTitled(const sidebar::SidebarListView &list, const QString &title)
{
    for (int i = 0; i < int(list.rows().size()); ++i)
        if (list.rows()[std::size_t(i)].title == title)
            return i;
    return -1;
}

TEST(SidebarPage, TheClassicWorkspaceFollowsTheBackendThePageAndTheMenu)
{
    ServiceRoot root;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    StandInWebPages pages(backend);
    pages.addPage("/assistant/t1", "plain");
    pages.addPage("/content/document/d1", "plain");
    sidebar::test::SidebarStandIn standIn(backend);
    sidebar::test::StandInAccount &alice = standIn.account(QStringLiteral("alice"));
    alice.threads = {{"t1", "Quarterly planning", true}, {"t2", "Trip to Lisbon", false}};
    alice.pinned = {"t2"};

    realtime::RealtimeClient client(backend.deploymentUrl(), clock);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    client.setAuthToken(standin::StandInBackend::makeToken(QStringLiteral("alice"), now - 10, now + 3600));
    // The filters outlive the tabs whose page sets them.
    sidebar::SidebarThreadPrefs &prefs = app::SidebarServices::shared().prefs();
    prefs.setShowRecents(true);
    app::SidebarTabBridge sidebarBridge(prefs);
    test::PageTabHost tabs(clock, pages.origin(), &client);
    tabhost::NavigationState &navigation = *tabs.navigation;
    webview::WebViewTabBridges areas;
    areas.sidebar = &sidebarBridge;
    tabs.install(areas);

    // The workspace from the app's own factory, over this test's tab host,
    // backend and clock.
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    const app::ClassicWorkspaceSources sources{
        navigation, [&client]() -> realtime::ConvexClient * { return &client; }, clock, defaults};
    std::unique_ptr<QWidget> split(app::SidebarServices::shared().makeClassicWorkspace(sources, new QWidget, nullptr));
    auto *splitView = qobject_cast<sidebar::SidebarSplitView *>(split.get());
    ASSERT_NE(splitView, nullptr);
    auto *view = split->findChild<sidebar::SidebarView *>();
    ASSERT_NE(view, nullptr);
    auto *model = view->findChild<sidebar::SidebarModel *>();
    ASSERT_NE(model, nullptr);
    split->resize(1000, 700);
    split->show();

    // The window's View menu as the app renders it.
    QMenuBar bar;
    MenuCommands::Actions actions;
    actions.toggleSidebar = [&navigation] { navigation.setSidebarCollapsed(!navigation.sidebarCollapsed()); };
    MenuCommands::State state;
    state.isSignedIn = true;
    WindowMenuRenderer::render(bar, MenuCommands::build(state, actions));
    QAction *toggle = nullptr;
    for (QAction *top : bar.actions())
        if (top->menu())
            for (QAction *item : top->menu()->actions())
                if (item->text() == QLatin1String("Toggle Sidebar"))
                    toggle = item;
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isEnabled());

    // The backend's threads, pinned and recent.
    sidebar::SidebarListView &threads = *view->recentsList();
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return rowTitled(threads, QStringLiteral("Quarterly planning")) >= 0; }));
    EXPECT_GE(rowTitled(*view->threadList(), QStringLiteral("Pinned")), 0);

    // A click opens the thread's tab; its row is drawn selected once the tab reports its path.
    const int row = rowTitled(threads, QStringLiteral("Quarterly planning"));
    QTest::mouseClick(&threads, Qt::LeftButton, {}, threads.rowRect(row).center());
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return navigation.currentPath() == u"/assistant/t1"; }));
    ASSERT_TRUE(test::pumpUntil(clock, [&] {
        const int now = rowTitled(threads, QStringLiteral("Quarterly planning"));
        return now >= 0 && threads.rows()[std::size_t(now)].selected;
    }));
    webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(tabs.host->activeTab().get())->tab();
    QWebEnginePage &page = *tab.webView()->page();
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); }, 60s));

    // The page hides the recents through its bridge message.
    ASSERT_TRUE(test::pumpUntil(clock, [&] {
        const auto ready =
            webview::test::evaluateAndWait(page, QStringLiteral("!!(window.webkit && window.webkit.messageHandlers)"));
        return ready && ready->toBool();
    }));
    webview::test::evaluateAndWait(page, QStringLiteral("window.webkit.messageHandlers.callNative.postMessage("
                                                        "{action: 'sidebarThreads', showRecents: 'false'}); 0"));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return !prefs.showRecents(); }));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return rowTitled(threads, QStringLiteral("Recents")) < 0; }));

    // A thread renamed on the backend follows.
    alice.threads[1].title = "Lisbon, booked";
    standIn.changed();
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return rowTitled(*view->threadList(), QStringLiteral("Lisbon, booked")) >= 0; }));

    // The document editor hides the sidebar; the menu brings it back.
    navigation.navigate(QStringLiteral("/content/document/d1"));
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return navigation.sidebarCollapsed(); }));
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(splitView->showSidebarButton()->isVisible());
    toggle->trigger();
    EXPECT_FALSE(navigation.sidebarCollapsed());
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(model->isSubscribed());

    split.reset();
}

// The workspace from the app's own factory over the stand-in backend, with
// the web pages at hand: what the menus do goes through the app's actions.
struct AppWorkspace {
    explicit AppWorkspace(const std::function<void(sidebar::test::StandInAccount &)> &data)
        : pages(listening(backend)), standIn(backend)
    {
        pages.addPage("/", "plain");
        data(standIn.account(QStringLiteral("alice")));
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        client->setAuthToken(standin::StandInBackend::makeToken(QStringLiteral("alice"), now - 10, now + 3600));
        app::SidebarServices::shared().prefs().setShowRecents(true);
        tabs = std::make_unique<test::PageTabHost>(clock, pages.origin(), client.get());
        defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.json")));
        realtime::RealtimeClient *c = client.get();
        const app::ClassicWorkspaceSources sources{
            *tabs->navigation, [c]() -> realtime::ConvexClient * { return c; }, clock, *defaults};
        split.reset(app::SidebarServices::shared().makeClassicWorkspace(sources, new QWidget, nullptr));
        view = split->findChild<sidebar::SidebarView *>();
        split->resize(1000, 700);
        split->show();
    }
    ~AppWorkspace() { split.reset(); }

    static standin::StandInBackend &listening(standin::StandInBackend &backend)
    {
        const bool listens = backend.listen();
        EXPECT_TRUE(listens);
        return backend;
    }

    VirtualScheduler clock;
    standin::StandInBackend backend;
    StandInWebPages pages;
    sidebar::test::SidebarStandIn standIn;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::unique_ptr<test::PageTabHost> tabs;
    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<QWidget> split;
    sidebar::SidebarView *view = nullptr;
};

QAction *itemTitled(QMenu &menu, const QString &title)
{
    for (QAction *action : menu.actions())
        if (action->text() == title)
            return action;
    return nullptr;
}

// "Mark all as read" sends one call per unread thread, pinned first, each
// thread once, one after the other in list order; a failed call is passed
// over silently and the next one still goes.
TEST(SidebarPage, MarkAllAsReadSendsEachUnreadThreadOnceInOrderPastAFailure)
{
    ServiceRoot root;
    AppWorkspace app([](sidebar::test::StandInAccount &alice) {
        alice.threads = {{"t1", "One", true}, {"t2", "Two", false}, {"t3", "Three", true}, {"t4", "Four", true}};
        alice.pinned = {"t4"};
    });
    ASSERT_NE(app.view, nullptr);
    sidebar::SidebarView &view = *app.view;
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return rowTitled(*view.recentsList(), QStringLiteral("Four")) >= 0
                                                       && rowTitled(*view.threadList(), QStringLiteral("Four")) >= 0; }));
    app.standIn.failingThreads = {"t1"};
    std::unique_ptr<QMenu> options(view.buildSectionMenu(true));
    QAction *markAll = itemTitled(*options, QStringLiteral("Mark all as read"));
    ASSERT_NE(markAll, nullptr);
    markAll->trigger();
    const std::vector<std::string> expected{"assistant/mutations:markThreadAsRead t4",
                                            "assistant/mutations:markThreadAsRead t1:failed",
                                            "assistant/mutations:markThreadAsRead t3"};
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return app.standIn.threadCalls.size() >= expected.size(); }));
    test::drainQueued(&app.clock);
    EXPECT_EQ(app.standIn.threadCalls, expected);
    EXPECT_EQ(view.errorAlert(), nullptr) << "no alert for a failed mark";

    // With nothing unread left but the failed one, only that one goes again.
    app.standIn.failingThreads.clear();
    app.standIn.threadCalls.clear();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] {
        const int three = rowTitled(*view.recentsList(), QStringLiteral("Three"));
        return three >= 0 && !view.recentsList()->rows()[std::size_t(three)].unread;
    }));
    std::unique_ptr<QMenu> again(view.buildSectionMenu(true));
    itemTitled(*again, QStringLiteral("Mark all as read"))->trigger();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return !app.standIn.threadCalls.empty(); }));
    test::drainQueued(&app.clock);
    EXPECT_EQ(app.standIn.threadCalls, std::vector<std::string>{"assistant/mutations:markThreadAsRead t1"});
}

// The account menu through the app's actions: the teams as named, a team
// opens its modal in the web application, the theme submenu marks the
// stored theme and stores the one chosen, and "Create a team" posts the
// app's create-team request.
TEST(SidebarPage, TheAccountMenuDrivesTheAppThroughItsOwnActions)
{
    ServiceRoot root;
    AppWorkspace app([](sidebar::test::StandInAccount &alice) {
        alice.squaresJson = R"([{"_id":"sq1","name":"R&D"},{"_id":"sq2","name":"Research"}])";
    });
    ASSERT_NE(app.view, nullptr);
    sidebar::SidebarView &view = *app.view;
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return view.model().teamSquares().size() == 2; }));
    app.defaults->set(QStringLiteral("appTheme"), QStringLiteral("dark"));

    std::unique_ptr<QMenu> account(view.buildAccountMenu());
    QAction *teamsItem = itemTitled(*account, QStringLiteral("Teams"));
    ASSERT_TRUE(teamsItem && teamsItem->menu());
    QMenu &teams = *teamsItem->menu();
    // As shown: a team's "&" is no mnemonic mark.
    QStringList titles;
    for (QAction *a : teams.actions())
        titles << (a->isSeparator() ? QStringLiteral("-") : a->iconText());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("R&D"), QStringLiteral("Research"), QStringLiteral("-"),
                                   QStringLiteral("Create a team")}));

    // A team: the web application's tab opens with its modal.
    itemTitled(teams, QStringLiteral("Research"))->trigger();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] {
        const auto active = app.tabs->host->activeTab();
        tabhost::WebViewTabAdapter *adapter = active ? tabhost::WebViewTabAdapter::of(active.get()) : nullptr;
        if (!adapter)
            return false;
        const QUrl url = adapter->tab().webView()->url();
        return url.path() == QLatin1String("/")
               && QUrlQuery(url).queryItemValue(QStringLiteral("teamModal")) == QLatin1String("sq2");
    }));

    // "Create a team": one request to the app.
    int createRequests = 0;
    NotificationCenter::defaultCenter().addObserver(NotificationName::openCreateTeam, app.split.get(),
                                                    [&](const Notification &) { ++createRequests; });
    itemTitled(teams, QStringLiteral("Create a team"))->trigger();
    EXPECT_EQ(createRequests, 1);

    // The theme: the stored one is checked; choosing another stores it.
    QMenu *more = itemTitled(*account, QStringLiteral("More"))->menu();
    ASSERT_NE(more, nullptr);
    QMenu *theme = itemTitled(*more, QStringLiteral("Theme"))->menu();
    ASSERT_NE(theme, nullptr);
    QStringList checked;
    for (QAction *a : theme->actions())
        if (a->isChecked())
            checked << a->text();
    EXPECT_EQ(checked, QStringList{QStringLiteral("Dark")});
    itemTitled(*theme, QStringLiteral("Light"))->trigger();
    EXPECT_EQ(app.defaults->stringValue(QStringLiteral("appTheme")), std::optional<QString>(QStringLiteral("light")));
    std::unique_ptr<QMenu> reopened(view.buildAccountMenu());
    QMenu *reopenedTheme = itemTitled(*itemTitled(*reopened, QStringLiteral("More"))->menu(), QStringLiteral("Theme"))->menu();
    EXPECT_TRUE(itemTitled(*reopenedTheme, QStringLiteral("Light"))->isChecked());
    EXPECT_FALSE(itemTitled(*reopenedTheme, QStringLiteral("Dark"))->isChecked());
}

void sendMouse(QWidget &widget, QEvent::Type type, QPoint at)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

void hover(QWidget &widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&widget, &leave);
    }
}

// The workspace the app makes follows the desktop's reduce motion and its
// higher contrast, and their changes: while motion is reduced a row's hover
// shows at once, and eases again once motion is back; higher contrast
// outlines the buttons at rest, the account button too.
TEST(SidebarPage, TheSidebarFollowsTheDesktopsMotionAndContrast)
{
    ServiceRoot root;
    ReduceMotionSource::Callback reduceMotion;
    HigherContrastSource::Callback higherContrast;
    ServiceRoot::current().instance<MotionPreference>([&reduceMotion] {
        return std::make_unique<MotionPreference>(std::make_unique<test::SwitchedReduceMotion>(reduceMotion));
    });
    ServiceRoot::current().instance<ContrastPreference>([&higherContrast] {
        return std::make_unique<ContrastPreference>(std::make_unique<test::SwitchedHigherContrast>(higherContrast));
    });
    AppWorkspace app([](sidebar::test::StandInAccount &alice) {
        alice.threads = {{"t1", "One", false}, {"t2", "Two", false}, {"t3", "Three", false}};
    });
    ASSERT_NE(app.view, nullptr);
    sidebar::SidebarView &view = *app.view;
    sidebar::SidebarListView &recents = *view.recentsList();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return rowTitled(recents, QStringLiteral("Three")) >= 0; }));
    test::drainQueued(&app.clock);
    auto *split = qobject_cast<sidebar::SidebarSplitView *>(app.split.get());
    ASSERT_NE(split, nullptr);

    // Both asked for at start.
    EXPECT_TRUE(view.accessibility().reduceMotion);
    EXPECT_TRUE(view.accessibility().showButtonShapes);
    EXPECT_TRUE(split->showSidebarButton()->accessibility().showButtonShapes);
    EXPECT_TRUE(view.accountButtonShowsOutline());
    const QRect account(view.accountButton()->mapTo(&view, QPoint()), view.accountButton()->size());
    const auto accountOutlined = [&] {
        const QImage shot = test::saveWidgetShot(view, QStringLiteral("sidebar-app-contrast"),
                                                 QStringLiteral(ZELM_APP_SHOTS_DIR));
        const QImage edge = test::shotRegion(
            shot, QRect(account.left() + account.width() / 4, account.top(), account.width() / 2, 1));
        return test::shareNear(edge, SemanticColors::divider().resolve(view.colorScheme()), 8);
    };
    EXPECT_GT(accountOutlined(), 0.8);
    const int one = rowTitled(recents, QStringLiteral("One"));
    const int two = rowTitled(recents, QStringLiteral("Two"));
    sendMouse(recents, QEvent::MouseMove, recents.rowRect(one).center());
    const QColor hovered = recents.drawnLook(one).background;
    EXPECT_GT(hovered.alpha(), 0) << "at once";

    // The desktop changes its mind.
    reduceMotion(false);
    higherContrast(false);
    EXPECT_FALSE(view.accessibility().reduceMotion);
    EXPECT_FALSE(view.accountButtonShowsOutline());
    EXPECT_FALSE(split->showSidebarButton()->accessibility().showButtonShapes);
    EXPECT_LT(accountOutlined(), 0.2);
    sendMouse(recents, QEvent::MouseMove, recents.rowRect(two).center());
    EXPECT_EQ(recents.drawnLook(two).background.alpha(), 0) << "eases in";
    app.clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(recents.drawnLook(two).background, hovered);
}

// The header controls and the "New" menu through the app's own actions: the
// "New" row and the menu's "New chat" ask for the composer's threads view,
// "New task" for its tasks view, the Recents "+" for threads again; the bell
// opens "/approvals"; the toggle hides the sidebar, its help text following;
// "New document" creates a document on the backend and opens it.
TEST(SidebarPage, TheHeaderControlsAndTheNewMenuReachTheApp)
{
    ServiceRoot root;
    AppWorkspace app([](sidebar::test::StandInAccount &alice) { alice.threads = {{"t1", "One", false}}; });
    ASSERT_NE(app.view, nullptr);
    sidebar::SidebarView &view = *app.view;
    tabhost::NavigationState &navigation = *app.tabs->navigation;
    app.pages.addPage("/approvals", "plain");
    app.pages.addPage("/content/document/doc-1", "plain");
    int documents = 0;
    app.backend.addMutation(QStringLiteral("editor/documents:createDocument"), [&documents](const standin::Call &) {
        ++documents;
        return AnyCodable(std::string("doc-1"));
    });
    QStringList composer;
    NotificationCenter::defaultCenter().addObserver(NotificationName::openComposerOverlay, app.split.get(),
                                                    [&composer](const Notification &note) {
                                                        composer << note.userInfo.value(QStringLiteral("view")).toString();
                                                    });
    sidebar::SidebarListView &recents = *view.recentsList();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return rowTitled(recents, QStringLiteral("One")) >= 0; }));

    // The "New" row itself.
    sidebar::SidebarListView &nav = *view.navigationList();
    const int row = rowTitled(nav, QStringLiteral("New"));
    ASSERT_GE(row, 0);
    QTest::mouseClick(&nav, Qt::LeftButton, {}, nav.rowRect(row).topLeft() + QPoint(20, nav.rowRect(row).height() / 2));
    EXPECT_EQ(composer, QStringList{QStringLiteral("threads")});

    // Its menu.
    std::unique_ptr<QMenu> menu(view.buildNewMenu());
    QStringList items;
    for (QAction *a : menu->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("New task"), QStringLiteral("New chat"), QStringLiteral("New document"),
                                  QStringLiteral("New recording")}));
    itemTitled(*menu, QStringLiteral("New task"))->trigger();
    itemTitled(*menu, QStringLiteral("New chat"))->trigger();
    EXPECT_EQ(composer, (QStringList{QStringLiteral("threads"), QStringLiteral("tasks"), QStringLiteral("threads")}));

    // The Recents "+".
    recents.activateHeaderControl(rowTitled(recents, QStringLiteral("Recents")), 1);
    EXPECT_EQ(composer.size(), 4);
    EXPECT_EQ(composer.last(), QStringLiteral("threads"));

    // The bell.
    view.notificationsButton()->click();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return navigation.currentPath() == u"/approvals"; }));

    // The toggle, and the split's button that brings the sidebar back.
    EXPECT_EQ(view.toggleButton()->toolTip(), QStringLiteral("Hide Sidebar"));
    view.toggleButton()->click();
    EXPECT_TRUE(navigation.sidebarCollapsed());
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.toggleButton()->toolTip(), QStringLiteral("Show Sidebar"));
    auto *split = qobject_cast<sidebar::SidebarSplitView *>(app.split.get());
    ASSERT_NE(split, nullptr);
    split->showSidebarButton()->click();
    EXPECT_FALSE(navigation.sidebarCollapsed());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(view.toggleButton()->toolTip(), QStringLiteral("Hide Sidebar"));

    // "New document": made on the backend, then opened (the editor hides
    // the sidebar).
    std::unique_ptr<QMenu> again(view.buildNewMenu());
    itemTitled(*again, QStringLiteral("New document"))->trigger();
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return navigation.currentPath() == u"/content/document/doc-1"; }));
    EXPECT_EQ(documents, 1);
    EXPECT_EQ(composer.size(), 4) << "nothing asked of the composer";
}

// The footer through the app's own hooks: the bug button opens the app's
// feedback window, and so does the beta card's "Send feedback", which
// closes the card and forgets both hovers first. Before the profile has
// names, the account shows the cached sign-in identity ("+" read as
// spaces), or its address without a name.
TEST(SidebarPage, TheFooterOpensTheFeedbackWindowAndFallsBackOnTheCachedIdentity)
{
    ServiceRoot root;
    Application application(Application::Startup{}, UserDefaults::standard(), FeedbackWindowState::shared());
    app::SidebarServices::shared().setShellHooks(AppRoot::sidebarShellHooks(application));
    auth::CachedAuthInfo::save(UserDefaults::standard(), QStringLiteral("ada@example.com"),
                               QStringLiteral("Ada+Byron+Lovelace "));
    AppWorkspace app([](sidebar::test::StandInAccount &alice) {
        alice.firstName = "";
        alice.lastName = "";
        alice.email = "";
        alice.threads = {{"t1", "One", false}};
    });
    ASSERT_NE(app.view, nullptr);
    sidebar::SidebarView &view = *app.view;
    ASSERT_TRUE(test::pumpUntil(app.clock, [&] { return rowTitled(*view.recentsList(), QStringLiteral("One")) >= 0; }));
    test::drainQueued(&app.clock);

    // The cached identity, as the root reads it.
    const sidebar::SidebarModel &model = view.model();
    EXPECT_EQ(model.userDisplayName(), QStringLiteral("Ada Byron Lovelace"));
    EXPECT_EQ(model.userInitials(), QStringLiteral("AL"));
    const auto header = [&] {
        std::unique_ptr<QMenu> account(view.buildAccountMenu());
        QStringList lines;
        for (QAction *a : account->actions()) {
            if (a->isSeparator())
                break;
            lines << a->text();
        }
        return lines;
    };
    EXPECT_EQ(header(), (QStringList{QStringLiteral("Ada Byron Lovelace"), QStringLiteral("ada@example.com")}));
    auth::CachedAuthInfo::save(UserDefaults::standard(), QStringLiteral("grace@example.com"), std::nullopt);
    EXPECT_EQ(model.userDisplayName(), QStringLiteral("grace@example.com"));
    EXPECT_EQ(model.userInitials(), QStringLiteral("G"));
    EXPECT_EQ(header(), (QStringList{QStringLiteral("grace@example.com"), QStringLiteral("grace@example.com")}));

    // The bug button.
    const auto feedbackWindow = []() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QLatin1String(FeedbackWindowState::windowTitle))
                return w;
        return nullptr;
    };
    FeedbackWindowState &feedback = FeedbackWindowState::shared();
    const int opened = feedback.openCount();
    auto *bug = view.findChild<sidebar::SidebarIconButton *>(QStringLiteral("sidebarFeedback"));
    ASSERT_NE(bug, nullptr);
    EXPECT_EQ(bug->toolTip(), QStringLiteral("Send Feedback"));
    bug->click();
    ASSERT_TRUE(test::pumpUntil([&] { return feedbackWindow() != nullptr; }));
    EXPECT_EQ(feedback.openCount(), opened + 1);
    feedbackWindow()->close();
    ASSERT_TRUE(test::pumpUntil([&] { return feedbackWindow() == nullptr; }));

    // The beta card's "Send feedback".
    QWidget *pill = nullptr;
    for (QWidget *w : view.findChildren<QWidget *>())
        if (w->accessibleName() == QLatin1String("Beta"))
            pill = w;
    ASSERT_NE(pill, nullptr);
    sidebar::BetaPopoverVisibility &beta = *view.betaPopover();
    hover(*pill, true);
    EXPECT_TRUE(beta.isVisible());
    hover(*view.betaCard(), true);
    EXPECT_TRUE(view.betaCard()->isVisible());
    view.betaCard()->feedbackButton()->click();
    EXPECT_FALSE(beta.isVisible());
    EXPECT_FALSE(view.betaCard()->isVisible());
    ASSERT_TRUE(test::pumpUntil([&] { return feedbackWindow() != nullptr; }));
    EXPECT_EQ(feedback.openCount(), opened + 2);
    // Both hovers were forgotten: the card's leave does not bring it back.
    hover(*view.betaCard(), false);
    app.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(beta.isVisible());
    feedbackWindow()->close();
    test::drainQueued(&app.clock);
}

} // namespace
