/*
 * Turns connection inputs into recovery runs and follows each run to its end. handle() gets an
 * effect from ConnectionDecider and execute() carries it out; a Reestablish effect starts a
 * coroutine that awaits the perform action. finishRun() then leads to the connected phase, a timed
 * retry or a sign-out, and a retry re-enters handle() as a socket stall. The steps share m_state,
 * whose inFlight flag keeps a second run from starting, while the loop number discards outcomes
 * from before a reset.
 */
#include "auth/recovery/ConnectionCoordinator.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace zelm::auth {

namespace {
const Logger logger("connection-coordinator");

// A negative delay becomes zero, so the timer is never given a negative time.
Duration secondsToDuration(double seconds)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

// Cuts the fraction, so 2.9 reads as "2". This is for log text only; the timer gets the full
// value.
QString wholeSeconds(double seconds) { return QString::number(static_cast<qint64>(seconds)); }
} // namespace

ConnectionCoordinator::ConnectionCoordinator(CoordinatorConfig config, Scheduler &scheduler, Actions actions)
    : m_config(config), m_scheduler(scheduler), m_actions(std::move(actions)), m_retryTimer(scheduler)
{
}

void ConnectionCoordinator::handle(const ConnectionInput &input)
{
    const ConnectionEffect effect = ConnectionDecider::decide(input, m_state, m_scheduler.now(), m_config);
    // Dropping it would leave a refused credential unrecovered for good when
    // the run in flight does not happen to renew it.
    if (input.kind == ConnectionInput::Kind::CredentialRejected && effect.kind == ConnectionEffect::Kind::Ignore &&
        m_state.inFlight) {
        // A flag and not a queue: several refusals during one run lead to a single follow-up.
        m_credentialRefusalPending = true;
        logger.notice(QStringLiteral("credential refusal during a run — handled when it ends"));
    }
    execute(effect);
    // Comes after execute(), which may have started a run, stored a retry or cancelled one.
    reportRecoveryActive();
}

void ConnectionCoordinator::start(std::optional<bool> socketConnected)
{
    // Has to precede the publish below, so that a retry stored by the earlier loop cannot fire
    // into the new one.
    resetRecoveryLoop();
    if (socketConnected)
        m_state.socketConnected = *socketConnected;
    publish(m_state.socketConnected ? ConnectionPhase::Connected : ConnectionPhase::Connecting,
            QStringLiteral("coordinator_start"));
    reportRecoveryActive();
}

void ConnectionCoordinator::stop()
{
    resetRecoveryLoop();
    reportRecoveryActive();
}

void ConnectionCoordinator::reportRecoveryActive()
{
    const bool active = isRecoveryActive();
    if (active == m_reportedActive)
        return;
    // Updated before the signal, so a slot that calls back into the coordinator compares against
    // the new value and does not announce it again.
    m_reportedActive = active;
    Q_EMIT recoveryActiveChanged(active);
}

// Leaves socketConnected and networkUp alone, since they describe the connection and not the loop.
// inFlight is cleared even while a run is still awaited; the raised m_loop makes finishRun() drop
// that run's outcome, so it cannot clear the flag of a newer run.
void ConnectionCoordinator::resetRecoveryLoop()
{
    cancelRetry();
    m_state.inFlight = false;
    m_state.attempts = 0;
    m_state.lastReestablishAt.reset();
    m_credentialRefusalPending = false;
    ++m_loop;
}

