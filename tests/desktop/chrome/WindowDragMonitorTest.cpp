/*
 * Checks when a left press in the top strip of a frameless window turns into a window move or a
 * zoom. A press arms the monitor, a move past the threshold runs the drag and release effects, and
 * a release or a stop disarms it. The fixture replaces those effects with recorders, while a spy
 * on the widget counts what still reaches the content. The monitor must be started before it sees
 * input. The last tests cover switching the frame on a visible window and the tint of the glass
 * backing.
 */
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/chrome/WindowDragMonitor.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::desktop {
namespace {

// A real frameless top-level window on the offscreen platform; presses and
// drags go through Qt's own input path (QTest), so the monitor sees them as
// it sees a user's.
class DragFixture : public ::testing::Test {
protected:
    DragFixture()
    {
        window = makeWindow(Qt::Window | Qt::FramelessWindowHint);
        monitor.performDragEffect = [this](QWindow &w, QPointF press) { drags.push_back({&w, press}); };
        // After recording, the release is passed on as a synthetic mouse-up. Without it the
        // content would have seen a press that never ends, because the move that starts the drag
        // is consumed.
        monitor.releaseGestureEffect = [this](QWindow &w, QPointF at) {
            releases.push_back({&w, at});
            WindowDragMonitor::sendSyntheticMouseUp(w, at);
        };
        monitor.start();
    }
    // Members are destroyed in reverse order, so the recorders go before the window and the
    // monitor. Stopping first keeps a late event from reaching an effect that writes to them.
    ~DragFixture() override { monitor.stop(); }

    std::unique_ptr<QWidget> makeWindow(Qt::WindowFlags flags)
    {
        auto w = std::make_unique<QWidget>(nullptr, flags);
        w->resize(400, 300);
        // The spy sits on the widget, so it counts only what the monitor let through. It is
        // declared before the window and so outlives it, and windows made by the tests share its
        // counts.
        w->installEventFilter(&contentSpy);
        w->show();
        // A function that returns a value cannot use the fatal assertion, so a failure here is
        // noted and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    QWindow *handle() const { return window->windowHandle(); }
    void press(QWindow *w, QPointF at)
    {
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    void moveTo(QWindow *w, QPointF at) { QTest::mouseMove(w, at.toPoint()); }
    void release(QWindow *w, QPointF at) { QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at.toPoint()); }

    struct ContentSpy : QObject {
        int presses = 0, releases = 0, moves = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++presses;
            else if (e->type() == QEvent::MouseButtonRelease)
                ++releases;
            else if (e->type() == QEvent::MouseMove)
                ++moves;
            // Returning false lets the event continue, so counting does not change what the widget
            // receives.
            return false;
        }
    } contentSpy;

    struct Call {
        QWindow *window;
        QPointF at;
    };
    WindowDragMonitor monitor;
    std::unique_ptr<QWidget> window;
    std::vector<Call> drags;
    std::vector<Call> releases;
};

TEST_F(DragFixture, BelowThresholdPassesEventsThenFourPixelsStartTheMove)
{
    const QPointF start(200, 10);
    press(handle(), start);
    EXPECT_TRUE(monitor.isArmed());
    EXPECT_EQ(contentSpy.presses, 1); // the press always reaches the content
    // The press was at x = 200. At 203 the distance is 3, below the threshold of 4, so the move
    // goes to the content; at 204 it is exactly 4, which is enough.
    moveTo(handle(), QPointF(203, 10));
    EXPECT_TRUE(drags.empty());
    EXPECT_EQ(contentSpy.moves, 1);
    moveTo(handle(), QPointF(204, 10));
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].window, handle());
    // The drag effect receives the place of the original press, while the release effect receives
    // the place the pointer has reached.
    EXPECT_EQ(drags[0].at, start);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].at, QPointF(204, 10));
    // The content saw the synthetic release but not the consumed drag.
    EXPECT_EQ(contentSpy.releases, 1);
    EXPECT_EQ(contentSpy.moves, 1);
    EXPECT_FALSE(monitor.isArmed());
    // The test's own button is still down, since the earlier release was synthetic. Letting it go
    // leaves no pressed button behind for later input.
    release(handle(), QPointF(204, 10));
}

