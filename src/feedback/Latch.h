#pragma once

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelm::feedback {

// The logger of the feedback window's latches.
inline const Logger latchLogger("feedback");

// A value set once and awaited by any number of main-thread coroutines. The
// waiters resume from the event loop, never inside set(), so the setter's
// caller (a subscription callback, a timer) is not re-entered.
template <class T>
class Latch {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Latch() : m_state(std::make_shared<State>()) {}

    bool isSet() const { return m_state->value.has_value(); }
    const std::optional<T> &value() const { return m_state->value; }

    // Later calls change nothing.
    void set(T value) const
    {
        if (m_state->value)
            return;
        m_state->value.emplace(std::move(value));
        for (auto handle : std::exchange(m_state->waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      guarded(latchLogger, "Latch::set", [handle] { handle.resume(); }),
                                      Qt::QueuedConnection);
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const { return m_state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { m_state->waiters.push_back(handle); }
        T await_resume() const { return *m_state->value; }

    private:
        std::shared_ptr<State> m_state;
    };
    // `auto wait = latch.wait(); co_await wait;`
    Awaiter wait() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state;
};

} // namespace zelm::feedback
