#pragma once

#include "auth/ZelmCredentials.h"
#include "core/MissingDependencies.h"
#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/ConnectionCoordinator.h"
#include "backend/realtime/Result.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace zelm {
class NotificationCenter;
}

namespace zelm::auth {

// The app's connection coordinator: owns the one ConnectionCoordinator and
// says what each recovery means here — renewing the backend session from
// the keychain, refreshing after a long background period, handing a fresh
// web session to the web views. Main thread.
class AppConnectionCoordinator {
public:
    using LoginResult = realtime::Result<ZelmCredentials>;

    // What the recoveries do to the rest of the app; liveDependencies()
    // binds them to the running services.
    struct Dependencies {
        Scheduler *scheduler = nullptr;
        NotificationCenter *notifications = nullptr;
        AnalyticsSink analytics;
        // The connection phase, into AuthModel.
        std::function<void(ConnectionPhase, const QString &reason)> publishPhase;
        // Forgets the cached backend token, so the next request exchanges
        // the session again.
        std::function<void()> invalidateCachedToken;
        // The serialized re-login of the backend client from the stored session.
        std::function<QCoro::Task<LoginResult>()> loginFromCache;
        // Opens a new socket at once unless the present one is connected.
        std::function<void()> restartStalledConnection;
        // Throws the hand-over's failure.
        std::function<QCoro::Task<void>(QString route)> establishFreshWebSession;
        // The active tab picks up new cookies; nothing without one.
        std::function<void()> reloadActiveTab;
        std::function<void(WallTime now)> reloadStaleTabs;
        std::function<QCoro::Task<void>()> retryPendingRecordings;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("AppConnectionCoordinator"))
                .require("scheduler", scheduler)
                .require("notifications", notifications)
                .require("publishPhase", publishPhase)
                .require("invalidateCachedToken", invalidateCachedToken)
                .require("loginFromCache", loginFromCache)
                .require("restartStalledConnection", restartStalledConnection)
                .require("establishFreshWebSession", establishFreshWebSession)
                .require("reloadActiveTab", reloadActiveTab)
                .require("reloadStaleTabs", reloadStaleTabs)
                .require("retryPendingRecordings", retryPendingRecordings)
                .names();
        }
    };

    explicit AppConnectionCoordinator(Dependencies dependencies, CoordinatorConfig config = {});
    AppConnectionCoordinator(const AppConnectionCoordinator &) = delete;
    AppConnectionCoordinator &operator=(const AppConnectionCoordinator &) = delete;

    // The running app's services.
    static Dependencies liveDependencies();
    // The app's one coordinator, with the default config and the live
    // dependencies; fed by the app delegate, the root view, the web view
    // tabs, the debug menu and the watchdog.
    static ConnectionCoordinator &shared();

    ConnectionCoordinator &coordinator() { return *m_coordinator; }

    // Never throws: failures end as outcomes.
    QCoro::Task<ReestablishOutcome> performRecovery(RecoveryKind kind);
    QCoro::Task<ReestablishOutcome> reestablishWebSession(QString route);

private:
    ConnectionCoordinator::Actions makeActions();
    QCoro::Task<ReestablishOutcome> relogin(RecoveryKind kind);
    QCoro::Task<void> signOut();

    Dependencies m_deps;
    std::unique_ptr<ConnectionCoordinator> m_coordinator;
    // Last, so it goes first.
    TaskGuard m_guard;
};

} // namespace zelm::auth
