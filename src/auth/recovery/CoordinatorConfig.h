#pragma once

namespace zelm::auth {

// The connection coordinator's timings, in seconds. The app uses the
// defaults.
struct CoordinatorConfig {
    // Shortest background period after which becoming active recovers.
    double backgroundRefreshThreshold = 240;
    // Shortest interval between the start of one recovery and a voluntary
    // (foreground or wake) one.
    double dedupeWindow = 30;
    // Base delay of the back-off.
    double stallThreshold = 45;
    // Upper bound of the back-off.
    double maxBackoff = 600;

    bool operator==(const CoordinatorConfig &) const = default;
};

} // namespace zelm::auth
