#pragma once

#include <optional>

namespace zelm {

// What the status item's button shows: the recording time and the badge dot.
struct TrayButtonState {
    // Whole seconds of the running or paused recording; none when idle.
    std::optional<int> recordingSeconds;
    // The notification badge count is above zero.
    bool hasBadge = false;

    friend bool operator==(const TrayButtonState &, const TrayButtonState &) = default;
};

} // namespace zelm
