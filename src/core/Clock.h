#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zelm {

using Duration = std::chrono::nanoseconds;
using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Every delay, timeout and "now" in the application goes through this, so
// tests can run timers in virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic: for durations and deadlines.
    virtual MonotonicTime now() const = 0;
    // Wall clock: only where a date is stored or sent.
    virtual WallTime wallNow() const = 0;
};

using TimerId = std::uint64_t;

class Scheduler : public Clock {
public:
    // Runs `fn` once, on the scheduler's thread, no earlier than `delay` from
    // now. Timers due at the same time fire in the order they were scheduled.
    virtual TimerId schedule(Duration delay, std::function<void()> fn) = 0;
    // Cancelling an unknown or already fired timer does nothing.
    virtual void cancel(TimerId id) = 0;

    // The process-wide real scheduler (Qt timers on the main thread).
    static Scheduler &system();
};

// Cancels its timer when it goes out of scope or is re-armed.
class ScopedTimer {
public:
    explicit ScopedTimer(Scheduler &scheduler) : m_scheduler(&scheduler) {}
    ScopedTimer(const ScopedTimer &) = delete;
    ScopedTimer &operator=(const ScopedTimer &) = delete;
    ~ScopedTimer() { stop(); }

    void start(Duration delay, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_id != 0; }

private:
    Scheduler *m_scheduler;
    TimerId m_id = 0;
};

} // namespace zelm
