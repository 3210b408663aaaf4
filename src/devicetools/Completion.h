#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::devicetools {

// A value set once, awaited by any number of main-thread coroutines; the
// first set wins, later ones are ignored. Waiters resume inside set().
template <class T>
class OnceValue {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    bool isSet() const { return m_state->value.has_value(); }

    bool set(T value) const
    {
        if (m_state->value)
            return false;
        m_state->value = std::move(value);
        auto waiters = std::exchange(m_state->waiters, {});
        for (auto handle : waiters)
            handle.resume();
        return true;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { m_state->waiters.push_back(handle); }
        T await_resume() const { return *m_state->value; }

    private:
        std::shared_ptr<State> m_state;
    };

    // Keep the awaiter in a named local before co_await.
    Awaiter wait() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace zelm::devicetools
