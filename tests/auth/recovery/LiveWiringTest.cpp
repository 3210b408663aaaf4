// The shared instances wired to the running app's services: they build in
// the right order (a cycle between factories aborts), the watchdog's start
// and stop reach the app's coordinator and phases without a network, and the
// app's coordinator goes through whatever neighbours are installed (the
// app's own are tested with the assembled app).
#include "RecoveryTestSupport.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "Wait.h"

#include <QStringList>

#include <stdexcept>

#include <gtest/gtest.h>

using namespace zelm::auth;

namespace {

// The root's analytics on `clock`, which holds the batch: nothing is sent.
void holdAnalytics(zelm::ServiceRoot &root, zelm::VirtualScheduler &clock)
{
    root.instance<zelm::telemetry::Analytics>([&clock] {
        zelm::telemetry::Analytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.http = &zelm::platform::HttpClient::shared();
        deps.analyticsHost = QUrl(QStringLiteral("http://127.0.0.1:9"));
        return std::make_unique<zelm::telemetry::Analytics>(std::move(deps));
    });
}

} // namespace

TEST(LiveWiring, SharedInstancesBuildAndTheWatchdogDrivesTheAppCoordinator)
{
    zelm::VirtualScheduler clock;
    zelm::ServiceRoot root;
    holdAnalytics(root, clock);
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

namespace {

// Stand-ins of the neighbours the running app installs (the tab host's
// reloader, the web session's hand-over), seen from the recovery's side.
struct InstalledTabs final : WebViewTabReloader {
    int reloads = 0;
    int staleReloads = 0;
    void reload() override { ++reloads; }
    void reloadStaleTabs(zelm::WallTime) override { ++staleReloads; }
};
struct InstalledHandover final : WebSessionHandover {
    QStringList routes;
    QCoro::Task<void> establishFreshWebSession(QString route) override
    {
        routes << route;
        co_return;
    }
};

} // namespace

// The coordinator the app builds (its live dependencies, not a test's) goes
// through the recovery's neighbours, not neighbours of its own: a lost web
// session is handed over again on the same route by the installed hand-over
// and the installed reloader reloads the active tab; once they go, the same
// recovery fails honestly and reloads nothing.
TEST(LiveWiring, TheAppCoordinatorsWebSessionRecoveryGoesThroughTheInstalledNeighbours)
{
    zelm::VirtualScheduler clock;
    zelm::ServiceRoot root;
    holdAnalytics(root, clock);
    AppConnectionCoordinator::shared();
    AppConnectionCoordinator &app = root.instance<AppConnectionCoordinator>(
        []() -> std::unique_ptr<AppConnectionCoordinator> { throw std::logic_error("made by shared() above"); });
    RecoveryNeighbours &neighbours = RecoveryNeighbours::shared();
    InstalledTabs tabs;
    InstalledHandover handover;
    neighbours.install(tabs);
    neighbours.install(handover);

    using zelm::realtime::testing::launch;
    auto recovered = launch(app.performRecovery(RecoveryKind::webSession(QStringLiteral("/chat/9"))));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return recovered->done; }));
    EXPECT_EQ(recovered->value, ReestablishOutcome::Recovered);
    EXPECT_EQ(handover.routes, QStringList{QStringLiteral("/chat/9")});
    EXPECT_EQ(tabs.reloads, 1);

    neighbours.uninstall(handover);
    neighbours.uninstall(tabs);
    auto failed = launch(app.performRecovery(RecoveryKind::webSession(QStringLiteral("/"))));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return failed->done; }));
    EXPECT_EQ(failed->value, ReestablishOutcome::TransientFailure) << "no hand-over without the web session";
    EXPECT_EQ(handover.routes.size(), 1);
    EXPECT_EQ(tabs.reloads, 1);
}