TEST_F(DragFixture, StripAndKeepOutEdges)
{
    // The strip holds the top 24 px; the keep-out band its leading 80 px.
    EXPECT_TRUE(WindowDragMonitor::isInTopStrip({100, 24}, 24, 80));
    // Both limits are inclusive: y = 24 is still in the strip and 24.5 is not, while x = 80 still
    // belongs to the keep-out band and 80.5 does not.
    EXPECT_FALSE(WindowDragMonitor::isInTopStrip({100, 24.5}, 24, 80));
    EXPECT_FALSE(WindowDragMonitor::isInTopStrip({80, 5}, 24, 80));
    EXPECT_TRUE(WindowDragMonitor::isInTopStrip({80.5, 5}, 24, 80));
    EXPECT_TRUE(WindowDragMonitor::exceedsThreshold({0, 0}, {0, 4}, 4));
    // The distance is measured in a straight line: 2.8 on both axes gives about 3.96, just under
    // 4, although the two add up to 5.6.
    EXPECT_FALSE(WindowDragMonitor::exceedsThreshold({0, 0}, {2.8, 2.8}, 4));

    press(handle(), {200, 25});
    EXPECT_FALSE(monitor.isArmed());
    moveTo(handle(), {240, 60});
    release(handle(), {240, 60});
    press(handle(), {80, 5});
    EXPECT_FALSE(monitor.isArmed());
    release(handle(), {80, 5});
    // Test presses are rounded to whole pixels, so 81 is the first column outside the band.
    press(handle(), {81, 5});
    EXPECT_TRUE(monitor.isArmed());
    release(handle(), {81, 5});
    EXPECT_TRUE(drags.empty());
}

TEST_F(DragFixture, DoubleClickInTheStripZoomsTheWindow)
{
    int zooms = 0;
    monitor.zoomEffect = [&](QWindow &w) {
        EXPECT_EQ(&w, handle());
        ++zooms;
    };
    // In the strip: consumed and zoomed; in the buttons' band or below the
    // strip: the content's.
    QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    EXPECT_EQ(zooms, 1);
    QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 60));
    // A right double-click in the strip does not zoom either, so the count stays at 1.
    QTest::mouseDClick(handle(), Qt::RightButton, Qt::NoModifier, QPoint(200, 10));
    EXPECT_EQ(zooms, 1);
    EXPECT_TRUE(drags.empty());

    // The default effect maximises and restores the real window.
    monitor.zoomEffect = WindowDragMonitor().zoomEffect;
    QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }));
    QTest::mouseDClick(handle(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }));
}

TEST_F(DragFixture, ReleaseAndStopDisarm)
{
    press(handle(), {200, 10});
    release(handle(), {201, 10});
    EXPECT_FALSE(monitor.isArmed());
    press(handle(), {200, 10});
    moveTo(handle(), {240, 10});
    EXPECT_TRUE(drags.empty() == false);
    release(handle(), {240, 10});
    drags.clear();

    press(handle(), {200, 10});
    EXPECT_TRUE(monitor.isArmed());
    monitor.stop();
    EXPECT_FALSE(monitor.isArmed());
    moveTo(handle(), {260, 10});
    EXPECT_TRUE(drags.empty());
    // One of the two moves is the step that Qt delivers before the release at 201, and the other
    // is the move to 260. The drag to 240 was consumed and is not counted.
    EXPECT_EQ(contentSpy.moves, 2); // passed on untouched
    release(handle(), {260, 10});
    monitor.stop(); // idempotent
    monitor.start();
    monitor.start();
    EXPECT_TRUE(monitor.isRunning());
}

