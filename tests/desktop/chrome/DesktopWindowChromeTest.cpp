// The frameless window's own buttons, title bar and resize edges on real
// offscreen windows, with the window manager's answers replaced: which edge
// a press resizes, what the buttons do and say, and the fall back to the
// system frame when the window manager cannot or will not move or resize.
#include "desktop/chrome/DesktopWindowChrome.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/chrome/WindowControls.h"
#include "desktop/chrome/WindowDragMonitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::desktop {
namespace {

// The window is 400 by 300, so its last column is 399 and its last row 299. The cursor is derived
// from the edges just computed, so each case checks both steps.
TEST(DesktopWindowChromeEdges, PressesNearAnEdgeOrCornerResizeThatEdge)
{
    const QSize size(400, 300);
    const int m = DesktopWindowChrome::resizeMargin;
    struct Case {
        QPointF at;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    };
    // The margin itself is already content: x = m and x = 399 - m give no edge. Points outside the
    // window, such as x = -1 or x = 400, give none either, rather than the nearest edge.
    const std::vector<Case> cases = {
        {{200, 150}, {}, Qt::ArrowCursor},
        {{0, 150}, Qt::LeftEdge, Qt::SizeHorCursor},
        {{399, 150}, Qt::RightEdge, Qt::SizeHorCursor},
        {{200, 0}, Qt::TopEdge, Qt::SizeVerCursor},
        {{200, 299}, Qt::BottomEdge, Qt::SizeVerCursor},
        {{double(m), 150}, {}, Qt::ArrowCursor},
        {{double(399 - m), 150}, {}, Qt::ArrowCursor},
        {{1, 1}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
        {{398, 298}, Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
        {{398, 1}, Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor},
        {{1, 298}, Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
        // Corners reach a little further along each edge than the margin.
        {{double(2 * m), 0}, Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
        {{double(4 * m), 0}, Qt::TopEdge, Qt::SizeVerCursor},
        {{-1, 150}, {}, Qt::ArrowCursor},
        {{400, 150}, {}, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        const Qt::Edges edges = DesktopWindowChrome::edgesAt(c.at, size, m);
        EXPECT_EQ(edges, c.edges) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(DesktopWindowChrome::cursorFor(edges), c.cursor) << c.at.x() << "," << c.at.y();
    }
}

// Builds a window whose chrome gets scripted answers in place of the window manager's. The
// constructor callback says whether moving and resizing are possible at all; the two effects
// record each request and say whether it was taken. Tests read the recorders and flip the answer
// while the window is up.
class ChromeFixture : public ::testing::Test {
protected:
    std::unique_ptr<QMainWindow> makeWindow(bool windowManagerMoves)
    {
        auto w = std::make_unique<QMainWindow>();
        w->setCentralWidget(new QWidget);
        w->menuBar()->addMenu(QStringLiteral("File"));
        w->resize(600, 400);
        // The fixture keeps a plain pointer and never deletes the chrome. Another call to
        // makeWindow overwrites it, so it refers to the newest window only.
        chrome = new DesktopWindowChrome(*w, *w->menuBar(), [this, windowManagerMoves] {
            ++windowManagerAsked;
            return windowManagerMoves;
        });
        // The lambda reads acceptRequests when it is called, not when it is made, so a test can
        // start with a working window manager and have it refuse later.
        chrome->resizeEffect = [this](QWindow &, Qt::Edges edges) {
            resizes.push_back(edges);
            return acceptRequests;
        };
        chrome->moveEffect = [this](QWindow &) {
            ++moves;
            return acceptRequests;
        };
        return w;
    }
    // Frameless is set before the window is first shown. A failed assertion here leaves only this
    // helper, not the test that called it.
    void showFrameless(QMainWindow &w)
    {
        DesktopWindowFrame::setFrameless(w, true);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    DesktopWindowChrome *chrome = nullptr;
    // Counts how often the chrome asked whether the window manager can move and resize.
    int windowManagerAsked = 0;
    std::vector<Qt::Edges> resizes;
    int moves = 0;
    // The answer given to both resize and move requests; a test that sets it to false must restore
    // it before building another window.
    bool acceptRequests = true;
};

TEST_F(ChromeFixture, FramelessWindowShowsItsButtonsInTheBandTheDragStripKeepsFree)
{
    auto w = makeWindow(true);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // With the system frame nothing of ours shows.
    EXPECT_FALSE(chrome->controls()->isVisible());
    EXPECT_FALSE(chrome->drawsOwnFrame());

    DesktopWindowFrame::setFrameless(*w, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The buttons are waited for, since they need not be visible as soon as the frame is switched.
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome->controls()->isVisible(); }));
    EXPECT_TRUE(chrome->drawsOwnFrame());
    // A native menu bar may live outside the window, which would leave no title bar to drag or to
    // hold the buttons.
    EXPECT_FALSE(w->menuBar()->isNativeMenuBar());
    const QRect band(chrome->controls()->mapTo(w.get(), QPoint(0, 0)), chrome->controls()->size());
    EXPECT_EQ(band.left(), 0);
    EXPECT_EQ(band.top(), 0);
    // The button band is exactly as wide as the area the drag monitor leaves alone. If it were
    // wider, a press on a button could arm a window drag.
    EXPECT_EQ(band.width(), int(WindowDragMonitor::keepOutMaxX));
    EXPECT_LE(band.height(), int(WindowDragMonitor::stripHeight) + 8);
    // Close, minimise, maximise from the leading edge, each with its name.
    auto *controls = chrome->controls();
    const std::vector<std::pair<WindowControlButton *, QString>> buttons = {
        {controls->closeButton(), QStringLiteral("Close")},
        {controls->minimizeButton(), QStringLiteral("Minimize")},
        {controls->maximizeButton(), QStringLiteral("Maximize")}};
    // Starting at -1 lets the first button sit at x = 0; after that each must lie strictly to the
    // right of the one before.
    int lastX = -1;
    for (const auto &[button, name] : buttons) {
        EXPECT_EQ(button->accessibleName(), name);
        EXPECT_EQ(button->toolTip(), name);
        // Tab reaches the buttons, but a click does not take the focus away from the content.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
        const QRect inWindow(button->mapTo(w.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(band.contains(inWindow)) << qPrintable(name);
        EXPECT_GT(inWindow.x(), lastX);
        lastX = inWindow.x();
    }

    // Back to the system frame: the buttons go.
    DesktopWindowFrame::setFrameless(*w, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chrome->controls()->isVisible(); }));
    EXPECT_FALSE(chrome->drawsOwnFrame());
}

TEST_F(ChromeFixture, ButtonsWorkFromTheKeyboardAndTheMaximiseButtonFollowsTheWindow)
{
    auto w = makeWindow(true);
    showFrameless(*w);
    auto *controls = chrome->controls();
    // Close and minimise are only recorded, so the window stays up for the rest of the test. The
    // zoom effect records and then runs the real toggle, because the checks below need the window
    // to change state.
    QStringList requests;
    controls->closeEffect = [&](QWidget &) { requests << QStringLiteral("close"); };
    controls->minimizeEffect = [&](QWidget &) { requests << QStringLiteral("minimize"); };
    controls->toggleMaximizedEffect = [&](QWidget &target) {
        requests << QStringLiteral("zoom");
        WindowControls::toggleMaximized(target);
    };
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    controls->closeButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(controls->closeButton()->hasFocus());
    // The keys are sent straight to the buttons, so only the close button needs the focus. Between
    // them the three presses cover Space, Return and the keypad's Enter.
    QTest::keyClick(controls->closeButton(), Qt::Key_Space);
    QTest::keyClick(controls->minimizeButton(), Qt::Key_Return);
    QTest::keyClick(controls->maximizeButton(), Qt::Key_Enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 3; })) << qPrintable(requests.join(u','));
    EXPECT_EQ(requests, (QStringList{QStringLiteral("close"), QStringLiteral("minimize"), QStringLiteral("zoom")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }));
    // The button's kind and its accessible name change together with the window state, so a screen
    // reader hears what the next press will do.
    EXPECT_EQ(controls->maximizeButton()->kind(), WindowControlButton::Kind::restore);
    EXPECT_EQ(controls->maximizeButton()->accessibleName(), QStringLiteral("Restore"));
    QTest::mouseClick(controls->maximizeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMaximized(); }));
    EXPECT_EQ(controls->maximizeButton()->kind(), WindowControlButton::Kind::maximize);
}

// Without an owner's route the close button closes the window.
TEST_F(ChromeFixture, CloseButtonClosesTheWindow)
{
    auto w = makeWindow(true);
    showFrameless(*w);
    QTest::mouseClick(chrome->controls()->closeButton(), Qt::LeftButton);
    // Closing a shown widget hides it. The window is still owned by the test's pointer, so it can
    // be queried afterwards.
    EXPECT_FALSE(w->isVisible());
}

TEST_F(ChromeFixture, EdgePressResizesThroughTheWindowManagerAndTitleBarMovesAndZooms)
{
    auto w = makeWindow(true);
    showFrameless(*w);
    // Edge presses go to the native window rather than to a widget, so they take the window's own
    // input path. The title bar steps further down go to the menu bar widget instead.
    QWindow *handle = w->windowHandle();
    // Away from the edges the press is the content's.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    EXPECT_TRUE(resizes.empty());
    // The window is 600 wide, so 599 is its last column and lies on the right edge.
    QTest::mouseMove(handle, QPoint(599, 200));
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(599, 200));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(599, 200));
    // An override cursor applies to the whole application. Moving back inside must remove it, or
    // the resize shape would stay over the content.
    QTest::mouseMove(handle, QPoint(300, 200));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(0, 399));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(0, 399));
    // Only the two edge presses were recorded, in order; the first press at 300, 200 left no
    // trace.
    EXPECT_EQ(resizes, (std::vector<Qt::Edges>{Qt::RightEdge, Qt::LeftEdge | Qt::BottomEdge}));

    // The title bar's empty part: a drag of 4 px moves, a double-click zooms.
    QMenuBar *bar = w->menuBar();
    const QPoint empty(400, bar->height() / 2);
    // The point must miss the File menu, as a press on a menu item belongs to the menu and would
    // not test the drag.
    ASSERT_EQ(bar->actionAt(empty), nullptr);
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, empty);
    // Two pixels stay below the drag distance and request nothing; six pixels from the press pass
    // it and request one move.
    QTest::mouseMove(bar, empty + QPoint(2, 0));
    EXPECT_EQ(moves, 0);
    QTest::mouseMove(bar, empty + QPoint(6, 0));
    EXPECT_EQ(moves, 1);
    QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, empty + QPoint(6, 0));
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isMaximized(); }));
    // Maximised windows have no edges to drag.
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, QPoint(0, 200));
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(0, 200));
    // The press at x = 0 would resize from the left edge in a normal window. The count staying at
    // 2 shows that it was not requested here.
    EXPECT_EQ(resizes.size(), 2u);
    QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, empty);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isMaximized(); }));
}

