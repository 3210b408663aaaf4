/*
 * Owns the panel's top-level window through a guarded pointer and decides where it sits, how tall
 * it is and when losing the focus hides it. A deactivation only starts a short timer; when that
 * runs out the focus is looked at again, and the host is asked to hide the panel if nothing keeps
 * it. present() and conceal() both stop the timer, so an old deactivation cannot act on a later
 * showing.
 */
#include "searchpanel/SearchPanelWindow.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace zelm::searchpanel {

namespace {

const Logger logger("desktop-search");

} // namespace

SearchPanelWindow::SearchPanelWindow(Host &host, Scheduler &scheduler)
    : m_host(host), m_deactivationCheck(scheduler)
{
}

DesktopSearchWindow *SearchPanelWindow::create()
{
    auto *window = new DesktopSearchWindow();
    m_window = window;
    connectGuarded(window, &DesktopSearchWindow::deactivated, this, logger, "SearchPanelWindow::deactivated", [this] {
        if (!isVisible())
            return;
        // Hidden and summoned again in quick succession, the panel can see
        // the window manager move the focus away and back before it settles.
        m_deactivationCheck.start(focusSettleDelay, [this] { hideIfStillInactive(); });
    });
    return window;
}

void SearchPanelWindow::destroy(bool now)
{
    if (!m_window)
        return;
    // Hidden first so that a deferred deletion leaves nothing on the screen. The pointer is
    // cleared at once in both cases, so isVisible() is false and a second call does nothing.
    m_window->hide();
    if (now)
        delete m_window.data();
    else
        m_window->deleteLater();
    m_window = nullptr;
}

bool SearchPanelWindow::isVisible() const { return m_window && m_window->isVisible(); }

bool SearchPanelWindow::present()
{
    // A deactivation from before is no reason to hide the panel now.
    m_deactivationCheck.stop();
    if (!m_window)
        return false;
    const bool wasVisible = m_window->isVisible();
    // A panel already on the screen keeps its place and is only raised and activated.
    if (!wasVisible)
        place();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return !wasVisible;
}

void SearchPanelWindow::conceal()
{
    m_deactivationCheck.stop();
    if (m_window)
        m_window->hide();
}

// The host hides the panel rather than conceal() being called here, so that the rest of the
// panel's closing runs too.
void SearchPanelWindow::hideIfStillInactive()
{
    if (!isVisible() || m_window->isActiveWindow())
        return;
    // An alert over the panel keeps it.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->parentWidget() == m_window)
        return;
    if (m_host.keepsShownWithoutFocus())
        return;
    m_host.hide();
}

void SearchPanelWindow::place()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !m_window)
        return;
    // Leaves a margin of 24 on each side. With 1920 by 1040 available at the origin the area is
    // 1872 by 992 and its centre is at y 519, so a window 400 high gets its top at 319.
    const QRect area = screen->availableGeometry().adjusted(24, 24, -24, -24);
    const int width = std::min(area.width(), DesktopSearchWindow::initialWidth);
    const int height = std::min(area.height(), m_window->height());
    const QPoint centre = area.center();
    m_window->setGeometry(centre.x() - width / 2, centre.y() - height / 2, width, height);
}

void SearchPanelWindow::setHeight(double requested)
{
    if (!m_window)
        return;
    QScreen *screen = m_window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With 1040 available the height is held between 160 and 992. From 240 up the cap is at least
    // 192; on a lower screen it could fall below the minimum of 160, so a fixed range of 160 to
    // 192 applies there.
    double target = 0;
    if (screen && screen->availableGeometry().height() >= 240)
        target = std::min(double(screen->availableGeometry().height() - 48), std::max(160.0, requested));
    else if (screen)
        target = std::clamp(requested, 160.0, 192.0);
    else
        target = std::clamp(requested, 160.0, 752.0);
    const QRect frame = m_window->geometry();
    // Differences of up to one pixel are ignored: at 300, a request for 300.6 changes nothing,
    // while 301.4 gives 301.
    if (std::abs(frame.height() - target) <= 1.0)
        return;
    // The top edge stays where it was; the panel grows or shrinks downward.
    m_window->setGeometry(frame.x(), frame.y(), frame.width(), int(std::lround(target)));
}

} // namespace zelm::searchpanel

#include "moc_SearchPanelWindow.cpp"
