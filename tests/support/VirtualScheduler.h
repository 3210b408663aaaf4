#pragma once

#include "core/Clock.h"

#include <map>
#include <utility>

namespace zelm {

// Time stands still until a test advances it; due timers then fire in order
// of their due time (ties in scheduling order), each seeing `now()` equal to
// its own due time. Timers scheduled while advancing fire in the same call if
// they fall due within it.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(WallTime wallStart = WallTime(std::chrono::seconds(1'767'225'600)));

    MonotonicTime now() const override { return m_now; }
    WallTime wallNow() const override;
    TimerId schedule(Duration delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves time forward by `by`, firing everything due on the way.
    void advance(Duration by);
    // Fires timers due now (zero-delay work) without moving time.
    void runDue() { advance(Duration::zero()); }
    // Advances to the next due timer and fires it; false when none is pending.
    bool runNext();
    std::size_t pendingCount() const { return m_queue.size(); }
    // True when a timer is due now (runDue() would fire it).
    bool hasDue() const { return !m_queue.empty() && m_queue.begin()->first.first <= m_now; }
    // Sets the wall clock back or forward by `shift` (NTP, the user) while
    // monotonic time runs on.
    void setWallShift(Duration shift) { m_wallShift = shift; }

private:
    using Key = std::pair<MonotonicTime, TimerId>;
    MonotonicTime m_start;
    MonotonicTime m_now;
    WallTime m_wallStart;
    Duration m_wallShift{0};
    TimerId m_next = 1;
    std::map<Key, std::function<void()>> m_queue;
    std::map<TimerId, MonotonicTime> m_due;
};

} // namespace zelm
