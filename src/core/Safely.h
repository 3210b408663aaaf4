#pragma once

#include "core/Coro.h"
#include "core/Logger.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <utility>

namespace zelm {

// Logs an exception that reached a place where Qt calls our code. Cancelled
// is the normal end of a task whose owner went away and is not logged.
void logEscapedException(const Logger &logger, const char *where, std::exception_ptr error) noexcept;

// Runs `fn` where Qt calls our code (a slot, a lambda connected to a signal,
// a subscriber callback): no exception unwinds into Qt's event loop.
template <class F>
void callSafely(const Logger &logger, const char *where, F &&fn) noexcept
{
    try {
        std::forward<F>(fn)();
    } catch (...) {
        logEscapedException(logger, where, std::current_exception());
    }
}

namespace detail {
QCoro::Task<void> runDetached(QCoro::Task<void> task, const Logger *logger, const char *where);
}

// Starts a fire-and-forget task. A task that fails leaves a log line with
// `where`; one that ends with Cancelled leaves nothing. `logger` and `where`
// must outlive the task (a file's static logger and a literal do).
inline void detach(QCoro::Task<void> &&task, const Logger &logger, const char *where)
{
    detail::runDetached(std::move(task), &logger, where);
}

} // namespace zelm