// Events are handed to the monitor directly, and the result tells whether it consumed them. A move
// without a button, or one in another window, neither starts a drag nor disarms. The same event
// sent to the pressed window then starts it, so the arming had survived.
TEST_F(DragFixture, MoveWithoutButtonOrInAnotherWindowLeavesTheArming)
{
    auto other = makeWindow(Qt::Window | Qt::FramelessWindowHint);
    press(handle(), {200, 10});
    QMouseEvent hover(QEvent::MouseMove, QPointF(260, 10), QPointF(260, 10), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    EXPECT_FALSE(monitor.handle(handle(), &hover));
    QMouseEvent elsewhere(QEvent::MouseMove, QPointF(260, 10), QPointF(260, 10), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
    EXPECT_FALSE(monitor.handle(other->windowHandle(), &elsewhere));
    EXPECT_TRUE(monitor.isArmed());
    EXPECT_TRUE(monitor.handle(handle(), &elsewhere));
    EXPECT_EQ(drags.size(), 1u);
    release(handle(), {260, 10});
}

// A system-framed window, a tool window and a sheet are refused even though the last two are
// frameless. The fixture's own window is refused too once it is full screen.
TEST_F(DragFixture, IneligibleWindowsNeverArm)
{
    auto framed = makeWindow(Qt::Window);
    auto tool = makeWindow(Qt::Tool | Qt::FramelessWindowHint);
    auto sheet = makeWindow(Qt::Sheet | Qt::FramelessWindowHint);
    EXPECT_FALSE(WindowDragMonitor::isEligible(*framed->windowHandle()));
    EXPECT_FALSE(WindowDragMonitor::isEligible(*tool->windowHandle()));
    EXPECT_FALSE(WindowDragMonitor::isEligible(*sheet->windowHandle()));
    for (QWidget *w : {framed.get(), tool.get(), sheet.get()}) {
        press(w->windowHandle(), {200, 10});
        EXPECT_FALSE(monitor.isArmed());
        release(w->windowHandle(), {200, 10});
    }
    window->showFullScreen();
    // Lets the change of state be processed before eligibility is read from the window.
    QApplication::processEvents();
    EXPECT_FALSE(WindowDragMonitor::isEligible(*handle()));
    press(handle(), {200, 10});
    EXPECT_FALSE(monitor.isArmed());
    release(handle(), {200, 10});
}

TEST_F(DragFixture, DefaultEffectAsksTheWindowSystemToMove)
{
    // Offscreen has no window manager to move the window: the request is
    // made and refused without harm, and the press is still ended.
    WindowDragMonitor plain;
    plain.start();
    // The fixture's monitor is stopped so that its recorders cannot take the gesture; only the
    // monitor with default effects handles it.
    monitor.stop();
    press(handle(), {200, 10});
    moveTo(handle(), {220, 10});
    EXPECT_FALSE(plain.isArmed());
    EXPECT_EQ(contentSpy.releases, 1);
    release(handle(), {220, 10});
}

TEST(DesktopWindowFrameTest, FramelessSwitchKeepsGeometryAndVisibility)
{
    QWidget w;
    w.setGeometry(40, 50, 420, 310);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect before = w.geometry();
    DesktopWindowFrame::setFrameless(w, true);
    EXPECT_TRUE(DesktopWindowFrame::isFrameless(w));
    // The native window is looked up again after each switch instead of being kept in a variable,
    // since changing the flags may replace it.
    EXPECT_TRUE(w.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), before);
    EXPECT_TRUE(WindowDragMonitor::isEligible(*w.windowHandle()));
    DesktopWindowFrame::setFrameless(w, false);
    EXPECT_FALSE(DesktopWindowFrame::isFrameless(w));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.geometry(), before);
    EXPECT_FALSE(WindowDragMonitor::isEligible(*w.windowHandle()));
}

TEST(DesktopGlassBackingViewTest, TintFollowsThePaletteAtTheSameOpacity)
{
    QWidget host;
    host.resize(120, 80);
    DesktopGlassBackingView *glass = DesktopWindowGlass::make(&host);
    glass->setGeometry(0, 0, 120, 80);
    // The factory sets an opacity of 0.5, whereas a view constructed directly starts at 0.35.
    EXPECT_DOUBLE_EQ(glass->backingOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(DesktopGlassBackingView().backingOpacity(), 0.35);
    // The glass must let mouse events through, or it would catch presses meant for what lies
    // beneath it.
    EXPECT_TRUE(glass->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The image starts fully transparent and the widget's window background is not drawn, so the
    // alpha read back is the glass's own. The format is not premultiplied, so a tint of 240 reads
    // as about 240 and not as half of it.
    auto render = [&](const QColor &window) {
        QPalette p = glass->palette();
        p.setColor(QPalette::Window, window);
        glass->setPalette(p);
        QImage image(120, 80, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        glass->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(60, 40);
    };
    const QColor light = render(QColor(240, 240, 240));
    // Half of 255 is 127.5, which eight bits cannot hold, so the result is about 0.498 or 0.502;
    // the tolerance covers either.
    EXPECT_NEAR(light.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(light.red(), 240, 2);
    const QColor dark = render(QColor(30, 30, 30));
    EXPECT_NEAR(dark.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(dark.red(), 30, 2);
    // Values above 1 are clamped, so 1.5 is stored as 1.0.
    glass->setBackingOpacity(1.5);
    EXPECT_DOUBLE_EQ(glass->backingOpacity(), 1.0);
}

} // namespace
} // namespace zelm::desktop
