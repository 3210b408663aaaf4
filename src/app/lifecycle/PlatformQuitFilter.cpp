/*
 * Diverts Qt's quit event into the quit controller. The filter on the application object swallows
 * the event and queues a quit request, which runs from the event loop afterwards. Once the
 * controller's state is terminated, the filter lets the event pass; aboutToQuit runs the
 * will-terminate work.
 */
#include "app/lifecycle/PlatformQuitFilter.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "desktop/quit/QuitController.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace zelm::app {

namespace {
const Logger logger("lifecycle");
}

PlatformQuitFilter::PlatformQuitFilter(desktop::QuitController &quit) : m_quit(quit)
{
    QCoreApplication::instance()->installEventFilter(this);
    connectGuarded(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, logger,
                   "PlatformQuitFilter::aboutToQuit", [this] { m_quit.applicationWillTerminate(); });
}

PlatformQuitFilter::~PlatformQuitFilter()
{
    // The application object may already be destroyed, and instance() is then null.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool PlatformQuitFilter::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees events of other objects too, so the receiver is
    // checked as well as the type.
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance()
        || m_quit.state() == desktop::QuitController::State::terminated)
        return QObject::eventFilter(watched, event);
    // Not the controller's own end: it asks first, once this event is done.
    event->ignore();
    logger.notice(QStringLiteral("Quit asked by the platform — taking the quit path"));
    QPointer<desktop::QuitController> quit(&m_quit);
    QTimer::singleShot(0, &m_quit, [quit] {
        if (quit)
            callSafely(logger, "platform quit",
                       [&] { quit->requestQuit(desktop::QuitController::Source::windowManager); });
    });
    // True stops the event here, before QCoreApplication can act on it.
    return true;
}

} // namespace zelm::app
