#pragma once

#include <functional>

namespace zelm {

// Whether the desktop asks applications to reduce motion (animations off).
class ReduceMotionSource {
public:
    // Called with each reading, later again on every change; false when the
    // desktop says nothing (no portal, no bus, no such setting).
    using Callback = std::function<void(bool reduceMotion)>;

    virtual ~ReduceMotionSource() = default;
    // Starts reading; answers arrive asynchronously on the calling thread.
    virtual void start(Callback onReading) = 0;
};

} // namespace zelm
