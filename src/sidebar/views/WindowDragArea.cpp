/*
 * Lets a press on empty space move the window: a left press first asks the platform for a system
 * move, and only if that is refused do the move and release handlers run the drag by hand.
 */
#include "sidebar/views/WindowDragArea.h"

#include <QMouseEvent>
#include <QSizePolicy>
#include <QWindow>

namespace zelm::sidebar {

WindowDragArea::WindowDragArea(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("windowDragArea"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(0, 0);
}

void WindowDragArea::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    QWidget *top = window();
    QWindow *handle = top ? top->windowHandle() : nullptr;
    if (!handle)
        return;
    if (handle->startSystemMove())
        return;
    m_drag = ManualDrag{event->globalPosition().toPoint(), top->pos()};
}

void WindowDragArea::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_drag || !(event->buttons() & Qt::LeftButton))
        return;
    // With the window at (100, 50) and the press at (300, 200), a pointer now at (310, 195) puts
    // the window at (110, 45).
    if (QWidget *top = window())
        top->move(m_drag->window + event->globalPosition().toPoint() - m_drag->pointer);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        m_drag.reset();
}

} // namespace zelm::sidebar

#include "moc_WindowDragArea.cpp"
