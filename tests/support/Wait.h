#pragma once

// Waiting in tests: for a condition or a signal, never for a fixed time. The
// event loop sleeps until events arrive; the bound only fails a broken test,
// it never decides an outcome.

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QObject>

#include <chrono>
#include <functional>

namespace zelm {
class VirtualScheduler;
}

namespace zelm::test {

inline constexpr std::chrono::milliseconds waitBound{30'000};

// Runs the event loop until `done` holds; false when the cap passed first.
// Deferred deletions wait for drainQueued().
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds cap = waitBound);

// How virtual time goes while pumpUntil() waits.
enum class VirtualTime {
    // Only the timers due now fire (zero-delay work).
    stands,
    // Moves on as far as real time did: for real pages (Chromium) talking to
    // components that pace themselves on virtual timers.
    followsRealTime,
};

// The same, also firing the virtual timers that are due after each batch of
// events.
bool pumpUntil(VirtualScheduler &scheduler, const std::function<bool()> &done,
               std::chrono::milliseconds cap = waitBound, VirtualTime time = VirtualTime::stands);

// Moves virtual time on by `total` in steps of `step`, running the work each
// step queues before the next: for "nothing happens in this time" where no
// later event could show it.
void passVirtualTime(VirtualScheduler &scheduler, std::chrono::milliseconds total,
                     std::chrono::milliseconds step = std::chrono::milliseconds(100));

// Runs what is already queued on this thread (posted events, deferred
// deletions, the virtual timers due now) and what that queues in turn,
// until nothing is left. Waits for nothing that has not happened yet.
void drainQueued(VirtualScheduler *scheduler = nullptr);

// Until every job on the shared worker pool has finished and its hand-back
// to the main thread has run.
bool waitForWorkers(std::chrono::milliseconds bound = waitBound);

const Logger &waitLogger();

// Counts one signal's emissions from its construction on: make it before the
// step that emits, then wait().
class SignalCatcher {
public:
    template <class Sender, class Signal>
    SignalCatcher(const Sender *sender, Signal signal)
    {
        connectGuarded(sender, signal, &m_context, waitLogger(), "caught signal", [this] { ++m_count; });
    }
    SignalCatcher(const SignalCatcher &) = delete;
    SignalCatcher &operator=(const SignalCatcher &) = delete;

    int count() const { return m_count; }
    // Until the signal has come `times` times in all.
    bool wait(int times = 1, std::chrono::milliseconds cap = waitBound)
    {
        return pumpUntil([&] { return m_count >= times; }, cap);
    }

private:
    QObject m_context;
    int m_count = 0;
};

} // namespace zelm::test
