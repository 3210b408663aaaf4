/*
 * Runs jobs on a pool owned by the service root and queues each follow-up to the application
 * object's thread.
 */
#include "core/Worker.h"

#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace zelm {

namespace {
struct Pool {
    QThreadPool pool;
    Pool() { pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount())); }
    ~Pool() { pool.waitForDone(); }
};
} // namespace

QThreadPool &workerPool()
{
    return ServiceRoot::current().instance<Pool>([] { return std::make_unique<Pool>(); }).pool;
}

void detail::runOnWorker(std::function<void()> job, std::function<void()> done)
{
    workerPool().start([job = std::move(job), done = std::move(done)]() mutable {
        job();
        // Reached only if the job returns, so a job must catch its own exceptions, as
        // WorkerAwaiter's does.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done), Qt::QueuedConnection);
    });
}

} // namespace zelm
