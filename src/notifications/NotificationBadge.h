#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace zelm::notifications {

// The count on display: the tray's count and the launcher entry's badge
// (applied on every update, at once) and, where there is one, a slower
// asynchronous system badge. System updates run one at a time in the order of
// the counts, and one whose count is no longer shown is skipped, so a burst
// applies only its last count. Main thread.
class NotificationBadge : public QObject {
    Q_OBJECT
public:
    // None hides the label (a count below 1).
    using ApplyLabel = std::function<void(std::optional<std::int64_t>)>;
    using ApplySystem = std::function<QCoro::Task<void>(std::int64_t)>;

    NotificationBadge(ApplyLabel applyLabel, ApplySystem applySystem, Scheduler &scheduler,
                      QObject *parent = nullptr);
    ~NotificationBadge() override;

    std::int64_t count() const { return m_count; }
    // Shows `count` (clamped to 0 and above).
    void update(std::int64_t count);

Q_SIGNALS:
    // Only on a change.
    void countChanged(std::int64_t count);

private:
    QCoro::Task<void> applySystemBadges();
    void applyLabel();

    ApplyLabel m_applyLabel;
    ApplySystem m_applySystem;
    Scheduler &m_scheduler;
    std::int64_t m_count = 0;
    std::deque<std::int64_t> m_systemQueue;
    bool m_systemRunning = false;
    TaskGuard m_guard;
};

} // namespace zelm::notifications