// The question is asked while the chrome is being built, so the fallback is settled before the
// window is shown. A later request for a frameless window must then have no effect, and an edge
// press must not resize.
TEST_F(ChromeFixture, WindowManagerThatCannotMoveOrResizeKeepsTheSystemFrame)
{
    auto w = makeWindow(false);
    EXPECT_EQ(windowManagerAsked, 1);
    EXPECT_TRUE(chrome->fellBack());
    EXPECT_TRUE(DesktopWindowFrame::requiresSystemFrame(*w));
    DesktopWindowFrame::setFrameless(*w, true);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_FALSE(DesktopWindowFrame::isFrameless(*w));
    EXPECT_FALSE(chrome->controls()->isVisible());
    QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 200));
    QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(0, 200));
    EXPECT_TRUE(resizes.empty());
}

TEST_F(ChromeFixture, RefusedResizeOrMoveFallsBackToTheSystemFrame)
{
    // A refused resize and a refused move must end the same way, so both run through the same
    // checks on a fresh window.
    for (const bool byMove : {false, true}) {
        auto w = makeWindow(true);
        showFrameless(*w);
        ASSERT_TRUE(chrome->drawsOwnFrame());
        QSignalSpy fellBack(chrome, &DesktopWindowChrome::fellBackToSystemFrame);
        // The refusal starts only once the window draws its own frame. This differs from a window
        // manager that says no at construction: here the fallback has to happen on a live window.
        acceptRequests = false;
        if (byMove) {
            QMenuBar *bar = w->menuBar();
            const QPoint empty(400, bar->height() / 2);
            QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, empty);
            QTest::mouseMove(bar, empty + QPoint(10, 0));
            QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, empty + QPoint(10, 0));
        } else {
            QTest::mousePress(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(599, 200));
            QTest::mouseRelease(w->windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(599, 200));
        }
        // The signal is waited for rather than expected straight after the press, and it must come
        // once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fellBack.size() == 1; })) << (byMove ? "move" : "resize");
        EXPECT_FALSE(DesktopWindowFrame::isFrameless(*w));
        // Changing a widget's window flags hides it in Qt, so this checks that the window is shown
        // again after the switch.
        EXPECT_TRUE(w->isVisible());
        EXPECT_FALSE(chrome->controls()->isVisible());
        // The desktop shell asking again changes nothing.
        DesktopWindowFrame::setFrameless(*w, true);
        EXPECT_FALSE(DesktopWindowFrame::isFrameless(*w));
        // The next pass uses the same fixture fields, so the answer and the recorders go back to
        // their starting values.
        acceptRequests = true;
        resizes.clear();
        moves = 0;
    }
}

