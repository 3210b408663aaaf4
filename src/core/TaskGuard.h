#pragma once

#include "core/Coro.h"

namespace zelm {

// Owned by an object that starts coroutines on its own members. QCoro keeps
// a discarded task running, so a task may resume after its owner is gone:
// each task takes a `TaskLife` when it starts and checks it after every
// co_await. Destroying the guard (with its owner) cancels the token, so a
// sleeping task wakes, and a resumed task ends quietly without touching
// `this`.
class TaskLife {
public:
    explicit TaskLife(CancellationToken token) : m_token(std::move(token)) {}

    bool alive() const { return !m_token.isCancelled(); }
    explicit operator bool() const { return alive(); }
    // Throws Cancelled once the owner is gone; `detach` and the task
    // wrappers end such a task without a log line.
    void check() const { m_token.throwIfCancelled(); }
    // For awaits that take a token (sleep, the readers' worker hop).
    const CancellationToken &token() const { return m_token; }

private:
    CancellationToken m_token;
};

class TaskGuard {
public:
    TaskGuard() : m_token(CancellationToken::create()) {}
    TaskGuard(const TaskGuard &) = delete;
    TaskGuard &operator=(const TaskGuard &) = delete;
    ~TaskGuard() { m_token.cancel(); }

    // Taken by value at the start of a member coroutine, before its first
    // co_await; it stays valid after the guard is destroyed.
    TaskLife life() const { return TaskLife(m_token); }
    const CancellationToken &token() const { return m_token; }

    // Ends every task started so far and gives later tasks a fresh token
    // (for owners that outlive a session, such as a client that signs out).
    void cancelAll()
    {
        auto old = m_token;
        m_token = CancellationToken::create();
        old.cancel();
    }

private:
    CancellationToken m_token;
};

} // namespace zelm
