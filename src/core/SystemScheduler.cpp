/*
 * Runs callbacks on single-shot Qt timers, tracked by id until they fire or are cancelled. Firing
 * and cancelling both remove the entry from the map, so an id works once and a late cancel does
 * nothing. ScopedTimer builds on this by holding at most one pending id.
 */
#include "core/SystemScheduler.h"

#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QTimer>

namespace zelm {

namespace {
const Logger logger("SystemScheduler");
}

SystemScheduler::SystemScheduler(QObject *parent) : QObject(parent) {}

SystemScheduler::~SystemScheduler()
{
    for (auto &[id, timer] : m_timers)
        delete timer;
}

MonotonicTime SystemScheduler::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemScheduler::wallNow() const { return std::chrono::system_clock::now(); }

TimerId SystemScheduler::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up so a callback isn't asked to run early: 1.2 ms becomes 2 ms, and a negative delay
    // becomes 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay < Duration::zero() ? Duration::zero() : delay);
    timer->setInterval(ms);
    connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(fn)]() {
        auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        // The timer is still emitting its signal, and its connection holds `fn`, so it can't be
        // deleted on the spot. Erasing the entry before the callback makes cancelling this id from
        // inside it harmless.
        it->second->deleteLater();
        m_timers.erase(it);
        callSafely(logger, "scheduled callback", fn);
    });
    m_timers.emplace(id, timer);
    timer->start();
    return id;
}

void SystemScheduler::cancel(TimerId id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    m_timers.erase(it);
}

Scheduler &Scheduler::system()
{
    return ServiceRoot::current().instance<SystemScheduler>([] { return std::make_unique<SystemScheduler>(); });
}

void ScopedTimer::start(Duration delay, std::function<void()> fn)
{
    stop();
    m_id = m_scheduler->schedule(delay, [this, fn = std::move(fn)]() {
        // Cleared before the call, since `fn` may call start() again; clearing afterwards would
        // wipe the new timer's id.
        m_id = 0;
        fn();
    });
}

void ScopedTimer::stop()
{
    if (m_id != 0) {
        m_scheduler->cancel(m_id);
        m_id = 0;
    }
}

} // namespace zelm

#include "moc_SystemScheduler.cpp"
