/*
 * Watches the whole application for changes that could alter whether a document is visible, and
 * asks the coordinator to look at its requests again. Two application signals and an
 * application-wide event filter all lead to one method, which books a zero-delay turn on the
 * scheduler. The booked timer's id doubles as the "already booked" flag, so it must be cleared
 * when the turn runs.
 */
#include "desktop/reload/DesktopReloadTriggers.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "desktop/reload/DesktopReloadCoordinator.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace zelm::desktop {

namespace {
const Logger logger("desktop-reload");
}

DesktopReloadTriggers::DesktopReloadTriggers(DesktopReloadCoordinator &coordinator, Scheduler &scheduler)
    : m_coordinator(coordinator), m_scheduler(scheduler)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connectGuarded(app, &QGuiApplication::applicationStateChanged, this, logger,
                       "DesktopReloadTriggers::applicationStateChanged", [this] { noteChange(); });
        connectGuarded(app, &QGuiApplication::focusWindowChanged, this, logger,
                       "DesktopReloadTriggers::focusWindowChanged", [this] { noteChange(); });
        // Installed on the application object, the filter sees events of its main-thread objects,
        // so it has to stay cheap.
        app->installEventFilter(this);
    }
}

DesktopReloadTriggers::~DesktopReloadTriggers()
{
    // The booked callback captures this object, so it must not outlive it.
    if (m_pending != 0)
        m_scheduler.cancel(m_pending);
}

bool DesktopReloadTriggers::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
        // True for a QWindow but not for a QWidget, so showing a child widget is ignored.
        if (watched->isWindowType())
            noteChange();
        break;
    default:
        break;
    }
    // Watches without consuming: returning true would keep the event from its receiver.
    return false;
}

void DesktopReloadTriggers::noteChange()
{
    // Three events in one turn book once: the first sets the id, the other two return here.
    if (m_pending != 0)
        return;
    m_pending = m_scheduler.schedule(Duration::zero(), [this] {
        // Cleared before the call, so a change caused by reconsidering can book a further turn.
        m_pending = 0;
        callSafely(logger, "DesktopReloadCoordinator.reconsider", [this] { m_coordinator.reconsider(); });
    });
}

} // namespace zelm::desktop

#include "moc_DesktopReloadTriggers.cpp"
