#pragma once

#include "core/Clock.h"

// Each reading moves time on by `step`: a start-up wait runs out after a few
// short polls instead of the whole timeout.
class SteppingClock final : public zelm::Clock {
public:
    explicit SteppingClock(zelm::Duration step) : m_step(step) {}
    zelm::MonotonicTime now() const override
    {
        m_now += m_step;
        return m_now;
    }
    zelm::WallTime wallNow() const override { return {}; }
    int readings() const { return int((m_now - zelm::MonotonicTime{}) / m_step); }

private:
    zelm::Duration m_step;
    mutable zelm::MonotonicTime m_now{};
};
