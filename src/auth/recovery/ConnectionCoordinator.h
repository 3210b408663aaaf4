#pragma once

#include "auth/recovery/ConnectionDecider.h"
#include "auth/recovery/ConnectionPhase.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm::auth {

// The one state machine that decides when the app re-establishes its
// sessions: after a socket stall, a credential refusal, a long background
// period, a wake, a network loss or a lost web session. Every input goes
// through ConnectionDecider; the coordinator carries out the effect, runs at
// most one recovery at a time, retries with back-off and publishes the
// connection phase. Main thread.
class ConnectionCoordinator : public QObject {
    Q_OBJECT
public:
    struct Actions {
        // One re-establishment of the given kind; reports through the
        // outcome, never by throwing.
        std::function<QCoro::Task<ReestablishOutcome>(RecoveryKind)> perform;
        // Asks the app to sign the user out.
        std::function<QCoro::Task<void>()> signOut;
        std::function<void(ConnectionPhase, const QString &reason)> onPhase;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ConnectionCoordinator"))
                .require("perform", perform)
                .require("signOut", signOut)
                .require("onPhase", onPhase)
                .names();
        }
    };

    // `scheduler` gives the monotonic time and runs the retries; it must
    // outlive the coordinator.
    ConnectionCoordinator(CoordinatorConfig config, Scheduler &scheduler, Actions actions);
    ConnectionCoordinator(const ConnectionCoordinator &) = delete;
    ConnectionCoordinator &operator=(const ConnectionCoordinator &) = delete;

    void handle(const ConnectionInput &input);
    // Resets the recovery loop and publishes connected or connecting
    // ("coordinator_start"). `socketConnected`, when given, is the socket's
    // present state and replaces the last one heard.
    void start(std::optional<bool> socketConnected = std::nullopt);
    // The same reset, without a phase. A run already started finishes, but
    // its follow-up belongs to the session that ended and is dropped.
    void stop();

    // A run is executing or a retry is stored (pending or already fired).
    bool isRecoveryActive() const { return m_state.inFlight || m_retryStored; }

Q_SIGNALS:
    // isRecoveryActive() changed, for those who wait for it to end.
    void recoveryActiveChanged(bool active);

public:
    const CoordinatorState &state() const { return m_state; }
    const CoordinatorConfig &config() const { return m_config; }
    // The actions it was given that are empty (the root's check).
    QStringList missingDependencies() const { return m_actions.missing(); }

private:
    void resetRecoveryLoop();
    void execute(const ConnectionEffect &effect);
    void enterConnected(const QString &reason);
    void scheduleRetry(double after);
    void cancelRetry();
    void runReestablish(const RecoveryKind &kind, const QString &reason);
    QCoro::Task<void> awaitRun(RecoveryKind kind, std::uint64_t loop);
    void finishRun(const RecoveryKind &kind, ReestablishOutcome outcome, std::uint64_t loop);
    // Each returns true when it chose sign-out.
    bool resolveStall(ReestablishOutcome outcome);
    bool resolveEscalating(ReestablishOutcome outcome);
    // What both take after a reestablish; `retryLog` gets the delay in whole
    // seconds as its last argument. True when signing out.
    bool follow(const PostReestablish &next, const QString &connectedLog, const QString &connectedReason,
                const QString &retryLog);
    void resolveWebSession(ReestablishOutcome outcome);
    void signOutAfterRevocation();
    QCoro::Task<void> awaitSignOut();
    void publish(ConnectionPhase phase, const QString &reason);
    void reportRecoveryActive();

    CoordinatorState m_state;
    CoordinatorConfig m_config;
    Scheduler &m_scheduler;
    Actions m_actions;
    ScopedTimer m_retryTimer;
    // Stays set after the retry fired, until connected or reset.
    bool m_retryStored = false;
    // The last isRecoveryActive() announced.
    bool m_reportedActive = false;
    // A credential refusal that arrived while a run was in flight; handled
    // when that run ends.
    bool m_credentialRefusalPending = false;
    // Advances with every reset, so a run of an earlier loop cannot steer
    // the current one.
    std::uint64_t m_loop = 0;
    // Last, so it goes first.
    TaskGuard m_guard;
};

} // namespace zelm::auth
