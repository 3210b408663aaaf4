/*
 * Lets a frameless window act as if it had a system frame: buttons in the menu bar, resizing at
 * the edges, moving by the title bar. It works through event filters: window events lead to
 * refresh, events of the native handle to resizing and the edge cursor, menu bar events to moving
 * and maximizing. Moves and resizes are requests to the window manager, and a refusal goes through
 * scheduleFallBack to the system frame. That switch is one-way, as nothing here clears m_fellBack
 * again.
 */
#include "desktop/chrome/DesktopWindowChrome.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "design/SemanticColors.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/chrome/WindowControls.h"
#include "desktop/chrome/WindowDragMonitor.h"

#include <QDynamicPropertyChangeEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace zelm::desktop {

namespace {
const Logger logger("window-chrome");
}

DesktopWindowChrome::DesktopWindowChrome(QWidget &window, QMenuBar &titleBar,
                                         std::function<bool()> windowManagerMovesAndResizes)
    : QObject(&window), m_window(&window), m_titleBar(&titleBar), m_titleBarObject(&titleBar),
      m_windowManagerMovesAndResizes(std::move(windowManagerMovesAndResizes))
{
    setObjectName(QStringLiteral("desktopWindowChrome"));
    resizeEffect = [](QWindow &handle, Qt::Edges edges) { return handle.startSystemResize(edges); };
    moveEffect = [](QWindow &handle) { return handle.startSystemMove(); };

    // Read before refresh can override it, so that the menu bar gets its earlier setting back when
    // the window does not draw its own frame.
    m_nativeMenuBar = titleBar.isNativeMenuBar();
    m_controls = new WindowControls(window, &titleBar);
    m_controls->setVisible(false);
    titleBar.setCornerWidget(m_controls, Qt::TopLeftCorner);
    titleBar.installEventFilter(this);
    window.installEventFilter(this);
    // Without a function the window manager counts as capable. A yes leaves m_askedWindowManager
    // unset, so refresh asks again once the frameless window is visible.
    if (m_windowManagerMovesAndResizes && !m_windowManagerMovesAndResizes()) {
        // Decided before the window first goes frameless: no flicker.
        m_askedWindowManager = true;
        m_fellBack = true;
        DesktopWindowFrame::requireSystemFrame(window);
        logger.notice(QStringLiteral("the window manager cannot move or resize on request: system title bar"));
    } else {
        // It may go frameless later, in place.
        DesktopWindowFrame::allowFrameless(window);
    }
    refresh();
}

DesktopWindowChrome::~DesktopWindowChrome()
{
    // Override cursors form one stack for the whole application, so an edge cursor left on it
    // would outlive this object.
    setEdgeCursor(std::nullopt);
}

bool DesktopWindowChrome::drawsOwnFrame() const
{
    // isVisibleTo tells whether the controls would show along with the title bar, so the answer
    // also holds while the window itself is still hidden.
    return m_window && DesktopWindowFrame::isFrameless(*m_window) && m_controls->isVisibleTo(m_titleBar);
}

void DesktopWindowChrome::setColorScheme(ColorScheme scheme)
{
    m_scheme = scheme;
    m_controls->setColorScheme(scheme);
    applyTitleBarColors();
}

void DesktopWindowChrome::applyTitleBarColors()
{
    if (!m_titleBar)
        return;
    if (!m_controls->isVisibleTo(m_titleBar)) {
        // The system frame's title bar: the menu bar takes the window's
        // colours again.
        m_titleBar->setPalette(QPalette());
        return;
    }
    // The title bar in the design system's colours, so the buttons drawn
    // on it read in either scheme.
    QPalette palette = m_titleBar->palette();
    const QColor background = SemanticColors::secondaryBackground().resolve(m_scheme);
    const QColor foreground = SemanticColors::foreground().resolve(m_scheme);
    // Active and inactive share the same colours, so the bar looks the same when the window loses
    // focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, background);
        palette.setColor(group, QPalette::Button, background);
        palette.setColor(group, QPalette::WindowText, foreground);
        palette.setColor(group, QPalette::ButtonText, foreground);
    }
    QColor disabled = foreground;
    disabled.setAlphaF(0.4f);
    palette.setColor(QPalette::Disabled, QPalette::Window, background);
    palette.setColor(QPalette::Disabled, QPalette::Button, background);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    m_titleBar->setPalette(palette);
}

