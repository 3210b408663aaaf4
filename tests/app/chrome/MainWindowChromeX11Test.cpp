// The main window's own frame on a real X11 server: with a window manager
// that moves and resizes on request (openbox) an edge drag of the real
// pointer resizes the window and a double-click on the title bar maximises
// it, both read back from the X server; without one the window keeps the
// system frame; closing with a tray host keeps the tray icon. Pictures of
// the frame in light and dark show the scheme's tones and the hovered
// button (kept in the test's own temporary folder).
#include "WidgetShots.h"
#include "X11Desktop.h"

#include "app/MainWindow.h"
#include "app/lifecycle/AppDelegate.h"
#include "app/window/MainWindowManager.h"
#include "app/window/MainWindowPlacement.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "desktop/chrome/DesktopWindowChrome.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/chrome/WindowControls.h"
#include "platform/shell/X11WindowManagerSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace zelm {
namespace {

using test::X11Desktop;

constexpr int waitMs = 10000;

QWidget *contentFor(ColorScheme scheme)
{
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, scheme == ColorScheme::dark ? QColor(0x15, 0x16, 0x13) : QColor(0xFD, 0xFD, 0xFC));
    content->setPalette(palette);
    return content;
}

class MainWindowChromeX11Test : public ::testing::Test {
protected:
    MainWindowChromeX11Test() : defaults(dir.filePath(QStringLiteral("defaults.json"))) {}

    void startWindowManager()
    {
        QString error;
        ASSERT_TRUE(X11Desktop::current()) << "no X11 desktop";
        ASSERT_TRUE(X11Desktop::current()->startWindowManager(error)) << qPrintable(error);
        X11WindowManagerSupport support;
        ASSERT_TRUE(QTest::qWaitFor([&] { return support.movesAndResizesOnRequest(); }, waitMs))
            << "openbox never listed _NET_WM_MOVERESIZE";
    }

    // A frameless main window, shown and exposed.
    std::unique_ptr<MainWindow> showFrameless(ColorScheme scheme = ColorScheme::light)
    {
        auto window = std::make_unique<MainWindow>(&defaults);
        window->setContent(contentFor(scheme));
        window->setColorScheme(scheme);
        desktop::DesktopWindowFrame::setFrameless(*window, true);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), waitMs));
        return window;
    }

    static std::optional<QRect> serverGeometry(const QWidget &window)
    {
        return X11Desktop::windowGeometry(window.winId());
    }

    static void pointerTo(QPoint global)
    {
        X11Desktop::xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    }

    QTemporaryDir dir;
    UserDefaults defaults;
};

TEST_F(MainWindowChromeX11Test, WithoutAWindowManagerTheWindowKeepsTheSystemFrame)
{
    EXPECT_FALSE(X11WindowManagerSupport().movesAndResizesOnRequest());
    MainWindow window(&defaults);
    window.setContent(contentFor(ColorScheme::light));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, waitMs));
    // What the desktop shell asks for once the page draws the title bar.
    desktop::DesktopWindowFrame::setFrameless(window, true);
    EXPECT_FALSE(desktop::DesktopWindowFrame::isFrameless(window));
    EXPECT_TRUE(desktop::DesktopWindowFrame::requiresSystemFrame(window));
    EXPECT_TRUE(window.chrome().fellBack());
    EXPECT_FALSE(window.chrome().drawsOwnFrame());
    EXPECT_FALSE(window.chrome().controls()->isVisible());
}

