/*
 * Brings an awaiting coroutine to the application's thread by queuing its resume there, and skips
 * the suspend when no hop is needed.
 */
#include "core/MainThreadHop.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zelm {

namespace {
const Logger logger("coro");
} // namespace

bool MainThreadHop::await_ready() const noexcept
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void MainThreadHop::await_suspend(std::coroutine_handle<> handle) const
{
    // Runs only after await_ready answered false, which it does only when an application object
    // exists.
    QMetaObject::invokeMethod(QCoreApplication::instance(),
                              guarded(logger, "MainThreadHop::resume", [handle] { handle.resume(); }),
                              Qt::QueuedConnection);
}

} // namespace zelm
