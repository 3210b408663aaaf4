#pragma once

#include "backend/realtime/WebSocketState.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <functional>

namespace zelm::auth {

class ConnectionCoordinator;
class WebSocketStateSource;

// Turns the backend client's socket state into coordinator inputs, and
// declares a stall when the socket has stayed away from connected for 45 s
// while the backend session is meant to be live. Starts and stops the
// coordinator's recovery loop with the signed-in session. Main thread.
class ConnectionWatchdog : public QObject {
    Q_OBJECT
public:
    // The same value as the coordinator's stall threshold.
    static constexpr Duration stallTimeout = std::chrono::seconds(45);

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        WebSocketStateSource *socket = nullptr;
        ConnectionCoordinator *coordinator = nullptr;
        // ConvexAuthState.isSynced: backend calls can be made now.
        std::function<bool()> isSynced;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ConnectionWatchdog"))
                .require("scheduler", scheduler)
                .require("socket", socket)
                .require("coordinator", coordinator)
                .require("isSynced", isSynced)
                .names();
        }
    };

    // The socket source and the coordinator must outlive the watchdog.
    explicit ConnectionWatchdog(Dependencies dependencies, QObject *parent = nullptr);
    ~ConnectionWatchdog() override;

    static ConnectionWatchdog &shared();

    // After a sign-in or a session restore; restarts when running.
    void start();
    // At sign-out and re-authentication.
    void stop();

    bool isRunning() const { return static_cast<bool>(m_subscription); }
    bool isStallTimerArmed() const { return m_stallTimer.isActive(); }

private:
    void onState(realtime::WebSocketState state);
    void armStallTimer();
    void cancelStallTimer();
    void stallTimerFired();

    Dependencies m_deps;
    QMetaObject::Connection m_subscription;
    ScopedTimer m_stallTimer;
    bool m_isConnected = false;
};

} // namespace zelm::auth
