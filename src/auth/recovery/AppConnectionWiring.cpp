// The recovery's live wiring into the running app: the provider, the
// serialized sign-in operations, the realtime client, and the neighbours
// installed in RecoveryNeighbours.
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "auth/recovery/WebSocketStateSource.h"
#include "core/WiringAudit.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

namespace {
// Owns the adapter over the app's realtime client.
struct AppSocketState {
    std::unique_ptr<RealtimeClientSocketState> source;
};
} // namespace

// Makes the callbacks without running any of them. They capture the services by reference, so each
// service must outlive whoever holds the returned bundle.
AppConnectionCoordinator::Dependencies AppConnectionCoordinator::liveDependencies()
{
    // Everything reached here is created first and so outlives the coordinator.
    ZelmAuthProvider &provider = zelmAuthProvider();
    ZelmConvexAuthOperations &operations = zelmConvexAuthOperations();
    RecoveryNeighbours &neighbours = RecoveryNeighbours::shared();
    AuthModel &authModel = AuthModel::shared();

    Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.notifications = &NotificationCenter::defaultCenter();
    deps.analytics = AnalyticsSink::of(telemetry::Analytics::shared());
    // The argument type selects the connection overload of apply(). It drops a phase equal to the
    // stored one, so the coordinator may publish the same phase twice in a row.
    deps.publishPhase = [&authModel](ConnectionPhase phase, const QString &reason) { authModel.apply(phase, reason); };
    deps.invalidateCachedToken = [&provider] { provider.invalidateCachedToken(); };
    deps.loginFromCache = [&operations] { return operations.loginFromCache(); };
    // The socket state is read when a stall recovery calls this, not while wiring. A socket that
    // connected during the re-login is therefore left alone.
    deps.restartStalledConnection = [&client = zelmConvexClient()] {
        if (client.webSocketState() != realtime::WebSocketState::Connected)
            client.restartConnection();
    };
    // The lambda is not a coroutine itself. It returns the handover's task, so its captures need
    // not live on in a coroutine frame.
    deps.establishFreshWebSession = [&neighbours](QString route) {
        return neighbours.webSessionHandover().establishFreshWebSession(std::move(route));
    };
    deps.reloadActiveTab = [&neighbours] { neighbours.tabs().reload(); };
    deps.reloadStaleTabs = [&neighbours](WallTime now) { neighbours.tabs().reloadStaleTabs(now); };
    deps.retryPendingRecordings = [&neighbours] { return neighbours.recordings().retryAllPending(); };
    // Records the names of empty dependencies; the bundle is returned whatever the list holds.
    WiringAudit::shared().note(deps.missing());
    return deps;
}

ConnectionCoordinator &AppConnectionCoordinator::shared()
{
    // The service root keeps the wrapper, while callers get the ConnectionCoordinator inside it.
    // That reference is good only while the wrapper lives.
    return ServiceRoot::current()
        .instance<AppConnectionCoordinator>([] { return std::make_unique<AppConnectionCoordinator>(liveDependencies()); })
        .coordinator();
}

ConnectionWatchdog &ConnectionWatchdog::shared()
{
    return ServiceRoot::current().instance<ConnectionWatchdog>([] {
        // Fetched inside the factory, so the coordinator and the auth state exist before the
        // watchdog that points to them.
        ConnectionCoordinator &coordinator = AppConnectionCoordinator::shared();
        ConvexAuthState &authState = ConvexAuthState::shared();
        // Held as an instance of its own because the watchdog gets only a raw pointer to the
        // source, which must stay valid after this factory returns.
        AppSocketState &socket = ServiceRoot::current().instance<AppSocketState>([] {
            auto holder = std::make_unique<AppSocketState>();
            holder->source = std::make_unique<RealtimeClientSocketState>(zelmConvexClient());
            return holder;
        });
        Dependencies deps;
        deps.scheduler = &Scheduler::system();
        deps.socket = socket.source.get();
        deps.coordinator = &coordinator;
        deps.isSynced = [&authState] { return authState.isSynced(); };
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<ConnectionWatchdog>(std::move(deps));
    });
}

} // namespace zelm::auth
