#pragma once

namespace zelm::tabhost {

// Seconds a desktop document has spent recovering in front of the user.
// Time out of sight resets the count; one step counts at most a second, so a
// stalled tick (sleep, a blocked main thread) cannot jump to failure.
struct DesktopRecoveryBudget {
    static constexpr double maxStepSeconds = 1.0;
    static constexpr double progressAfterSeconds = 3.0;
    static constexpr double failedAfterSeconds = 30.0;

    double foregroundSeconds = 0;

    void advance(double seconds, bool visibleAndActive);
    bool showsProgress() const { return foregroundSeconds >= progressAfterSeconds; }
    bool failed() const { return foregroundSeconds >= failedAfterSeconds; }
};

} // namespace zelm::tabhost
