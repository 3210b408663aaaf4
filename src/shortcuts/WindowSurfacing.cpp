/*
 * Moves a window to a chosen screen and raises it, with surfaceWindow() placing it before bringing
 * it forward.
 */
#include "shortcuts/WindowSurfacing.h"

#include "platform/shell/BringWindowForward.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zelm::shortcuts {

QScreen *screenUnderPointer()
{
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QRect placedFrame(const QRect &frame, const QRect &available)
{
    // Only the size of the frame counts, not its old position. An 800x600 frame on an area of
    // 1920x1040 at 0,0 has the centre 959,519 and lands at 559,219.
    const int width = std::min(available.width(), frame.width());
    const int height = std::min(available.height(), frame.height());
    const QPoint centre = available.center();
    return {centre.x() - width / 2, centre.y() - height / 2, width, height};
}

void placeWindow(QWidget *window, QScreen *screen)
{
    if (!window || !screen || window->screen() == screen)
        return;
    // The available geometry leaves out space reserved by panels and docks where the platform
    // reports it.
    window->setGeometry(placedFrame(window->geometry(), screen->availableGeometry()));
}

void surfaceWindow(QWidget *window, QScreen *screen)
{
    if (!window)
        return;
    placeWindow(window, screen);
    bringWindowForward(*window);
}

} // namespace zelm::shortcuts