TEST_F(MainWindowChromeX11Test, EdgeDragResizesAndTitleBarDoubleClickMaximisesThroughTheWindowManager)
{
    startWindowManager();
    auto window = showFrameless();
    ASSERT_TRUE(window->chrome().drawsOwnFrame());
    ASSERT_TRUE(window->chrome().controls()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverGeometry(*window).has_value(); }, waitMs));
    // The window manager may place it anew: wait until it settles.
    const QRect before = *serverGeometry(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == *serverGeometry(*window); }, waitMs))
        << "Qt never heard the window's geometry";

    // The right edge: the resize cursor shows, and a drag of the real pointer
    // 60 px to the left narrows the window by as much.
    int resizes = 0;
    auto resize = window->chrome().resizeEffect;
    window->chrome().resizeEffect = [&](QWindow &handle, Qt::Edges edges) {
        ++resizes;
        EXPECT_EQ(edges, Qt::Edges(Qt::RightEdge));
        return resize(handle, edges);
    };
    const QPoint edge(before.right() - 1, before.center().y());
    pointerTo(edge - QPoint(30, 0));
    pointerTo(edge);
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::SizeHorCursor; },
        waitMs));
    X11Desktop::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return resizes == 1; }, waitMs));
    // The window manager takes the pointer once it has the request: move
    // until it follows.
    const int target = before.width() - 60;
    bool flip = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            flip = !flip;
            pointerTo(QPoint(edge.x() - 60 - (flip ? 1 : 0), edge.y()));
            pointerTo(QPoint(edge.x() - 60, edge.y()));
            const auto now = serverGeometry(*window);
            return now && now->width() == target;
        },
        waitMs));
    X11Desktop::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == target; }, waitMs));
    const QRect resized = *serverGeometry(*window);
    EXPECT_EQ(resized.width(), target);
    EXPECT_EQ(resized.height(), before.height());
    EXPECT_EQ(resized.topLeft(), before.topLeft());

    // Never under the minimum: the window manager keeps Qt's size hints.
    resizes = 0;
    const QPoint edge2(resized.right() - 1, resized.center().y());
    pointerTo(edge2 - QPoint(30, 0));
    pointerTo(edge2);
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::overrideCursor() != nullptr; }, waitMs));
    X11Desktop::xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return resizes == 1; }, waitMs));
    const int minimum = window->minimumSizeHint().expandedTo(window->minimumSize()).width();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            flip = !flip;
            pointerTo(QPoint(edge2.x() - 400 - (flip ? 1 : 0), edge2.y()));
            const auto now = serverGeometry(*window);
            return now && now->width() == minimum;
        },
        waitMs))
        << "width " << serverGeometry(*window)->width() << " minimum " << minimum;
    X11Desktop::xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == minimum; }, waitMs));

    // A double-click on the title bar's empty part maximises; another one
    // restores.
    const QScreen *screen = window->screen();
    const QRect area = screen->availableGeometry();
    QMenuBar *bar = window->menuBar();
    const QPoint empty = bar->mapToGlobal(QPoint(bar->width() - 150, bar->height() / 2));
    ASSERT_EQ(bar->actionAt(bar->mapFromGlobal(empty)), nullptr);
    pointerTo(empty);
    X11Desktop::xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                         QStringLiteral("60"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = serverGeometry(*window);
            return window->isMaximized() && now && now->width() == area.width();
        },
        waitMs))
        << "not maximised";
    EXPECT_EQ(window->chrome().controls()->maximizeButton()->kind(), desktop::WindowControlButton::Kind::restore);
    EXPECT_EQ(window->chrome().controls()->maximizeButton()->accessibleName(), QStringLiteral("Restore"));

    // The maximised state and the normal frame are what the next start gets.
    window->savePlacement();
    const MainWindowPlacement::Stored stored = MainWindowPlacement::read(defaults);
    EXPECT_TRUE(stored.maximized);
    ASSERT_TRUE(stored.frame);
    EXPECT_EQ(stored.frame->width(), minimum);

    const QPoint emptyNow = bar->mapToGlobal(QPoint(bar->width() - 150, bar->height() / 2));
    pointerTo(emptyNow);
    X11Desktop::xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                         QStringLiteral("60"), QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = serverGeometry(*window);
            return !window->isMaximized() && now && now->width() == minimum && window->width() == minimum;
        },
        waitMs))
        << "not restored";

    // The next start opens maximised again.
    window->showMaximized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, waitMs));
    window.reset();
    EXPECT_TRUE(MainWindowPlacement::read(defaults).maximized);
    auto next = std::make_unique<MainWindow>(&defaults);
    next->setContent(contentFor(ColorScheme::light));
    desktop::DesktopWindowFrame::setFrameless(*next, true);
    next->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(next.get(), waitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = serverGeometry(*next);
            return next->isMaximized() && now && now->width() == area.width();
        },
        waitMs));
    next->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !next->isMaximized() && next->width() == minimum; }, waitMs))
        << "restored to " << next->width() << " (server " << serverGeometry(*next)->width() << "), minimum " << minimum;
}

