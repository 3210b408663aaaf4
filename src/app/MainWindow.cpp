/*
 * Builds the main window and carries its placement between starts. The first content triggers the
 * one restore; after that, moves, resizes and state changes go through placementChanged(), which
 * remembers the normal frame and starts a delayed save. The remembered frame exists so that a
 * maximised window is stored with the size it should return to. Nothing is saved before the window
 * has first been shown.
 */
#include "app/MainWindow.h"

#include "app/window/MainWindowPlacement.h"
#include "app/window/WindowRules.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "desktop/chrome/DesktopWindowChrome.h"
#include "desktop/chrome/WindowControls.h"
#include "platform/shell/WindowManagerSupport.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>

namespace zelm {

namespace {
const Logger logger("main-window");

QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}
} // namespace

MainWindow::MainWindow(UserDefaults *placementStore, QWidget *parent)
    : QMainWindow(parent), m_placementStore(placementStore)
{
    setObjectName(QString::fromLatin1(identifier));
    setWindowTitle(QString::fromLatin1(title));
    resize(defaultSize);
    m_chrome = new desktop::DesktopWindowChrome(*this, *menuBar(),
                                                [] { return WindowManagerSupport::shared().movesAndResizesOnRequest(); });
    // The own close button closes as the window manager's does.
    m_chrome->controls()->closeEffect = [](QWidget &window) { closeAsUser(window); };
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(placementSaveDelayMs);
    connectGuarded(&m_saveTimer, &QTimer::timeout, this, logger, "MainWindow::savePlacement", [this] { savePlacement(); });
}

MainWindow::~MainWindow()
{
    // A running timer means a change has not been stored yet; it would be lost with the window.
    if (m_saveTimer.isActive())
        savePlacement();
}

void MainWindow::setContent(QWidget *content)
{
    content->setMinimumSize(minimumContentSize);
    setCentralWidget(content);
    // The first content sets the minimum the stored size must respect.
    if (!m_placed && m_placementStore) {
        m_placed = true;
        const MainWindowPlacement::Stored stored = MainWindowPlacement::read(*m_placementStore);
        MainWindowPlacement::apply(*this, stored, availableScreenAreas());
        // With no stored frame the remembered one stays empty until the window is shown and
        // changes.
        if (stored.frame)
            m_normalFrame = QRect(pos(), size());
    }
}

void MainWindow::setColorScheme(ColorScheme scheme)
{
    m_chrome->setColorScheme(scheme);
}

void MainWindow::savePlacement()
{
    m_saveTimer.stop();
    if (!m_placementStore || !m_everShown)
        return;
    // A minimised or full-screen window keeps the placement it had.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowFullScreen))
        return;
    MainWindowPlacement::Stored placement = MainWindowPlacement::of(*this);
    // The normal frame as it last settled: Qt's normal geometry may already
    // hold the maximised size when the window manager's answers cross.
    if (!(windowState() & Qt::WindowMaximized))
        m_normalFrame = geometry();
    else if (m_normalFrame)
        placement.frame = m_normalFrame;
    MainWindowPlacement::write(*m_placementStore, placement);
}

void MainWindow::placementChanged()
{
    constexpr Qt::WindowStates zoomed = Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized;
    // Changes made while setting up, before the first show, are not the user's and must not become
    // the normal frame.
    if (m_everShown && isVisible() && !(windowState() & zoomed))
        m_normalFrame = geometry();
    // Starting a running timer begins the wait again: a drag with events 50 ms apart is written
    // once, 400 ms after the last.
    if (m_placementStore && m_everShown && isVisible())
        m_saveTimer.start();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_everShown = true;
    // Spontaneous events come from the window system, such as a restore from minimised, and are
    // not a new showing.
    if (!event->spontaneous())
        Q_EMIT shown();
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Saves at once, as the window is going away; this also stops a pending timer.
    if (!event->spontaneous() && m_everShown)
        savePlacement();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    placementChanged();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    placementChanged();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Entering maximised: Qt has just kept the normal geometry.
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        constexpr Qt::WindowStates zoomed = Qt::WindowMaximized | Qt::WindowFullScreen;
        // Going from normal to maximised takes the frame here. Going from maximised to full screen
        // does not, since the old state was already zoomed and the frame kept from before still
        // holds.
        if ((windowState() & zoomed) && !(change->oldState() & (zoomed | Qt::WindowMinimized)))
            m_normalFrame = normalGeometry();
        placementChanged();
    }
}

} // namespace zelm

#include "moc_MainWindow.cpp"
