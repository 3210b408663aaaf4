#pragma once

#include "core/Clock.h"

#include <chrono>
#include <optional>

namespace zelm::auth {

// Debounces session-expiry reports so a burst of failures makes one
// recovery. Monotonic time: a wall-clock change must not reopen or close it.
struct SessionExpiryGate {
    Duration debounceInterval = std::chrono::seconds(1);
    std::optional<MonotonicTime> lastAcceptedAt;

    bool shouldAccept(MonotonicTime now)
    {
        if (lastAcceptedAt && now - *lastAcceptedAt < debounceInterval)
            return false;
        lastAcceptedAt = now;
        return true;
    }
    void reset() { lastAcceptedAt.reset(); }

    bool operator==(const SessionExpiryGate &) const = default;
};

} // namespace zelm::auth