TEST_F(MainWindowChromeX11Test, ButtonsMinimiseAndCloseWithATrayHostKeepsTheTrayIcon)
{
    startWindowManager();
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QWidget *trayWidget = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && (widget->windowFlags() & Qt::X11BypassWindowManagerHint))
                    trayWidget = widget;
            }
            return trayWidget && X11Desktop::mapState(trayWidget->winId()) == QLatin1String("IsViewable");
        },
        waitMs))
        << "the tray icon never showed";

    VirtualScheduler scheduler;
    NotificationCenter center;
    app::AppDelegate::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.notifications = &center;
    deps.defaults = &defaults;
    deps.hooks.hasStatusItem = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    deps.hooks.quitFromClosedWindow = [] { ADD_FAILURE() << "asked to quit with a tray present"; };
    app::AppDelegate delegate(std::move(deps));

    auto window = showFrameless();
    QWidget other;
    other.setWindowTitle(QStringLiteral("other"));
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, waitMs));
    delegate.collapseDuplicateMainWindows();
    ASSERT_EQ(delegate.primaryWindow(), window.get());

    // Minimise with the real pointer on the button.
    auto *controls = window->chrome().controls();
    auto clickButton = [](QWidget *button) {
        pointerTo(button->mapToGlobal(button->rect().center()));
        X11Desktop::xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    clickButton(controls->minimizeButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMinimized(); }, waitMs));
    window->showNormal();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMinimized() && window->isVisible(); }, waitMs));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), waitMs));

    // Close: the application's windows go, the tray icon stays in the tray.
    clickButton(controls->closeButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, waitMs)) << "the window did not hide";
    EXPECT_FALSE(other.isVisible());
    EXPECT_TRUE(trayWidget->isVisible());
    EXPECT_EQ(X11Desktop::mapState(trayWidget->winId()), QStringLiteral("IsViewable"));
    EXPECT_TRUE(tray.isVisible());
}

// The desktop shell turns a window that shows with the system frame
// frameless (at sign-in), while the window manager has it where it put it:
// the native window stays mapped, Qt learns where it is, the menu the
// keyboard opens right after drops from its title in the menu bar, and the
// place saved for the next start is the window's own. Several rounds, each
// a start in the place the last one saved.
TEST_F(MainWindowChromeX11Test, TurningFramelessKeepsTheWindowWhereItIsAndItsMenusUnderTheirTitles)
{
    startWindowManager();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        auto window = std::make_unique<MainWindow>(&defaults);
        window->setContent(contentFor(ColorScheme::light));
        QMenu *view = nullptr;
        for (const char *title : {"&File", "&View", "&Help"}) {
            QMenu *menu = window->menuBar()->addMenu(QString::fromLatin1(title));
            menu->addAction(QStringLiteral("Item"));
            if (QByteArray(title) == "&View")
                view = menu;
        }
        // Placed by the window manager the first time, then where the last
        // round's window was, as launches of the app are.
        if (round == 0)
            window->resize(900, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), waitMs));
        // Framed by the window manager where it put it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return X11Desktop::mapState(window->winId()) == QLatin1String("IsViewable")
                       && serverGeometry(*window).value_or(QRect()).topLeft() != QPoint(0, 0);
            },
            waitMs));
        const WId native = window->winId();

        desktop::DesktopWindowFrame::setFrameless(*window, true);
        EXPECT_EQ(window->winId(), native);
        // Never unmapped: a window mapped again is placed anew by the window
        // manager while Qt keeps its old idea of the place.
        EXPECT_EQ(X11Desktop::mapState(native), QStringLiteral("IsViewable"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->chrome().drawsOwnFrame(); }, waitMs));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), waitMs));
        X11Desktop::xdotool({QStringLiteral("key"), QStringLiteral("alt+v")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && serverGeometry(*view).has_value(); }, waitMs))
            << "Alt+V opened no menu";
        // Where the X server has the menu and the window, not where Qt
        // thinks they are.
        QRect menu;
        QRect frame;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                menu = serverGeometry(*view).value_or(QRect());
                frame = serverGeometry(*window).value_or(QRect());
                return window->geometry() == frame;
            },
            waitMs))
            << "Qt has the window at " << window->geometry().x() << "," << window->geometry().y() << ", the server at "
            << frame.x() << "," << frame.y();
        QMenuBar *bar = window->menuBar();
        const QRect title = bar->actionGeometry(view->menuAction()).translated(bar->mapTo(window.get(), QPoint()));
        EXPECT_NEAR(menu.top(), frame.top() + title.bottom() + 1, 6)
            << "the menu at " << menu.x() << "," << menu.y() << ", the window at " << frame.x() << "," << frame.y();
        EXPECT_NEAR(menu.left(), frame.left() + title.left(), 6)
            << "the menu at " << menu.x() << "," << menu.y() << ", the window at " << frame.x() << "," << frame.y();
        X11Desktop::xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, waitMs));

        // The next start opens where the window is (saved as it hides, as
        // at quit).
        window->hide();
        window.reset();
        const MainWindowPlacement::Stored stored = MainWindowPlacement::read(defaults);
        ASSERT_TRUE(stored.frame);
        EXPECT_EQ(stored.frame->topLeft(), frame.topLeft());
    }
}

