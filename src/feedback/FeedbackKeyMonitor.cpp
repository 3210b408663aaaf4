/*
 * Filters the whole application's events for as long as the object lives and offers key presses to
 * the handler.
 */
#include "feedback/FeedbackKeyMonitor.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

} // namespace

FeedbackKeyMonitor::FeedbackKeyMonitor(Handler handler, QObject *parent) : QObject(parent), m_handler(std::move(handler))
{
    QCoreApplication::instance()->installEventFilter(this);
}

FeedbackKeyMonitor::~FeedbackKeyMonitor()
{
    // The application object may already be gone during shutdown.
    if (auto *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool FeedbackKeyMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // One press can pass here several times, as Qt offers an unaccepted key to parent widgets in
    // turn.
    if (event->type() != QEvent::KeyPress)
        return false;
    // Stays false unless the handler returns true, so an exception in it does not swallow the key.
    bool consumed = false;
    callSafely(logger, "feedback key monitor", [&] { consumed = m_handler(watched, static_cast<QKeyEvent *>(event)); });
    return consumed;
}

} // namespace zelm::feedback