void ConnectionCoordinator::execute(const ConnectionEffect &effect)
{
    using Kind = ConnectionEffect::Kind;
    switch (effect.kind) {
    case Kind::Reestablish:
        runReestablish(effect.recovery, effect.reason);
        return;
    case Kind::ScheduleStallRetry:
        scheduleRetry(effect.after);
        return;
    case Kind::Ignore:
        logger.debug(QStringLiteral("ignore (%1)").arg(effect.reason));
        return;
    case Kind::MarkConnected:
        // A run in flight is not cancelled by this. Its outcome is still resolved when it ends,
        // and a stall run then finds the socket connected.
        m_state.socketConnected = true;
        enterConnected(QStringLiteral("socket_connected"));
        return;
    case Kind::MarkConnecting:
        m_state.socketConnected = false;
        // During a recovery the phase stays reestablishing.
        if (!m_state.inFlight)
            publish(ConnectionPhase::Connecting, QStringLiteral("socket_connecting"));
        return;
    case Kind::MarkOffline:
        m_state.networkUp = false;
        publish(ConnectionPhase::Offline, QStringLiteral("network_lost"));
        return;
    case Kind::MarkOnline:
        // The phase stays offline until a socket input or a run changes it.
        m_state.networkUp = true;
        return;
    }
}

void ConnectionCoordinator::enterConnected(const QString &reason)
{
    // Also clears m_retryStored, without which isRecoveryActive() would stay true after the
    // connection is back.
    cancelRetry();
    m_state.attempts = 0;
    // A live socket proves the network.
    m_state.networkUp = true;
    publish(ConnectionPhase::Connected, reason);
}

void ConnectionCoordinator::scheduleRetry(double after)
{
    // Every retry, whatever failed, comes back as a socket stall.
    m_retryTimer.start(secondsToDuration(after), [this] {
        callSafely(logger, "stall retry", [this] { handle(ConnectionInput::socketStalled()); });
    });
    // Keeps the recovery reported as active between the timer firing and the run it leads to.
    m_retryStored = true;
}

void ConnectionCoordinator::cancelRetry()
{
    m_retryTimer.stop();
    m_retryStored = false;
}

void ConnectionCoordinator::runReestablish(const RecoveryKind &kind, const QString &reason)
{
    if (m_state.inFlight)
        return;
    // Set before the coroutine is created. A QCoro task starts at once, so a perform that never
    // suspends reaches finishRun() before this method returns.
    m_state.inFlight = true;
    // A web session run leaves the phase, the attempt count and lastReestablishAt untouched,
    // because the native connection is not what failed.
    if (kind.kind != RecoveryKind::Kind::WebSession) {
        m_state.lastReestablishAt = m_scheduler.now();
        // Only stall runs count. After a transient credential run at 0 attempts, the retry arrives
        // as a stall, and the run it starts raises the count to 1.
        if (kind.kind == RecoveryKind::Kind::SocketStall)
            ++m_state.attempts;
        publish(ConnectionPhase::Reestablishing, reason);
    }
    logger.notice(QStringLiteral("reestablish start: %1 (attempt %2)").arg(reason).arg(m_state.attempts));
    // The loop number is passed by value, so the run keeps the one it started under.
    detach(awaitRun(kind, m_loop), logger, "reestablish");
}

QCoro::Task<void> ConnectionCoordinator::awaitRun(RecoveryKind kind, std::uint64_t loop)
{
    const auto life = m_guard.life();
    // The starting value stands if perform throws, so an exception counts as a transient failure
    // and not as a refused session.
    ReestablishOutcome outcome = ReestablishOutcome::TransientFailure;
    try {
        outcome = co_await m_actions.perform(kind);
    } catch (...) {
        // perform reports through its outcome; a throw is a bug, not a verdict.
        logEscapedException(logger, "perform", std::current_exception());
    }
    // The coordinator may have been destroyed during the await, so no member may be touched before
    // this check.
    if (!life)
        co_return;
    finishRun(kind, outcome, loop);
    reportRecoveryActive();
}

