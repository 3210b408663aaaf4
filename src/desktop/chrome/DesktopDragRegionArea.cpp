/*
 * Watches mouse presses on a view and its child widgets and starts a window move when a left press
 * lands in a stored region. The constructor puts the filter on the view and its present
 * descendants, and eventFilter adds it to widgets that later become direct children of the view. A
 * press is consumed only when a move is requested.
 */
#include "desktop/chrome/DesktopDragRegionArea.h"

#include <QMouseEvent>
#include <QWindow>

namespace zelm::desktop {

DesktopDragRegionArea::DesktopDragRegionArea(QWidget &view) : QObject(&view), m_view(&view)
{
    performDragEffect = [](QWindow &window) { window.startSystemMove(); };
    // A web view takes its input through a child widget: watch the whole
    // subtree as the events travel up from the child.
    view.installEventFilter(this);
    for (QWidget *child : view.findChildren<QWidget *>())
        child->installEventFilter(this);
}

DesktopDragRegionArea::~DesktopDragRegionArea() = default;

bool DesktopDragRegionArea::contains(QPointF point) const
{
    for (const QRectF &r : m_regions) {
        if (r.contains(point))
            return true;
    }
    return false;
}

bool DesktopDragRegionArea::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ChildAdded && watched == m_view) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->installEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::MouseButtonPress || !m_view)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    auto *widget = qobject_cast<QWidget *>(watched);
    if (mouse->button() != Qt::LeftButton || !widget || m_regions.isEmpty())
        return false;
    // The regions are in view coordinates: (5, 5) in a child placed at (0, 40) is tested as (5,
    // 45).
    const QPointF inView = widget == m_view ? mouse->position()
                                            : QPointF(widget->mapTo(m_view, mouse->position().toPoint()));
    QWindow *window = m_view->window()->windowHandle();
    if (!window || !contains(inView))
        return false;
    performDragEffect(*window);
    return true;
}

} // namespace zelm::desktop

#include "moc_DesktopDragRegionArea.cpp"
