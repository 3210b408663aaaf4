/*
 * Keeps the shown count and pushes it to two outputs: the label directly inside update, and the
 * system badge through a queue drained by a single coroutine. m_systemRunning tells update whether
 * that coroutine is already at work, so that it only has to queue the count.
 */
#include "notifications/NotificationBadge.h"

#include "core/Coro.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "notifications/BadgeCount.h"

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
}

NotificationBadge::NotificationBadge(ApplyLabel applyLabel, ApplySystem applySystem, Scheduler &scheduler,
                                     QObject *parent)
    : QObject(parent), m_applyLabel(std::move(applyLabel)), m_applySystem(std::move(applySystem)),
      m_scheduler(scheduler)
{
}

NotificationBadge::~NotificationBadge() = default;

void NotificationBadge::update(std::int64_t count)
{
    count = BadgeCount::clamp(count);
    const std::int64_t previous = m_count;
    if (count != previous) {
        // Stored before the signal, so a slot that reads count() gets the new value.
        m_count = count;
        Q_EMIT countChanged(count);
    }
    // Runs for an unchanged count too, so a repeated update sets the label again.
    applyLabel();
    if (m_applySystem) {
        m_systemQueue.push_back(count);
        if (!m_systemRunning) {
            m_systemRunning = true;
            detach(applySystemBadges(), logger, "NotificationBadge::applySystemBadges");
        }
    }
    if (count != previous)
        logger.notice(QStringLiteral("Badge updated %1 → %2").arg(previous).arg(count));
}

void NotificationBadge::applyLabel()
{
    if (m_applyLabel)
        m_applyLabel(m_count >= 1 ? std::optional<std::int64_t>(m_count) : std::nullopt);
}

QCoro::Task<void> NotificationBadge::applySystemBadges()
{
    TaskLife life = m_guard.life();
    // A later turn: counts given in this one are queued behind.
    co_await zelm::yieldTo(m_scheduler, life.token());
    while (life && !m_systemQueue.empty()) {
        const std::int64_t count = m_systemQueue.front();
        m_systemQueue.pop_front();
        // Updates to 1, 2 and 3 in one turn queue all three, but m_count is 3 by now, so only 3 is
        // applied.
        if (count != m_count)
            continue;
        try {
            auto apply = m_applySystem(count);
            co_await std::move(apply);
        } catch (const Cancelled &) {
            throw;
        } catch (const std::exception &e) {
            // The failed count is not retried; the loop goes on with the queue.
            logger.error(QStringLiteral("System badge reconciliation failed: %1").arg(QString::fromUtf8(e.what())));
        }
        if (!life)
            co_return;
        // Uses the current m_count, which an update may have changed during the await.
        applyLabel();
    }
    // No await lies between finding the queue empty and clearing the flag, so no update can slip
    // in between and leave its count unprocessed.
    m_systemRunning = false;
}

} // namespace zelm::notifications

#include "moc_NotificationBadge.cpp"
