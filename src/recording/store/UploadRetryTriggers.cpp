/*
 * Calls the owner's retryAll from two sources: a timer that arms itself again at each tick, and a
 * coroutine started at each connectivity change. m_timer is zero exactly when no tick is
 * scheduled, which is how setRetryWanted() avoids a second timer. m_disconnectedAt holds the start
 * of the current outage and is emptied when the connection returns.
 */
#include "recording/store/UploadRetryTriggers.h"

#include "auth/recovery/NetworkMonitor.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::recording {

namespace {

const Logger logger("recording");

} // namespace

UploadRetryTriggers::UploadRetryTriggers(Scheduler &scheduler, auth::NetworkMonitor *network, Duration retryInterval,
                                         Duration restartDelay, Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_network(network)
    , m_retryInterval(retryInterval)
    , m_restartDelay(restartDelay)
    , m_callbacks(std::move(callbacks))
{
}

UploadRetryTriggers::~UploadRetryTriggers()
{
    // The scheduled callback captures `this`, so it must not outlive the object.
    if (m_timer != 0)
        m_scheduler.cancel(m_timer);
}

void UploadRetryTriggers::start()
{
    if (m_network) {
        connectGuarded(m_network, &auth::NetworkMonitor::isConnectedChanged, this, logger,
                       "UploadRetryTriggers::connectivityChanged",
                       [this] { detach(connectivityChanged(), logger, "connectivity change"); });
    }
    m_started = true;
    // A wish stated before start() was only stored; it takes effect here.
    if (m_retryWanted)
        armTimer();
}

void UploadRetryTriggers::setRetryWanted(bool wanted)
{
    m_retryWanted = wanted;
    if (!m_started)
        return;
    if (wanted && m_timer == 0) {
        armTimer();
    } else if (!wanted && m_timer != 0) {
        m_scheduler.cancel(m_timer);
        m_timer = 0;
    }
}

void UploadRetryTriggers::armTimer()
{
    m_timer = m_scheduler.schedule(m_retryInterval, [this] {
        m_timer = 0;
        // Arming comes before the callback so that a setRetryWanted(false) made during retryAll
        // finds a timer to cancel. In the reverse order the timer would be armed after that call
        // and keep ticking.
        armTimer();
        callSafely(logger, "retry timer", [&] { m_callbacks.retryAll(); });
    });
}

QCoro::Task<void> UploadRetryTriggers::connectivityChanged()
{
    const TaskLife life = m_guard.life();
    if (m_network->isConnected()) {
        const MonotonicTime now = m_scheduler.now();
        if (m_disconnectedAt) {
            // The exchange empties the field, so a second connected signal does not report the
            // same outage again.
            const MonotonicTime since = *std::exchange(m_disconnectedAt, std::nullopt);
            m_callbacks.outageEnded(since, now);
        }
        auto pause = sleep(m_scheduler, m_restartDelay, life.token());
        co_await pause;
        // The object may have been destroyed during the pause, so this check must come before any
        // member is touched.
        if (!life)
            co_return;
        m_callbacks.retryAll();
    } else if (!m_disconnectedAt) {
        // An outage is timed from its first detection.
        m_disconnectedAt = m_scheduler.now();
    }
}

} // namespace zelm::recording

#include "moc_UploadRetryTriggers.cpp"
