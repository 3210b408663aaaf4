// Connection recovery as the app assembles it (a nested service root): the
// app's coordinator, made from its live dependencies, reaches the
// neighbours the app installs, the web session's hand-over and the app's
// tab host, on real pages of the stand-in web application.
#include "FakeRealtimeClient.h"
#include "OffscreenPage.h"
#include "StandInBackend.h"
#include "StandInHandover.h"
#include "StandInWebApp.h"
#include "StandInWebPages.h"
#include "Wait.h"

#include "app/AppTabBridges.h"
#include "app/sidebar/SidebarServices.h"
#include "app/voice/VoiceServices.h"
#include "auth/SessionTokenCache.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebAuthHandover.h"
#include "core/ServiceRoot.h"
#include "core/SystemScheduler.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::app {
namespace {

using namespace std::chrono_literals;

// The server's number of the page's document request (1 for the first).
int documentNumber(QWebEnginePage &page)
{
    return webview::test::evaluateAndWait(page, QStringLiteral("window.__standin.document")).value_or(-1).toInt();
}

// A web session the page lost, told through the tabs' bridge as the root
// composes it: the app's coordinator recovers it, the hand-over the root
// installs asks the stand-in again for the same route (its new cookie goes
// into the app's web profile), and the app's tab host loads the active tab
// again.
TEST(AssembledRecovery, AWebSessionRecoveryHandsTheSessionOverAgainAndReloadsTheAppsTab)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    standin::StandInWebApp web(backend);
    standin::StandInWebPages &pages = web.serveWebApplication();
    pages.addPage("/chat/9", "plain");
    auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
    auth::SessionTokenCache::shared().set(QStringLiteral("recovery-bearer"));

    // As the root makes them (the hosts are the stand-in's): the tabs'
    // bridges, the tab host with its neighbours, the web session's hand-over.
    AppTabBridges &bridges = AppTabBridges::shared();
    tabhost::WebViewTabHost::Dependencies tabs = tabhost::LiveTabHost::liveDependencies();
    tabs.makeTab = tabhost::WebViewTabAdapter::factory(Scheduler::system(), webview::WebAppOrigin(pages.origin().toString()));
    tabhost::LiveTabHost &live = tabhost::LiveTabHost::shared(std::move(tabs));
    auth::WebAuthHandover::installShared(test::standInHandover(web));
    bridges.install(live.host(), tabhost::WebViewThemeBinding::shared(), SidebarServices::shared().prefs(),
                    VoiceServices::shared());

    live.navigation().navigate(QStringLiteral("/chat/9"));
    ASSERT_TRUE(live.host().activeTab());
    webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(live.host().activeTab().get())->tab();
    QWebEnginePage &page = *tab.webView()->page();
    ASSERT_TRUE(test::pumpUntil([&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); }, 60s));
    ASSERT_EQ(documentNumber(page), 1);
    ASSERT_TRUE(web.handoffs().empty());

    bridges.composed().navigation->webSessionLost(QStringLiteral("/chat/9"));
    ASSERT_TRUE(test::pumpUntil([&] { return !web.handoffs().empty(); }, 60s)) << "the web session was not handed over again";
    ASSERT_EQ(web.handoffs().size(), 1u);
    EXPECT_EQ(web.handoffs().front().redirect, QStringLiteral("/chat/9"));
    EXPECT_FALSE(web.handoffs().front().webSession.isEmpty()) << "the stand-in refused the hand-over";
    EXPECT_TRUE(test::pumpUntil([&] { return documentNumber(page) == 2; }, 30s)) << "the active tab did not load again";
    EXPECT_TRUE(test::pumpUntil([] { return !auth::AppConnectionCoordinator::shared().isRecoveryActive(); }, 30s));

    for (const auto &hosted : live.host().tabs())
        hosted->prepareForRemoval();
    test::drainQueued();
}

} // namespace
} // namespace zelm::app