void ConnectionCoordinator::finishRun(const RecoveryKind &kind, ReestablishOutcome outcome, std::uint64_t loop)
{
    if (loop != m_loop) {
        // Reset by stop() or start() meanwhile: the session it served is over.
        logger.notice(QStringLiteral("reestablish outcome after reset (%1) — dropped").arg(caseName(outcome)));
        return;
    }
    // Cleared before the outcome is resolved, because the refusal handled at the end needs to find
    // no run in flight.
    m_state.inFlight = false;
    bool signingOut = false;
    switch (kind.kind) {
    case RecoveryKind::Kind::SocketStall:
        signingOut = resolveStall(outcome);
        break;
    case RecoveryKind::Kind::Foreground:
    case RecoveryKind::Kind::Credential:
        signingOut = resolveEscalating(outcome);
        break;
    case RecoveryKind::Kind::WebSession:
        resolveWebSession(outcome);
        break;
    }
    // The flag is cleared before handle(), which may start a run that sets it anew. When signing
    // out, the refusal is discarded, as the session is ending anyway.
    if (std::exchange(m_credentialRefusalPending, false) && !signingOut) {
        logger.notice(QStringLiteral("handling the credential refusal that arrived during the run"));
        handle(ConnectionInput::credentialRejected());
    }
}

// The socket state goes into the decision because a successful re-login does not prove that the
// socket is live.
bool ConnectionCoordinator::resolveStall(ReestablishOutcome outcome)
{
    const PostReestablish next = ConnectionDecider::afterStallReestablish(
        outcome, m_state.socketConnected, m_state.networkUp, m_state.attempts, m_config);
    // arg() fills the lowest-numbered marker left, so %1 takes the outcome here and %2 waits for
    // the delay that follow() adds.
    const QString retryLog =
        QStringLiteral("stall reestablish issued (%1) — awaiting socket, recheck in %2s").arg(caseName(outcome));
    return follow(next, QStringLiteral("stall reestablish — socket live"), QStringLiteral("stall_recovered"),
                  retryLog);
}

// Unlike a stall, this decision does not take the socket state into account.
bool ConnectionCoordinator::resolveEscalating(ReestablishOutcome outcome)
{
    const PostReestablish next =
        ConnectionDecider::afterReestablish(outcome, m_state.networkUp, m_state.attempts, m_config);
    return follow(next, QStringLiteral("reestablish recovered"), QStringLiteral("reestablished"),
                  QStringLiteral("reestablish transient — retry in %1s"));
}

bool ConnectionCoordinator::follow(const PostReestablish &next, const QString &connectedLog,
                                   const QString &connectedReason, const QString &retryLog)
{
    switch (next.kind) {
    case PostReestablish::Kind::EnterConnected:
        logger.notice(connectedLog);
        enterConnected(connectedReason);
        return false;
    case PostReestablish::Kind::ScheduleRetry:
        logger.notice(QString(retryLog).arg(wholeSeconds(next.after)));
        scheduleRetry(next.after);
        return false;
    case PostReestablish::Kind::SignOut:
        signOutAfterRevocation();
        return true;
    }
    return false;
}

// Only logs: a failed web run stores no retry and cannot lead to sign-out.
void ConnectionCoordinator::resolveWebSession(ReestablishOutcome outcome)
{
    if (outcome == ReestablishOutcome::Recovered)
        logger.notice(QStringLiteral("web session reestablished"));
    else
        logger.notice(QStringLiteral("web reestablish failed — not signing out (native unaffected)"));
}

void ConnectionCoordinator::signOutAfterRevocation()
{
    logger.error(QStringLiteral("reestablish proved revocation while online — signing out"));
    // A stored retry would re-login from the keychain the sign-out is clearing.
    cancelRetry();
    publish(ConnectionPhase::Connecting, QStringLiteral("revoked"));
    // Detached, so finishRun() goes on without waiting for the sign-out to complete.
    detach(awaitSignOut(), logger, "signOut");
}

QCoro::Task<void> ConnectionCoordinator::awaitSignOut()
{
    const auto life = m_guard.life();
    if (!life || !m_actions.signOut)
        co_return;
    co_await m_actions.signOut();
}

// Callers update m_state first, so a listener that reads state() sees values matching the phase.
// Equal phases are passed on too.
void ConnectionCoordinator::publish(ConnectionPhase phase, const QString &reason)
{
    if (m_actions.onPhase)
        callSafely(logger, "onPhase", [&] { m_actions.onPhase(phase, reason); });
}

} // namespace zelm::auth

#include "moc_ConnectionCoordinator.cpp"
