#pragma once

#include "app/lifecycle/ResumeProbeReason.h"
#include "core/Clock.h"

namespace zelm::app {

// The last probe that was broadcast. Wall time: the monotonic clock stands
// still while the machine sleeps.
struct ResumeProbeHistory {
    WallTime broadcastAt;
    ResumeProbeReason reason = ResumeProbeReason::systemWake;
    bool appWasActive = false;
};

} // namespace zelm::app
