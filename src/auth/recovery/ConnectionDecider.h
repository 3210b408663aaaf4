#pragma once

#include "auth/recovery/ConnectionEffect.h"
#include "auth/recovery/ConnectionInput.h"
#include "auth/recovery/CoordinatorConfig.h"
#include "auth/recovery/CoordinatorState.h"
#include "auth/recovery/PostReestablish.h"
#include "auth/recovery/ReestablishOutcome.h"
#include "core/Clock.h"

#include <cstdint>
#include <optional>

namespace zelm::auth {

// The connection coordinator's decisions, as pure functions of the input,
// the state, the monotonic time and the config.
class ConnectionDecider {
public:
    static ConnectionEffect decide(const ConnectionInput &input, const CoordinatorState &state, MonotonicTime now,
                                   const CoordinatorConfig &config);

    // min(stallThreshold × 2^max(attempts, 0), maxBackoff) seconds:
    // 45, 90, 180, 360, 600, 600, ...
    static double backoff(std::int64_t attempts, const CoordinatorConfig &config);

    // The follow-up of a foreground or credential run.
    static PostReestablish afterReestablish(ReestablishOutcome outcome, bool networkUp, std::int64_t attempts,
                                            const CoordinatorConfig &config);
    // The follow-up of a socket-stall run: connected when the socket is
    // live; sign-out when the server refused the session while online
    // (retrying a refused session would go on for ever); otherwise a
    // recheck after the back-off.
    static PostReestablish afterStallReestablish(ReestablishOutcome outcome, bool socketConnected, bool networkUp,
                                                 std::int64_t attempts, const CoordinatorConfig &config);

    // True when `last` is present and less than `window` seconds before `now`.
    static bool isWithinDedupe(MonotonicTime now, std::optional<MonotonicTime> last, double window);

private:
    static ConnectionEffect voluntaryReestablish(RecoveryKind kind, QString reason, const CoordinatorState &state,
                                                 MonotonicTime now, const CoordinatorConfig &config);
};

} // namespace zelm::auth
