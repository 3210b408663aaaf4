// The shared instances wired to the running app's services: they build in
// the right order (a cycle between factories aborts), and the watchdog's
// start and stop reach the app's coordinator and phases without a network.
#include "RecoveryTestSupport.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"

#include <gtest/gtest.h>

using namespace zelm::auth;

TEST(LiveWiring, SharedInstancesBuildAndTheWatchdogDrivesTheAppCoordinator)
{
    zelm::VirtualScheduler clock; // holds the analytics batch: nothing is sent
    zelm::ServiceRoot root;
    root.instance<zelm::telemetry::Analytics>([&clock] {
        zelm::telemetry::Analytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.http = &zelm::platform::HttpClient::shared();
        deps.analyticsHost = QUrl(QStringLiteral("http://127.0.0.1:9"));
        return std::make_unique<zelm::telemetry::Analytics>(std::move(deps));
    });
    ConnectionWatchdog &watchdog = ConnectionWatchdog::shared();
    ConnectionCoordinator &coordinator = AppConnectionCoordinator::shared();
    EXPECT_EQ(&ConnectionWatchdog::shared(), &watchdog);

    ConvexAuthState::shared().setIsSynced(true);
    watchdog.start();
    EXPECT_TRUE(watchdog.isRunning());
    EXPECT_TRUE(watchdog.isStallTimerArmed()) << "the app's client has not connected";
    EXPECT_EQ(AuthModel::shared().connectionPhase(), ConnectionPhase::Connecting);
    coordinator.handle(ConnectionInput::networkLost());
    EXPECT_EQ(AuthModel::shared().connectionPhase(), ConnectionPhase::Offline);
    watchdog.stop();
    EXPECT_FALSE(watchdog.isStallTimerArmed());
    EXPECT_FALSE(coordinator.isRecoveryActive());

    EXPECT_TRUE(NetworkMonitor::shared().isConnected());
}
