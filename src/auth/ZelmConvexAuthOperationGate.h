#pragma once

#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "core/TurnGate.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace zelm::auth {

// The result of an operation that may be skipped: empty when it did not run.
// A void operation that ran gives std::monostate.
template <class T>
using OptionalResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

// One first-come-first-served gate per backend client: every operation that
// changes what the client is authenticated as takes a turn here. Each
// operation gets its own cancellation token; the turn passes, once the
// operation has ended, straight to the oldest waiter. Main thread; its state
// only changes between awaits.
class ZelmConvexAuthOperationGate {
public:
    template <class T>
    using Operation = std::function<QCoro::Task<T>(CancellationToken)>;
    using BeforeWaiting = std::function<QCoro::Task<void>()>;

    ZelmConvexAuthOperationGate();
    ZelmConvexAuthOperationGate(const ZelmConvexAuthOperationGate &) = delete;
    ZelmConvexAuthOperationGate &operator=(const ZelmConvexAuthOperationGate &) = delete;
    ~ZelmConvexAuthOperationGate();

    // Awaits `beforeWaiting`, then a turn, then runs `operation`. A later
    // replacing request cancels it when `cancellableByReplacement`;
    // cancelling `callerCancel` cancels it too, and the caller still waits
    // for it to end. The operation's failure is rethrown after the turn is
    // released. Throws Cancelled when the gate goes away before the turn.
    template <class T>
    QCoro::Task<T> run(bool cancellableByReplacement, BeforeWaiting beforeWaiting, Operation<T> operation,
                       CancellationToken callerCancel = {})
    {
        const auto life = m_guard.life();
        if (beforeWaiting) {
            co_await beforeWaiting();
            life.check();
        }
        TurnGate::Turn turn = co_await m_turns.waitForTurn();
        life.check();
        if constexpr (std::is_void_v<T>) {
            co_await execute<void>(std::move(turn), cancellableByReplacement, std::move(operation),
                                   std::move(callerCancel));
        } else {
            T result = co_await execute<T>(std::move(turn), cancellableByReplacement, std::move(operation),
                                           std::move(callerCancel));
            co_return result;
        }
    }

    // A replacing request (an interactive sign-in): cancels the operation
    // that holds the turn when `cancelActiveCancellableOperation` and that
    // operation is cancellable, and makes every older replacing request
    // still queued give up. Empty when a newer replacing request came
    // before this one's turn; it then passes the turn on at once.
    template <class T>
    QCoro::Task<OptionalResult<T>> runReplacingQueued(bool cancelActiveCancellableOperation,
                                                      BeforeWaiting beforeWaiting, Operation<T> operation,
                                                      CancellationToken callerCancel = {})
    {
        const auto life = m_guard.life();
        const std::uint64_t request = ++m_latestReplacingRequestID;
        if (cancelActiveCancellableOperation && m_cancelActiveCancellableOperation) {
            // A copy: cancelling may end the operation, which clears the field.
            const CancellationToken active = *m_cancelActiveCancellableOperation;
            active.cancel();
        }
        if (beforeWaiting) {
            co_await beforeWaiting();
            life.check();
        }
        TurnGate::Turn turn = co_await m_turns.waitForTurn();
        life.check();
        if (request != m_latestReplacingRequestID) {
            turn.release();
            co_return OptionalResult<T>();
        }
        if constexpr (std::is_void_v<T>) {
            co_await execute<void>(std::move(turn), false, std::move(operation), std::move(callerCancel));
            co_return OptionalResult<T>(std::monostate());
        } else {
            T result = co_await execute<T>(std::move(turn), false, std::move(operation), std::move(callerCancel));
            co_return OptionalResult<T>(std::move(result));
        }
    }

    // For tests and diagnostics.
    bool isRunning() const { return m_turns.isRunning(); }
    std::size_t waiterCount() const { return m_turns.waiterCount(); }
    bool hasCancellableOperation() const { return m_cancelActiveCancellableOperation.has_value(); }

private:
    // The caller holds `turn`; it is released once, after the operation ended.
    template <class T>
    QCoro::Task<T> execute(TurnGate::Turn turn, bool cancellableByReplacement, Operation<T> operation,
                           CancellationToken callerCancel)
    {
        const auto life = m_guard.life();
        const CancellationToken own = CancellationToken::create();
        if (cancellableByReplacement)
            m_cancelActiveCancellableOperation = own;
        CancelLink byCaller(callerCancel, own);
        // A gate that goes away ends what it runs.
        CancelLink byGate(life.token(), own);

        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
        std::exception_ptr error;
        try {
            QCoro::Task<T> task = operation(own);
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                value.emplace();
            } else {
                T result = co_await std::move(task);
                value.emplace(std::move(result));
            }
        } catch (...) {
            error = std::current_exception();
        }
        byCaller.unlink();
        byGate.unlink();
        if (life)
            m_cancelActiveCancellableOperation.reset();
        turn.release();
        if (error)
            std::rethrow_exception(error);
        if constexpr (!std::is_void_v<T>)
            co_return std::move(*value);
    }

    TurnGate m_turns;
    std::uint64_t m_latestReplacingRequestID = 0;
    // The own token of the operation holding the turn, when it was started
    // as cancellable by replacement.
    std::optional<CancellationToken> m_cancelActiveCancellableOperation;
    // Last, so it goes first: a resumed task finds it cancelled.
    TaskGuard m_guard;
};

} // namespace zelm::auth
