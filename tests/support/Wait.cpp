/*
 * Waits by turning this thread's event loop and, when given a scheduler, firing its virtual timers
 * in between. Both pumpUntil() forms share spinUntil(), which sleeps between events;
 * passVirtualTime() relies on drainQueued(), which does not sleep. waitForWorkers() blocks on the
 * pool first and then delivers what was posted to this thread.
 */
#include "Wait.h"

#include "VirtualScheduler.h"
#include "core/Worker.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace zelm::test {

namespace {
const Logger logger("test-wait");

// Wakes the sleeping loop now and then, for conditions another thread
// changes without posting an event.
constexpr std::chrono::milliseconds recheck{20};

bool spinUntil(VirtualScheduler *scheduler, const std::function<bool()> &done, std::chrono::milliseconds cap,
               VirtualTime time)
{
    QElapsedTimer real;
    real.start();
    const auto moveOn = [&] {
        if (!scheduler)
            return;
        // restart() returns the time since the last call and starts over, so real time is passed
        // on once: turns ending at 20 and 35 ms advance by 20 and 15.
        if (time == VirtualTime::followsRealTime)
            scheduler->advance(std::chrono::milliseconds(real.restart()));
        else
            scheduler->runDue();
    };
    moveOn();
    if (done())
        return true;
    const QDeadlineTimer deadline(cap);
    QTimer wake;
    wake.setInterval(recheck);
    wake.start();
    for (;;) {
        // Sleeps until an event comes; the wake timer bounds that to about 20 ms, so done() and
        // the deadline are still checked when nothing else happens.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        moveOn();
        if (done())
            return true;
        // Comes after done(), so a condition met on the last turn still counts.
        if (deadline.hasExpired())
            return false;
    }
}
} // namespace

const Logger &waitLogger() { return logger; }

bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds cap)
{
    return spinUntil(nullptr, done, cap, VirtualTime::stands);
}

bool pumpUntil(VirtualScheduler &scheduler, const std::function<bool()> &done, std::chrono::milliseconds cap,
               VirtualTime time)
{
    return spinUntil(&scheduler, done, cap, time);
}

void passVirtualTime(VirtualScheduler &scheduler, std::chrono::milliseconds total, std::chrono::milliseconds step)
{
    drainQueued(&scheduler);
    for (auto passed = std::chrono::milliseconds(0); passed < total; passed += step) {
        // The last step is cut to fit: 250 ms in steps of 100 go as 100, 100 and 50.
        scheduler.advance(std::min(step, total - passed));
        drainQueued(&scheduler);
    }
}

void drainQueued(VirtualScheduler *scheduler)
{
    QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
    // The cap only stops a loop that keeps re-posting itself.
    for (int turn = 0; turn < 10'000; ++turn) {
        bool ran = dispatcher && dispatcher->processEvents(QEventLoop::AllEvents);
        // Sent explicitly, since processEvents() alone can leave deferred deletions queued.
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
