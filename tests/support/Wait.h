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

// Runs the event loop until `done` holds; false when the bound passed
// first. Deferred deletions wait for drainQueued().
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = waitBound);

// The same, also firing the virtual timers that are due (zero-delay work)
// after each batch of events. Virtual time does not move.
bool waitUntil(VirtualScheduler &scheduler, const std::function<bool()> &done,
               std::chrono::milliseconds bound = waitBound);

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
    bool wait(int times = 1, std::chrono::milliseconds bound = waitBound)
    {
        return waitUntil([&] { return m_count >= times; }, bound);
    }

private:
    QObject m_context;
    int m_count = 0;
};

} // namespace zelm::test
