/*
 * Watches the application's mouse events and turns a left drag or double-click in the top strip of
 * a frameless window into a move or a maximise. eventFilter() passes on only events addressed to a
 * window, and handle() keeps at most one pending press: a press in the strip sets it, a left
 * release clears it, and a move far enough away uses it up. Presses and releases still reach the
 * content, while the move that starts a drag and a double-click in the strip are consumed. The
 * actions themselves are replaceable functions. Nothing is watched until start() has run.
 */
#include "desktop/chrome/WindowDragMonitor.h"

#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

namespace zelm::desktop {

WindowDragMonitor::WindowDragMonitor(QObject *parent) : QObject(parent)
{
    performDragEffect = [](QWindow &window, QPointF) { window.startSystemMove(); };
    releaseGestureEffect = [](QWindow &window, QPointF position) { sendSyntheticMouseUp(window, position); };
    zoomEffect = [](QWindow &window) {
        // Restoring clears only the maximised flag and keeps the rest; maximising also clears
        // minimised.
        window.setWindowStates(window.windowStates() & Qt::WindowMaximized
                                   ? window.windowStates() & ~Qt::WindowMaximized
                                   : (window.windowStates() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    };
}

WindowDragMonitor::~WindowDragMonitor()
{
    stop();
}

WindowDragMonitor &WindowDragMonitor::shared()
{
    return ServiceRoot::current().instance<WindowDragMonitor>([] { return std::make_unique<WindowDragMonitor>(); });
}

void WindowDragMonitor::start()
{
    // A repeated start does nothing. Without an application object the monitor stays stopped, so
    // start() has to be called again once there is one.
    if (m_running || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_running = true;
}

void WindowDragMonitor::stop()
{
    // The application object may be gone before the monitor is; then only the monitor's own state
    // is reset.
    if (m_running && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    m_running = false;
    m_pending.reset();
}

bool WindowDragMonitor::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse events reach the window first and its widgets after: looking at
    // the window's copy sees each press once.
    if (!m_running || m_releasing || !watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        return handle(static_cast<QWindow *>(watched), event);
    default:
        return false;
    }
}

bool WindowDragMonitor::handle(QWindow *window, QEvent *event)
{
    auto *mouse = dynamic_cast<QMouseEvent *>(event);
    if (!mouse)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Any new left press drops the old one, even outside the strip, so a press whose release
        // was not seen cannot start a drag later.
        m_pending.reset();
        if (window && isEligible(*window) && isInTopStrip(mouse->position(), stripHeight, keepOutMaxX))
            m_pending = Pending{window, mouse->position()};
        return false;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton)
            m_pending.reset();
        return false;
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton || !window || !isEligible(*window)
            || !isInTopStrip(mouse->position(), stripHeight, keepOutMaxX))
            return false;
        // A press still pending would otherwise start a drag if the pointer moved with the button
        // held after the double-click.
        m_pending.reset();
        if (zoomEffect)
            zoomEffect(*window);
        return true;
    case QEvent::MouseMove: {
        if (!(mouse->buttons() & Qt::LeftButton) || !m_pending || !window || m_pending->window != window)
            return false;
        if (!exceedsThreshold(m_pending->position, mouse->position(), dragThreshold))
            return false;
        // Copied first, because the reset destroys the pending press that holds it. The reset
        // comes before the effects so that further moves cannot start the drag twice.
        const QPointF press = m_pending->position;
        m_pending.reset();
        // The content may destroy the window while it handles the release, so the move starts only
        // if the window is still there.
        QPointer<QWindow> alive(window);
        // The default release effect sends its event through the application's filters, so it
        // comes back to eventFilter() before the call returns. The flag lets it through to the
        // content.
        m_releasing = true;
        // The content gets its release before the window system takes over the pointer; the real
        // one may not arrive after that, and a control would stay pressed.
        releaseGestureEffect(*window, mouse->position());
        m_releasing = false;
        if (alive)
            performDragEffect(*alive, press);
        return true;
    }
    default:
        return false;
    }
}

bool WindowDragMonitor::isEligible(const QWindow &window)
{
    const Qt::WindowType type = window.type();
    if (type != Qt::Window && type != Qt::Dialog)
        return false; // panels (tools), sheets, pop-ups and the like
    if (!(window.flags() & Qt::FramelessWindowHint))
        return false; // a framed window has a real title bar to drag
    return !(window.windowStates() & Qt::WindowFullScreen);
}

bool WindowDragMonitor::isInTopStrip(QPointF location, double stripHeight, double keepOutMaxX)
{
    // y = 24 still belongs to the strip, x = 80 does not: (81, 24) is inside, (80, 10) is left to
    // the buttons.
    return location.y() <= stripHeight && location.x() > keepOutMaxX;
}

bool WindowDragMonitor::exceedsThreshold(QPointF from, QPointF to, double threshold)
{
    // Straight-line distance from the press, with the threshold itself included. At 4 px a move by
    // (3, 2) is about 3.6 and too short, one by (3, 3) is about 4.2 and starts the drag.
    return std::hypot(to.x() - from.x(), to.y() - from.y()) >= threshold;
}

void WindowDragMonitor::sendSyntheticMouseUp(QWindow &window, QPointF position)
{
    // The set of held buttons is empty, as after a real release of the only button held.
    QMouseEvent release(QEvent::MouseButtonRelease, position, QPointF(window.mapToGlobal(position.toPoint())), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
}

} // namespace zelm::desktop

#include "moc_WindowDragMonitor.cpp"
