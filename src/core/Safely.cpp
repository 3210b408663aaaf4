/*
 * Turns exceptions that reach a boundary into log lines, both for plain callbacks and for detached
 * tasks, whose wrapper coroutine catches what the task throws.
 */
#include "core/Safely.h"

#include <QString>

namespace zelm {

void logEscapedException(const Logger &logger, const char *where, std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
    } catch (const std::exception &e) {
        // Building or writing the line can throw too; leaving this noexcept function that way
        // would terminate the process.
        try {
            logger.error(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(where), QString::fromUtf8(e.what())));
        } catch (...) {
        }
    } catch (...) {
        try {
            logger.error(QStringLiteral("%1 failed with an unknown exception").arg(QString::fromUtf8(where)));
        } catch (...) {
        }
    }
}

namespace detail {

// The task is taken by value so that this coroutine's frame owns it while it is suspended.
QCoro::Task<void> runDetached(QCoro::Task<void> task, const Logger *logger, const char *where)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logEscapedException(*logger, where, std::current_exception());
    }
}

} // namespace detail

} // namespace zelm
