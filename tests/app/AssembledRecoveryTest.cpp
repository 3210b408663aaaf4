// Connection recovery as the app assembles it (a nested service root): the
// app's coordinator, made from its live dependencies, reaches the
// neighbours the app installs, the web session's hand-over and the app's
// tab host, on real pages of the stand-in web application.
#include "FakeRealtimeClient.h"
#include "OffscreenPage.h"
#include "SignedInStandIn.h"
#include "Wait.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/websession/WebAuthHandover.h"
#include "core/ServiceRoot.h"
#include "tabhost/content/LiveTabHost.h"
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
    test::SignedInStandIn standIn(QStringLiteral("recovery-bearer"));
    ASSERT_TRUE(standIn.listening);
    standIn.pages->addPage("/chat/9", "plain");

    // As the root makes them: the tab host with its neighbours and the tabs'
    // bridges, and the web session's hand-over.
    tabhost::LiveTabHost &live = standIn.tabHost();
    auth::WebAuthHandover::installShared(standIn.handover());
    webview::WebViewTab *tab = test::SignedInStandIn::open(live, QStringLiteral("/chat/9"));
    ASSERT_TRUE(tab);
    QWebEnginePage &page = *tab->webView()->page();
    ASSERT_EQ(documentNumber(page), 1);
    ASSERT_TRUE(standIn.web.handoffs().empty());

    webview::WebViewTabBridges::current().navigation->webSessionLost(QStringLiteral("/chat/9"));
    ASSERT_TRUE(test::pumpUntil([&] { return !standIn.web.handoffs().empty(); }, 60s))
        << "the web session was not handed over again";
    ASSERT_EQ(standIn.web.handoffs().size(), 1u);
    EXPECT_EQ(standIn.web.handoffs().front().redirect, QStringLiteral("/chat/9"));
    EXPECT_FALSE(standIn.web.handoffs().front().webSession.isEmpty()) << "the stand-in refused the hand-over";
    EXPECT_TRUE(test::pumpUntil([&] { return documentNumber(page) == 2; }, 30s)) << "the active tab did not load again";
    EXPECT_TRUE(test::pumpUntil([] { return !auth::AppConnectionCoordinator::shared().isRecoveryActive(); }, 30s));

    for (const auto &hosted : live.host().tabs())
        hosted->prepareForRemoval();
    test::drainQueued();
}

} // namespace
} // namespace zelm::app
