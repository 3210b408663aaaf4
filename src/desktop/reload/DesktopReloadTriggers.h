#pragma once

#include "core/Clock.h"

#include <QObject>

#include <functional>
#include <vector>

namespace zelm::desktop {

class DesktopReloadCoordinator;

// Turns the application's activation and hiding, and its windows' key,
// minimize, show/hide and exposure changes, into `reconsider()` on a later
// main-thread turn. Changes that arrive together lead to one call.
class DesktopReloadTriggers final : public QObject {
    Q_OBJECT
public:
    DesktopReloadTriggers(DesktopReloadCoordinator &coordinator, Scheduler &scheduler);
    ~DesktopReloadTriggers() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void noteChange();

    DesktopReloadCoordinator &m_coordinator;
    Scheduler &m_scheduler;
    TimerId m_pending = 0;
};

} // namespace zelm::desktop
