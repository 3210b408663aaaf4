/*
 * Implements cancellation tokens and the sleep that can be cut short by one. Copies of a token
 * share one State, where callbacks wait until the first cancel() takes them. A suspended sleep can
 * be woken by its timer or by such a callback; both share a state whose resumed flag keeps the
 * coroutine from being resumed twice.
 */
#include "core/Coro.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

namespace zelm {

CancellationToken CancellationToken::create()
{
    CancellationToken token;
    token.m_state = std::make_shared<State>();
    return token;
}

void CancellationToken::cancel() const
{
    if (!m_state)
        return;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(m_state->mutex);
        // Only the first cancel() goes on to the callbacks; a later one returns at once, perhaps
        // while they are still running.
        if (m_state->cancelled.exchange(true))
            return;
        // Taken under the lock but run after it, so a callback can use this token without
        // deadlocking on the mutex.
        callbacks.swap(m_state->callbacks);
    }
    for (auto &[id, fn] : callbacks)
        fn();
}

bool CancellationToken::isCancelled() const { return m_state && m_state->cancelled.load(); }

std::uint64_t CancellationToken::onCancel(std::function<void()> fn) const
{
    if (!m_state)
        return 0;
    {
        std::lock_guard lock(m_state->mutex);
        // Tested under the mutex that cancel() holds while setting the flag, so a callback is
        // either in the map it takes or runs below.
        if (!m_state->cancelled.load()) {
            const auto id = m_state->next++;
            m_state->callbacks.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationToken::removeCallback(std::uint64_t id) const
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    // Has no effect on a callback that cancel() has already taken; that one still runs.
    m_state->callbacks.erase(id);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_state = std::make_shared<State>();
    m_state->handle = handle;
    auto state = m_state;
    auto token = m_token;
    Scheduler *scheduler = m_scheduler;
    state->timer = scheduler->schedule(m_delay, [state, token]() {
        if (state->resumed)
            return;
        state->resumed = true;
        token.removeCallback(state->callback);
        state->handle.resume();
    });
    // Resume through the scheduler rather than inside cancel(), so the caller
    // of cancel() never runs the task's continuation re-entrantly. The
    // scheduler belongs to the main thread: a cancel from a worker hops there.
    auto wake = [state, scheduler]() {
        // A wake queued from another thread may arrive after the timer has already resumed the
        // task.
        if (state->resumed)
            return;
        scheduler->cancel(state->timer);
        state->timer = scheduler->schedule(Duration::zero(), [state]() {
            if (state->resumed)
                return;
            state->resumed = true;
            state->handle.resume();
        });
    };
    state->callback = token.onCancel([wake]() {
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(app, wake, Qt::QueuedConnection);
        else
            wake();
    });
}

} // namespace zelm
