#include "Wait.h"

#include "VirtualScheduler.h"
#include "core/Worker.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>

namespace zelm::test {

namespace {
const Logger logger("test-wait");

// Wakes the sleeping loop now and then, for conditions another thread
// changes without posting an event.
constexpr std::chrono::milliseconds recheck{20};

bool spinUntil(VirtualScheduler *scheduler, const std::function<bool()> &done, std::chrono::milliseconds bound)
{
    if (scheduler)
        scheduler->runDue();
    if (done())
        return true;
    const QDeadlineTimer deadline(bound);
    QTimer wake;
    wake.setInterval(recheck);
    wake.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (scheduler)
            scheduler->runDue();
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
    }
}
} // namespace

const Logger &waitLogger() { return logger; }

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds bound)
{
    return spinUntil(nullptr, done, bound);
}

bool waitUntil(VirtualScheduler &scheduler, const std::function<bool()> &done, std::chrono::milliseconds bound)
{
    return spinUntil(&scheduler, done, bound);
}

void drainQueued(VirtualScheduler *scheduler)
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    // The cap only stops a loop that keeps re-posting itself.
    for (int turn = 0; turn < 10'000; ++turn) {
        bool ran = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (scheduler && scheduler->hasDue()) {
            scheduler->runDue();
            ran = true;
        }
        if (!ran)
            return;
    }
}

bool waitForWorkers(std::chrono::milliseconds bound)
{
    if (!workerPool().waitForDone(int(bound.count())))
        return false;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

} // namespace zelm::test