TEST(WindowControlButtonColors, FollowTheDesignSystemInLightAndDark)
{
    using Kind = WindowControlButton::Kind;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const auto rest = WindowControlButton::colorsFor(Kind::minimize, scheme, false, false);
        const auto hover = WindowControlButton::colorsFor(Kind::minimize, scheme, true, false);
        const auto pressed = WindowControlButton::colorsFor(Kind::minimize, scheme, true, true);
        // The disc grows more opaque from rest to hover to press, so the three states can be told
        // apart in either scheme.
        EXPECT_LT(rest.disc.alphaF(), hover.disc.alphaF());
        EXPECT_LT(hover.disc.alphaF(), pressed.disc.alphaF());
        // Light glyphs on dark, dark glyphs on light.
        EXPECT_EQ(rest.glyph.lightness() > 128, scheme == ColorScheme::dark);
        const auto closeHover = WindowControlButton::colorsFor(Kind::close, scheme, true, false);
        // The hover disc of the close button has the same colour in light and dark. name() leaves
        // out the alpha, so opacity is not checked by this line.
        EXPECT_EQ(closeHover.disc.name(), QStringLiteral("#c03d18"));
        EXPECT_EQ(closeHover.glyph, QColor(Qt::white));
        EXPECT_NE(WindowControlButton::colorsFor(Kind::close, scheme, true, true).disc, closeHover.disc);
        // Without hover the close button looks like its neighbours: its glyph has the same colour
        // as the minimise glyph.
        EXPECT_EQ(WindowControlButton::colorsFor(Kind::close, scheme, false, false).glyph, rest.glyph);
    }
}

} // namespace
} // namespace zelm::desktop
