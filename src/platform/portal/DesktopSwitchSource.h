#pragma once

#include <functional>

namespace zelm {

// A yes/no wish of the desktop (reduce motion, higher contrast), as the
// platform reports it.
class DesktopSwitchSource {
public:
    // Called with each reading, later again on every change; false when the
    // desktop says nothing (no portal, no bus, no such setting).
    using Callback = std::function<void(bool on)>;

    virtual ~DesktopSwitchSource() = default;
    // Starts reading; answers arrive asynchronously on the calling thread.
    virtual void start(Callback onReading) = 0;
};

} // namespace zelm