// Gives the edges that a press at this position would resize, or none. A strip of `margin` pixels
// counts along each side, and within it the last three margins before a corner add the
// neighbouring side. With margin 6 in a 400 by 300 window, (50, 2) is the top edge, (10, 2) is top
// and left because 10 < 18, and (10, 10) is nothing because neither coordinate is below 6.
Qt::Edges DesktopWindowChrome::edgesAt(QPointF position, QSize size, int margin)
{
    Qt::Edges edges;
    // The far sides are exclusive: at width 400, x = 399 is still the right edge and x = 400 is
    // outside.
    if (position.x() < 0 || position.y() < 0 || position.x() >= size.width() || position.y() >= size.height())
        return edges;
    // Corners take a larger share, as system frames give them.
    const int corner = margin * 3;
    const bool nearLeft = position.x() < margin, nearRight = position.x() >= size.width() - margin;
    const bool nearTop = position.y() < margin, nearBottom = position.y() >= size.height() - margin;
    const bool cornerLeft = position.x() < corner, cornerRight = position.x() >= size.width() - corner;
    const bool cornerTop = position.y() < corner, cornerBottom = position.y() >= size.height() - corner;
    if (nearLeft || ((nearTop || nearBottom) && cornerLeft))
        edges |= Qt::LeftEdge;
    if (nearRight || ((nearTop || nearBottom) && cornerRight))
        edges |= Qt::RightEdge;
    if (nearTop || ((nearLeft || nearRight) && cornerTop))
        edges |= Qt::TopEdge;
    if (nearBottom || ((nearLeft || nearRight) && cornerBottom))
        edges |= Qt::BottomEdge;
    return edges;
}

Qt::CursorShape DesktopWindowChrome::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Left and top both set, or both clear, means the top-left or bottom-right corner, which
        // share the falling diagonal. Top with right differs and takes the rising one.
        const bool falling = bool(edges & Qt::LeftEdge) == bool(edges & Qt::TopEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}

// Derives the whole state anew from the frame and m_fellBack, so it can run after any event and
// any number of times.
void DesktopWindowChrome::refresh()
{
    if (!m_window || !m_titleBar)
        return;
    const bool frameless = DesktopWindowFrame::isFrameless(*m_window);
    // The flag is set before asking, so later refreshes do not repeat the question.
    if (frameless && !m_askedWindowManager && m_window->isVisible()) {
        m_askedWindowManager = true;
        if (m_windowManagerMovesAndResizes && !m_windowManagerMovesAndResizes())
            scheduleFallBack(QStringLiteral("the window manager cannot move or resize on request"));
    }
    // Stays true while a fallback is merely pending: the timer sets m_fellBack and then calls
    // refresh again.
    const bool own = frameless && !m_fellBack;
    // A global menu would take the title bar away with the buttons.
    m_titleBar->setNativeMenuBar(own ? false : m_nativeMenuBar);
    m_controls->setVisible(own);
    m_controls->refreshState();
    applyTitleBarColors();
    if (!own)
        setEdgeCursor(std::nullopt);
    QWindow *handle = m_window->windowHandle();
    // A window can get a new native handle. The filter has to follow it, or edge presses and
    // cursor moves would no longer arrive.
    if (handle != m_handle.data()) {
        if (m_handle)
            m_handle->removeEventFilter(this);
        m_handle = handle;
        if (handle)
            handle->installEventFilter(this);
    }
}

void DesktopWindowChrome::scheduleFallBack(const QString &reason)
{
    // Further refusals change nothing, so the switch is logged and signalled once. A fallback
    // decided in the constructor also stops here and emits no signal.
    if (m_fellBack || m_fallBackPending)
        return;
    m_fallBackPending = true;
    logger.notice(QStringLiteral("%1: the window takes the system title bar").arg(reason));
    // Switching the frame tells the window manager and this object's own
    // filter: not from inside the event that found the refusal.
    QTimer::singleShot(0, this, guarded(logger, "DesktopWindowChrome::fallBack", [this] {
                           m_fallBackPending = false;
                           // Set before the frame is switched, because the switch can reach
                           // refresh through the event filter, and that call must already see the
                           // own frame as given up.
                           m_fellBack = true;
                           setEdgeCursor(std::nullopt);
                           if (m_window)
                               DesktopWindowFrame::requireSystemFrame(*m_window);
                           refresh();
                           // Comes last, so that receivers find the controls hidden and the menu
                           // bar restored.
                           Q_EMIT fellBackToSystemFrame();
                       }));
}

