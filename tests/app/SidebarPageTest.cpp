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
#include "VirtualScheduler.h"
#include "Wait.h"

#include "app/MenuCommands.h"
#include "app/WindowMenuRenderer.h"
#include "app/sidebar/ClassicWorkspace.h"
#include "app/sidebar/SidebarServices.h"
#include "backend/realtime/RealtimeClient.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "sidebar/SidebarModel.h"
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
#include <QDateTime>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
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

} // namespace
