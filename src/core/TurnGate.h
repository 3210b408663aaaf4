#pragma once

#include "core/Coro.h"

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace zelm {

// First come, first served turns for coroutines on the main thread. A
// finishing turn passes straight to the oldest waiter, so no new arrival
// can slip in between. Destroying the gate ends its waiters with Cancelled.
class TurnGate {
    struct Waiter {
        std::coroutine_handle<> handle;
        bool granted = false;
    };
    struct State {
        bool running = false;
        bool closed = false;
        std::deque<std::shared_ptr<Waiter>> waiters;
    };

public:
    // Holds the turn until it is released or destroyed; releases once.
    class Turn {
    public:
        Turn() = default;
        explicit Turn(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Turn(Turn &&other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
        Turn &operator=(Turn &&other) noexcept
        {
            if (this != &other) {
                release();
                m_state = std::exchange(other.m_state, nullptr);
            }
            return *this;
        }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn() { release(); }

        void release()
        {
            if (auto state = std::exchange(m_state, nullptr))
                TurnGate::finish(*state);
        }
        bool held() const { return m_state != nullptr; }

    private:
        std::shared_ptr<State> m_state;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready()
        {
            if (m_state->closed)
                return true;
            if (!m_state->running) {
                m_state->running = true;
                m_immediate = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_waiter = std::make_shared<Waiter>();
            m_waiter->handle = handle;
            m_state->waiters.push_back(m_waiter);
        }
        Turn await_resume()
        {
            if (m_immediate || (m_waiter && m_waiter->granted))
                return Turn(m_state);
            throw Cancelled();
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Waiter> m_waiter;
        bool m_immediate = false;
    };

    TurnGate() : m_state(std::make_shared<State>()) {}
    TurnGate(const TurnGate &) = delete;
    TurnGate &operator=(const TurnGate &) = delete;
    ~TurnGate();

    // co_await gate.waitForTurn() gives a Turn.
    Awaiter waitForTurn() { return Awaiter(m_state); }
    bool isRunning() const { return m_state->running; }
    std::size_t waiterCount() const { return m_state->waiters.size(); }

private:
    static void finish(State &state);

    std::shared_ptr<State> m_state;
};

} // namespace zelm