// Tells whether the window's border currently resizes it. In the maximized, full-screen and
// minimized states it does not, and presses there go on to the content.
bool DesktopWindowChrome::handlesEdges() const
{
    if (!m_window || m_fellBack || !DesktopWindowFrame::isFrameless(*m_window))
        return false;
    return !(m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

void DesktopWindowChrome::setEdgeCursor(std::optional<Qt::CursorShape> shape)
{
    if (shape == m_cursor)
        return;
    // At most one cursor of this object is on the stack: going from an edge to a corner takes one
    // off and puts one on, and moving along the same edge returns above.
    if (m_cursor)
        QGuiApplication::restoreOverrideCursor();
    m_cursor = shape;
    if (m_cursor)
        QGuiApplication::setOverrideCursor(QCursor(*m_cursor));
}

bool DesktopWindowChrome::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.data()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
        case QEvent::ParentChange:
        case QEvent::WindowStateChange:
            refresh();
            break;
        case QEvent::DynamicPropertyChange:
            // Switched between frameless and the system frame in place.
            if (static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName()
                == DesktopWindowFrame::framelessProperty)
                refresh();
            break;
        default:
            break;
        }
        // Window events are only observed, so the window still handles them itself.
        return false;
    }
    if (watched == m_handle.data())
        return handleWindowEvent(event);
    // Compared as a plain object: while the title bar is being destroyed it
    // is no longer of its own type, and a typed pointer would cast it.
    if (watched == m_titleBarObject.data())
        return handleTitleBarEvent(event);
    return false;
}

// The native handle receives mouse input before it is passed to the widgets inside, so an edge
// works even where a child widget covers the border. Positions are therefore measured against the
// handle's size.
bool DesktopWindowChrome::handleWindowEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
        setEdgeCursor(std::nullopt);
        return false;
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // While a button is held the pointer belongs to a running drag or selection, so the cursor
        // stays as it is.
        if (mouse->buttons() != Qt::NoButton)
            return false;
        // When edges are not handled the result is empty, which also removes a cursor set before
        // the window was maximized.
        const Qt::Edges edges = handlesEdges() ? edgesAt(mouse->position(), m_handle->size(), resizeMargin) : Qt::Edges();
        setEdgeCursor(edges ? std::optional<Qt::CursorShape>(cursorFor(edges)) : std::nullopt);
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !handlesEdges())
            return false;
        const Qt::Edges edges = edgesAt(mouse->position(), m_handle->size(), resizeMargin);
        if (!edges)
            return false;
        if (!resizeEffect || !resizeEffect(*m_handle, edges))
            scheduleFallBack(QStringLiteral("the window manager refused a resize"));
        // The press belongs to the edge, not to the content under it.
        return true;
    }
    default:
        return false;
    }
}

// Makes the free part of the menu bar a title bar. A left press is only remembered, a move beyond
// the threshold turns it into a window move, and a double click toggles maximized. Press and
// release are passed on, so the menus keep working.
bool DesktopWindowChrome::handleTitleBarEvent(QEvent *event)
{
    if (!m_window || m_fellBack || !DesktopWindowFrame::isFrameless(*m_window))
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::MouseMove
        && type != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    const QPoint at = mouse->position().toPoint();
    const bool empty = m_titleBar->actionAt(at) == nullptr;
    switch (type) {
    case QEvent::MouseButtonPress:
        m_titleBarPress.reset();
        // A press on a menu title leaves m_titleBarPress empty, so dragging across the menus does
        // not move the window.
        if (mouse->button() == Qt::LeftButton && empty && !(m_window->windowState() & Qt::WindowFullScreen))
            m_titleBarPress = mouse->position();
        return false;
    case QEvent::MouseButtonRelease:
        if (mouse->button() == Qt::LeftButton)
            m_titleBarPress.reset();
        return false;
    case QEvent::MouseButtonDblClick:
        if (mouse->button() != Qt::LeftButton || !empty)
            return false;
        m_titleBarPress.reset();
        WindowControls::toggleMaximized(*m_window);
        return true;
    case QEvent::MouseMove: {
        if (!m_titleBarPress || !(mouse->buttons() & Qt::LeftButton))
            return false;
        // The distance is taken from the press and not from the previous event, so several small
        // steps add up, while a slight tremor remains a click.
        if (!WindowDragMonitor::exceedsThreshold(*m_titleBarPress, mouse->position(), WindowDragMonitor::dragThreshold))
            return false;
        // Cleared before the request, so one press asks for one move at most, even if it is
        // refused.
        m_titleBarPress.reset();
        QWindow *handle = m_window->windowHandle();
        if (!handle)
            return false;
        if (!moveEffect || !moveEffect(*handle))
            scheduleFallBack(QStringLiteral("the window manager refused a move"));
        return true;
    }
    default:
        return false;
    }
}

} // namespace zelm::desktop

#include "moc_DesktopWindowChrome.cpp"
