/*
 * Maps one connection event plus a snapshot of the coordinator's state to an effect, and the
 * outcome of a finished recovery run to its follow-up. Nothing is stored here: the in-flight flag,
 * the attempt count and the last start time come in as arguments, so the caller has to keep them
 * current between calls. Each path that asks for a run checks the in-flight flag first, so no
 * second run is requested while one executes.
 */
#include "auth/recovery/ConnectionDecider.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelm::auth {

namespace {
const QString inFlight = QStringLiteral("in_flight");
}

ConnectionEffect ConnectionDecider::decide(const ConnectionInput &input, const CoordinatorState &state,
                                           MonotonicTime now, const CoordinatorConfig &config)
{
    using Kind = ConnectionInput::Kind;
    switch (input.kind) {
    case Kind::Foreground: {
        // The test is a negated >= so that a NaN duration is ignored too; with a plain < it would
        // get through to the integer cast. A period exactly equal to the threshold counts as long
        // enough.
        if (!input.backgroundFor || !(*input.backgroundFor >= config.backgroundRefreshThreshold))
            return ConnectionEffect::ignore(QStringLiteral("foreground_below_threshold"));
        // Whole seconds; bounded so an absurd value cannot overflow.
        const auto seconds = static_cast<std::int64_t>(std::min(*input.backgroundFor, 1e15));
        return voluntaryReestablish(RecoveryKind::foreground(),
                                    QStringLiteral("foreground_after_%1s").arg(seconds), state, now, config);
    }
    case Kind::WebSessionLost:
        // Losing the web session is held back by a running recovery but not by the dedupe window.
        if (state.inFlight)
            return ConnectionEffect::ignore(inFlight);
        return ConnectionEffect::reestablish(RecoveryKind::webSession(input.route), QStringLiteral("web_session_lost"));
    case Kind::SystemWake:
        return voluntaryReestablish(RecoveryKind::foreground(), QStringLiteral("system_wake"), state, now, config);
    case Kind::SocketStalled:
        // Tested before the in-flight flag: a stall without network asks for a timed recheck even
        // during a run. With the defaults and 2 attempts the delay is 45 × 4 = 180 s.
        if (!state.networkUp)
            return ConnectionEffect::scheduleStallRetry(backoff(state.attempts, config));
        if (state.inFlight)
            return ConnectionEffect::ignore(inFlight);
        // The reason counts from one, so 0 earlier attempts gives "socket_stalled_attempt_1". The
        // stored count is not raised here.
        return ConnectionEffect::reestablish(RecoveryKind::socketStall(),
                                             QStringLiteral("socket_stalled_attempt_%1").arg(state.attempts + 1));
    case Kind::SocketConnected:
        return ConnectionEffect::markConnected();
    case Kind::SocketConnecting:
        return ConnectionEffect::markConnecting();
    case Kind::CredentialRejected:
        if (state.inFlight)
            return ConnectionEffect::ignore(inFlight);
        return ConnectionEffect::reestablish(RecoveryKind::credential(), QStringLiteral("credential_rejected"));
    case Kind::NetworkLost:
        return ConnectionEffect::markOffline();
    case Kind::NetworkRestored:
        return ConnectionEffect::markOnline();
    }
    return ConnectionEffect::ignore(QStringLiteral("unknown_input"));
}

double ConnectionDecider::backoff(std::int64_t attempts, const CoordinatorConfig &config)
{
    // ldexp saturates to infinity for large exponents, which min() caps.
    const int exponent = static_cast<int>(std::clamp<std::int64_t>(attempts, 0, 4096));
    // The clamp makes a negative count act as 0 and keeps the narrowing to int lossless. With the
    // defaults, a count of 4 gives 45 × 16 = 720, cut to 600.
    return std::min(std::ldexp(config.stallThreshold, exponent), config.maxBackoff);
}

PostReestablish ConnectionDecider::afterReestablish(ReestablishOutcome outcome, bool networkUp, std::int64_t attempts,
                                                    const CoordinatorConfig &config)
{
    switch (outcome) {
    case ReestablishOutcome::Recovered:
        return PostReestablish::enterConnected();
    case ReestablishOutcome::TransientFailure:
        break;
    case ReestablishOutcome::Rejected:
        // Offline, the refusal may be the network's doing: retry instead.
        if (networkUp)
            return PostReestablish::signOut();
        break;
    }
    // Reached by a transient failure and by a refusal while offline.
    return PostReestablish::scheduleRetry(backoff(attempts, config));
}

PostReestablish ConnectionDecider::afterStallReestablish(ReestablishOutcome outcome, bool socketConnected,
                                                         bool networkUp, std::int64_t attempts,
                                                         const CoordinatorConfig &config)
{
    // Tested before the socket, so a refusal while online signs out even if the socket is
    // connected.
    if (outcome == ReestablishOutcome::Rejected && networkUp)
        return PostReestablish::signOut();
    // From here the socket decides, not the outcome: a recovered run whose socket is still down is
    // rechecked later, and a transient failure with a live socket counts as connected.
    if (socketConnected)
        return PostReestablish::enterConnected();
    return PostReestablish::scheduleRetry(backoff(attempts, config));
}

bool ConnectionDecider::isWithinDedupe(MonotonicTime now, std::optional<MonotonicTime> last, double window)
{
    // Without an earlier run the answer is false, so the first one is not held back. The bound is
    // strict: with a 30 s window, 29.9 s is inside and 30 s is outside.
    return last && now - *last < std::chrono::duration<double>(window);
}

ConnectionEffect ConnectionDecider::voluntaryReestablish(RecoveryKind kind, QString reason,
                                                         const CoordinatorState &state, MonotonicTime now,
                                                         const CoordinatorConfig &config)
{
    if (state.inFlight)
        return ConnectionEffect::ignore(inFlight);
    if (isWithinDedupe(now, state.lastReestablishAt, config.dedupeWindow))
        return ConnectionEffect::ignore(QStringLiteral("deduped"));
    return ConnectionEffect::reestablish(std::move(kind), std::move(reason));
}

} // namespace zelm::auth
