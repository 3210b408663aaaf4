#pragma once

#include "platform/portal/ReduceMotionSource.h"

namespace zelm::test {

// The desktop's reduce-motion setting, switched by the test: it reads "on"
// at first, and `tell` (filled at start) says anything else later.
class SwitchedReduceMotion final : public ReduceMotionSource {
public:
    explicit SwitchedReduceMotion(Callback &tell) : m_tell(tell) {}
    void start(Callback onReading) override
    {
        m_tell = onReading;
        onReading(true);
    }

private:
    Callback &m_tell;
};

} // namespace zelm::test
