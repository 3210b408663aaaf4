#pragma once

#include "core/Clock.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace zelm {

// Thrown at a cancellation point of a cancelled task.
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// Shared by the party that cancels and the task that checks. A
// default-constructed token is never cancelled. Safe to share across
// threads: cancel() may come from any thread, and callbacks run on the
// cancelling thread, outside the token's lock.
class CancellationToken {
public:
    CancellationToken() = default;
    static CancellationToken create();

    void cancel() const;
    bool isCancelled() const;
    // The check a task makes after each await.
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw Cancelled();
    }
    explicit operator bool() const { return static_cast<bool>(m_state); }

    // Runs `fn` once on cancel (at once if already cancelled). Returns an id
    // for removeCallback; 0 when the token can never be cancelled.
    std::uint64_t onCancel(std::function<void()> fn) const;
    void removeCallback(std::uint64_t id) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::atomic<bool> cancelled{false};
        std::uint64_t next = 1;
        // Plain state, not hooks: what onCancel registered (optional: none).
        std::map<std::uint64_t, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

// Cancels `target` when `source` is cancelled, for as long as it lives.
class CancelLink {
public:
    CancelLink(CancellationToken source, CancellationToken target) : m_source(std::move(source))
    {
        m_id = m_source.onCancel([target = std::move(target)] { target.cancel(); });
    }
    CancelLink(const CancelLink &) = delete;
    CancelLink &operator=(const CancelLink &) = delete;
    ~CancelLink() { unlink(); }
    void unlink()
    {
        if (m_id != 0)
            m_source.removeCallback(std::exchange(m_id, 0));
    }

private:
    CancellationToken m_source;
    std::uint64_t m_id = 0;
};

// A token cancelled when either of two others is: the caller's and the
// owner's, so work in flight ends when either goes away.
class LinkedCancellation {
public:
    LinkedCancellation(const CancellationToken &a, const CancellationToken &b)
        : m_token(CancellationToken::create()), m_byA(a, m_token), m_byB(b, m_token)
    {
    }
    const CancellationToken &token() const { return m_token; }

private:
    CancellationToken m_token;
    CancelLink m_byA;
    CancelLink m_byB;
};

// Awaitable that resumes after `delay` on the scheduler, or early when the
// token is cancelled, in which case the await throws Cancelled.
class SleepAwaiter {
public:
    SleepAwaiter(Scheduler &scheduler, Duration delay, CancellationToken token)
        : m_scheduler(&scheduler), m_delay(delay), m_token(std::move(token))
    {
    }
    bool await_ready() const { return m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const { m_token.throwIfCancelled(); }

private:
    struct State {
        std::coroutine_handle<> handle;
        TimerId timer = 0;
        std::uint64_t callback = 0;
        bool resumed = false;
    };
    Scheduler *m_scheduler;
    Duration m_delay;
    CancellationToken m_token;
    std::shared_ptr<State> m_state;
};

inline SleepAwaiter sleep(Scheduler &scheduler, Duration delay, CancellationToken token = {})
{
    return SleepAwaiter(scheduler, delay, std::move(token));
}

// Awaits the next zero-delay turn of the scheduler.
inline SleepAwaiter yieldTo(Scheduler &scheduler, CancellationToken token = {})
{
    return SleepAwaiter(scheduler, Duration::zero(), std::move(token));
}

} // namespace zelm
