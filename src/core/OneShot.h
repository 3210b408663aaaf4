#pragma once

#include "core/Clock.h"
#include "core/GuardedConnection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelm {

namespace detail {
const Logger &oneShotLogger();
} // namespace detail

// A value (or an error) settled once and awaited by any number of
// coroutines on the main thread. The first settle wins; later ones change
// nothing and answer false.
//
// Resume rule: a waiter always resumes from the main thread's event loop (a
// queued call), or on the next turn of the scheduler it was given, never
// inside set()/fail(), so the settling code (a signal handler, a timer, a
// destructor) is never re-entered by the coroutine it wakes. A waiter whose
// coroutine is destroyed before its turn is skipped. An await of an already
// settled value does not suspend.
template <class T>
class OneShot {
    struct Waiter {
        std::coroutine_handle<> handle;
        bool gone = false;
    };
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool settled = false;
        std::vector<std::shared_ptr<Waiter>> waiters;
        Scheduler *resumeOn = nullptr;
    };

public:
    OneShot() : m_state(std::make_shared<State>()) {}
    // Waiters resume as a zero-delay timer of `resumeOn`, which must outlive
    // the last settle (a virtual clock's test turns them with its time).
    explicit OneShot(Scheduler &resumeOn) : m_state(std::make_shared<State>()) { m_state->resumeOn = &resumeOn; }

    bool isSettled() const { return m_state->settled; }
    // The value once set (none before, and none after fail()).
    const std::optional<T> &value() const { return m_state->value; }

    bool set(T value) const
    {
        if (m_state->settled)
            return false;
        m_state->value.emplace(std::move(value));
        settle();
        return true;
    }

    bool fail(std::exception_ptr error) const
    {
        if (m_state->settled)
            return false;
        m_state->error = std::move(error);
        settle();
        return true;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        // QCoro takes awaiters by value: a copy is a fresh, unsuspended await.
        Awaiter(const Awaiter &other) : m_state(other.m_state) {}
        Awaiter &operator=(const Awaiter &) = delete;
        ~Awaiter()
        {
            // Destroyed with a suspended coroutine: its queued resume is void.
            if (m_waiter)
                m_waiter->gone = true;
        }

        bool await_ready() const noexcept { return m_state->settled; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_waiter = std::make_shared<Waiter>(Waiter{handle});
            m_state->waiters.push_back(m_waiter);
        }
        T await_resume()
        {
            m_waiter.reset();
            if (m_state->error)
                std::rethrow_exception(m_state->error);
            if constexpr (std::is_copy_constructible_v<T>)
                return *m_state->value;
            else
                return std::move(*m_state->value);
        }

    private:
        std::shared_ptr<State> m_state;
        std::shared_ptr<Waiter> m_waiter;
    };

    // Keep the awaiter in a named local (GCC 12 destroys a temporary
    // awaiter twice): `auto wait = shot.wait(); co_await wait;`
    Awaiter wait() const { return Awaiter(m_state); }

private:
    void settle() const
    {
        m_state->settled = true;
        for (auto &waiter : std::exchange(m_state->waiters, {})) {
            auto resume = guarded(detail::oneShotLogger(), "OneShot.resume", [waiter = std::move(waiter)] {
                if (!waiter->gone)
                    waiter->handle.resume();
            });
            if (m_state->resumeOn)
                m_state->resumeOn->schedule(Duration::zero(), std::move(resume));
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(resume), Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> m_state;
};

// For a bare "it happened".
struct Done {};

} // namespace zelm
