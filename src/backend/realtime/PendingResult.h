/*
 * Passes one value or exception from the code that settles it to the coroutine that awaits it.
 * Copies of a PendingResult and its Awaiter share one State, so the settling side and the waiting
 * side may go away in either order. Awaiting a settled result does not suspend.
 */
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zelm::realtime {

// A one-shot result that one coroutine awaits and the client settles later.
// Settling resumes the waiting coroutine right away, on the settling thread.
template <class T>
class PendingResult {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

public:
    PendingResult() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }

    void resolve(T value)
    {
        // The first settlement wins; later ones are ignored.
        if (m_state->done)
            return;
        m_state->value.emplace(std::move(value));
        finish();
    }

    void reject(std::exception_ptr error)
    {
        if (m_state->done)
            return;
        m_state->error = std::move(error);
        finish();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            // Moves the value out, so a result is good for one await only.
            return std::move(*state->value);
        }
    };
    Awaiter operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    void finish()
    {
        m_state->done = true;
        // Taken out before resuming, because the resumed coroutine may destroy this object; no
        // member is touched afterwards.
        auto waiter = std::exchange(m_state->waiter, {});
        if (waiter)
            waiter.resume();
    }

    std::shared_ptr<State> m_state;
};

} // namespace zelm::realtime
