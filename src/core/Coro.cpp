#include "core/Coro.h"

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
    if (!m_state || m_state->cancelled)
        return;
    m_state->cancelled = true;
    auto callbacks = std::move(m_state->callbacks);
    m_state->callbacks.clear();
    for (auto &[id, fn] : callbacks)
        fn();
}

bool CancellationToken::isCancelled() const { return m_state && m_state->cancelled; }

std::uint64_t CancellationToken::onCancel(std::function<void()> fn) const
{
    if (!m_state)
        return 0;
    if (m_state->cancelled) {
        fn();
        return 0;
    }
    const auto id = m_state->next++;
    m_state->callbacks.emplace(id, std::move(fn));
    return id;
}

void CancellationToken::removeCallback(std::uint64_t id) const
{
    if (m_state)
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
    // of cancel() never runs the task's continuation re-entrantly.
    state->callback = token.onCancel([state, scheduler]() {
        if (state->resumed)
            return;
        scheduler->cancel(state->timer);
        state->timer = scheduler->schedule(Duration::zero(), [state]() {
            if (state->resumed)
                return;
            state->resumed = true;
            state->handle.resume();
        });
    });
}

} // namespace zelm
