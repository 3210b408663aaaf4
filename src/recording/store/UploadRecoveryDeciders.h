#pragma once

#include "core/Clock.h"

#include <optional>

namespace zelm::recording {

// Whether an upload in status uploading is stuck: no live task, or its
// attempt has run for longer than `ceiling`.
struct StuckUploadDecider {
    static bool shouldRecover(bool hasLiveTask, std::optional<MonotonicTime> startedAt, MonotonicTime now,
                              Duration ceiling)
    {
        if (!hasLiveTask)
            return true;
        if (!startedAt)
            return false;
        return now - *startedAt > ceiling;
    }
};

// Whether a network outage interrupted the transfer of the audio object:
// the transfer was running, began before the loss was seen, and the outage
// lasted at least `minimumOutage`.
struct OutageResetDecider {
    static bool shouldReset(bool objectUploadInFlight, std::optional<MonotonicTime> putStartedAt,
                            MonotonicTime disconnectedAt, MonotonicTime reconnectedAt, Duration minimumOutage)
    {
        return objectUploadInFlight && putStartedAt && reconnectedAt - disconnectedAt >= minimumOutage &&
               *putStartedAt < disconnectedAt;
    }
};

} // namespace zelm::recording
