// The tabs' optional reloads over a real web view and the
// app's reload coordinator: one adapter per view, the page's reason
// mapped, a stronger reason taking over, cancel and unknown reasons.
#include "app/DesktopShell.h"
#include "auth/recovery/AuthModel.h"
#include "core/ServiceRoot.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/WebEngineReloadWebView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace zelm;
using Reason = desktop::DesktopReloadCoordinator::Reason;

namespace {

void drain()
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(DesktopShellPage, OptionalReloadsReachTheCoordinatorThroughOneAdapterPerViewAndCancelEndsThem)
{
    ServiceRoot root;
    auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
    app::DesktopTabReloads reloadsOfTabs;
    desktop::DesktopReloadCoordinator &coordinator = desktop::DesktopReloadCoordinator::shared();
    const QString document = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList reloads;
    auto reload = [&reloads](const QString &reason) { reloads << reason; };
    {
        QWebEngineView view;
        reloadsOfTabs.requestOptional(&view, document, QStringLiteral("bundle_age"), [] { return true; }, {}, reload);
        const auto adapters = view.findChildren<desktop::WebEngineReloadWebView *>();
        ASSERT_EQ(adapters.size(), 1);
        desktop::WebEngineReloadWebView *adapter = adapters.front();
        EXPECT_TRUE(coordinator.hasRequest(adapter));
        EXPECT_EQ(coordinator.pendingReason(adapter), Reason::BundleAge);

        reloadsOfTabs.requestOptional(&view, document, QStringLiteral("deployment_update"), [] { return true; }, {},
                                      reload);
        EXPECT_EQ(view.findChildren<desktop::WebEngineReloadWebView *>().size(), 1) << "the view keeps its adapter";
        EXPECT_EQ(coordinator.pendingReason(adapter), Reason::DeploymentUpdate);
        EXPECT_EQ(coordinator.requestCount(), 1u);

        reloadsOfTabs.cancelOptional(&view);
        EXPECT_FALSE(coordinator.hasRequest(adapter));

        // A reason the coordinator does not know queues nothing.
        reloadsOfTabs.requestOptional(&view, document, QStringLiteral("whim"), [] { return true; }, {}, reload);
        EXPECT_FALSE(coordinator.hasRequest(adapter));

        // A view that goes takes its request with it.
        reloadsOfTabs.requestOptional(&view, document, QStringLiteral("bundle_age"), [] { return true; }, {}, reload);
        EXPECT_EQ(coordinator.requestCount(), 1u);
    }
    EXPECT_EQ(coordinator.requestCount(), 0u);
    // Never reloaded by the request itself.
    EXPECT_TRUE(reloads.isEmpty());
    // A view never met has nothing to cancel.
    QWebEngineView stranger;
    reloadsOfTabs.cancelOptional(&stranger);
    EXPECT_TRUE(stranger.findChildren<desktop::WebEngineReloadWebView *>().isEmpty());
    drain();
}
