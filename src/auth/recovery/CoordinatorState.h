#pragma once

#include "core/Clock.h"

#include <cstdint>
#include <optional>

namespace zelm::auth {

struct CoordinatorState {
    // A recovery run is executing (the single-run guard).
    bool inFlight = false;
    // Socket-stall runs since the last connected state or reset.
    std::int64_t attempts = 0;
    // Start of the last run other than a web-session run. Monotonic, so a
    // wall-clock change cannot stretch or skip the dedupe window.
    std::optional<MonotonicTime> lastReestablishAt;
    bool networkUp = true;
    bool socketConnected = false;

    bool operator==(const CoordinatorState &) const = default;
};

} // namespace zelm::auth