TEST_F(MainWindowChromeX11Test, PicturesOfTheFrameInLightAndDark)
{
    startWindowManager();
    // The test's own temporary folder, to be looked at.
    const QString shots = QDir::tempPath() + QStringLiteral("/chrome-shots");
    QDir().mkpath(shots);
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString name = scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto window = std::make_unique<MainWindow>(&defaults);
        window->setContent(contentFor(scheme));
        for (const char *title : {"&File", "&View", "&Help"})
            window->menuBar()->addMenu(QString::fromLatin1(title))->addAction(QStringLiteral("Item"));
        window->setColorScheme(scheme);
        desktop::DesktopWindowFrame::setFrameless(*window, true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), waitMs));
        window->move(40, 40);
        window->resize(1150, 700);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto now = serverGeometry(*window);
                return now && now->size() == QSize(1150, 700) && window->size() == QSize(1150, 700);
            },
            waitMs));
        // The pointer over minimise (light) or close (dark), the keyboard
        // focus on maximise.
        auto *controls = window->chrome().controls();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), waitMs));
        controls->maximizeButton()->setFocus(Qt::TabFocusReason);
        QWidget *hovered = scheme == ColorScheme::dark ? static_cast<QWidget *>(controls->closeButton())
                                                       : controls->minimizeButton();
        pointerTo(hovered->mapToGlobal(hovered->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return hovered->underMouse(); }, waitMs));
        QCoreApplication::processEvents();
        window->repaint();
        const QPixmap shot = window->screen()->grabWindow(0);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(shots + QStringLiteral("/%1.png").arg(name)));
        const QRect strip(window->geometry().topLeft(), QSize(240, 60));
        EXPECT_TRUE(shot.copy(strip).scaled(960, 240).save(shots + QStringLiteral("/%1-controls.png").arg(name)));

        // The title strip in the scheme's own tone, and the hovered button
        // lit: close in its red, minimise in a disc darker than the strip.
        const QImage screen = shot.toImage();
        const QColor stripColor =
            test::mainColor(test::shotRegion(screen, QRect(window->geometry().topLeft(), QSize(window->width(), 30))));
        EXPECT_TRUE(test::toneFits(stripColor, scheme == ColorScheme::dark)) << stripColor.name().toStdString();
        const auto onScreen = [&](QWidget *widget) {
            return test::shotRegion(
                screen, QRect(widget->mapToGlobal(QPoint()) - window->screen()->geometry().topLeft(), widget->size()));
        };
        const QImage button = onScreen(hovered);
        if (scheme == ColorScheme::dark) {
            EXPECT_GT(test::shareNear(button, QColor(0xc0, 0x3d, 0x18), 10), 0.2);
        } else {
            // Its disc is darker than the resting disc of the close button
            // beside it.
            // The commonest colour that is not the strip's.
            const auto disc = [&](const QImage &region) {
                QHash<QRgb, int> counts;
                QRgb best = 0;
                for (int y = 0; y < region.height(); ++y)
                    for (int x = 0; x < region.width(); ++x) {
                        const QRgb c = region.pixel(x, y);
                        if (!test::colorNear(QColor(c), stripColor, 2) && ++counts[c] > counts.value(best))
                            best = c;
                    }
                return QColor(best);
            };
            const QColor lit = disc(button);
            const QColor resting = disc(onScreen(controls->closeButton()));
            EXPECT_LT(lit.lightness(), resting.lightness() - 8)
                << lit.name().toStdString() << " vs " << resting.name().toStdString();
        }
    }
}

} // namespace
} // namespace zelm
