/*
 * Takes the window out of the minimised state first, then shows, raises and activates it.
 */
#include "platform/shell/BringWindowForward.h"

#include <QWidget>

namespace zelm {

void bringWindowForward(QWidget &window)
{
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace zelm
