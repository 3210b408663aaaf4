#include "RenderTesting.h"

#include "VirtualScheduler.h"
#include "design/ZelmSpinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace zelm;
using namespace std::chrono_literals;

namespace {

// 1 January 2001 UTC in Unix time: the cycle's reference date.
const WallTime referenceDate{978'307'200s};

TEST(SpinnerCycle, TimeFromTheReferenceDateModuloTheLoop)
{
    struct Case {
        WallTime at;
        double expected;
    };
    const Case cases[] = {
        {referenceDate, 0},
        {referenceDate + 1050ms, 1.05},
        {referenceDate + 2500ms, 0},
        {referenceDate + 3700ms, 1.2},
        {referenceDate - 500ms, 2.0}, // before 2001 still inside the loop
        {WallTime(1'767'225'600s), 0},  // 2026-01-01, a whole number of loops later
        {WallTime(1'767'225'600s) + 1800ms, 1.8},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(ZelmSpinner::cycleTime(c.at), c.expected, 1e-9);
}

TEST(SpinnerCycle, KeyframesAtTheirTimes)
{
    const double half = ZelmSpinner::easing(0.5);
    EXPECT_NEAR(half, 0.5, 1e-9); // the curve is symmetric about its middle
    struct Case {
        double t;
        ZelmSpinnerPhase phase; // markOpacity, ringFrom, ringTo, ringOpacity
    };
    const Case cases[] = {
        {0.0, {0.3, 0, 0, 0.25}},                  // empty ring, dim
        {0.525, {0.65, 0, 0.5, 0.625}},            // drawing in, half way along the curve
        {1.05, {1, 0, 1, 1}},                      // full and bright
        {1.4, {1, 0, 1, 1}},                       // held
        {1.8, {1, 0, 1, 1}},                       // erasing begins
        {2.15, {0.65, 0.5, 1, 0.625}},             // erasing, half way
        {2.5, {0.3, 1, 1, 0.25}},                  // empty again: no jump into the next loop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        const ZelmSpinnerPhase p = ZelmSpinner::phase(c.t);
        EXPECT_NEAR(p.markOpacity, c.phase.markOpacity, 1e-9);
        EXPECT_NEAR(p.ringFrom, c.phase.ringFrom, 1e-9);
        EXPECT_NEAR(p.ringTo, c.phase.ringTo, 1e-9);
        EXPECT_NEAR(p.ringOpacity, c.phase.ringOpacity, 1e-9);
    }
    // The ring is empty where the loop starts and ends.
    EXPECT_EQ(ZelmSpinner::phase(0).ringTo - ZelmSpinner::phase(0).ringFrom, 0);
    EXPECT_EQ(ZelmSpinner::phase(2.5).ringTo - ZelmSpinner::phase(2.5).ringFrom, 0);
}

TEST(SpinnerCycle, EasingStartsSlowEndsSlowAndNeverTurnsBack)
{
    EXPECT_EQ(ZelmSpinner::easing(0), 0);
    EXPECT_NEAR(ZelmSpinner::easing(1), 1, 1e-12);
    EXPECT_LT(ZelmSpinner::easing(0.25), 0.1);
    EXPECT_GT(ZelmSpinner::easing(0.75), 0.9);
    double previous = 0;
    for (int i = 1; i <= 200; ++i) {
        const double v = ZelmSpinner::easing(i / 200.0);
        EXPECT_GE(v, previous - 1e-12);
        previous = v;
    }
}

class SpinnerWidget : public ::testing::Test {
protected:
    VirtualScheduler clock{WallTime(1'767'225'600s)}; // cycle time 0
};

TEST_F(SpinnerWidget, FramesComeFromTheInjectedClock)
{
    ZelmSpinner spinner(64, true, QColor(Qt::black), clock);
    spinner.show();
    EXPECT_TRUE(spinner.isRunning());
    EXPECT_EQ(spinner.currentPhase(), ZelmSpinner::phase(0));
    clock.advance(1050ms);
    EXPECT_NEAR(spinner.currentPhase().ringTo, 1, 1e-9);
    EXPECT_TRUE(spinner.isRunning()); // redraws every frame while shown
    spinner.hide();
    EXPECT_FALSE(spinner.isRunning());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(SpinnerWidget, SpinnersStartedApartShowTheSameFrame)
{
    ZelmSpinner first(64, true, QColor(Qt::black), clock);
    first.show();
    clock.advance(700ms);
    ZelmSpinner second(64, true, QColor(Qt::black), clock);
    second.show();
    clock.advance(300ms);
    EXPECT_EQ(first.currentPhase(), second.currentPhase());
    EXPECT_EQ(test::renderWidget(first), test::renderWidget(second));
}

TEST_F(SpinnerWidget, StillWhenMotionIsReducedOrAnimationOff)
{
    ZelmSpinner reduced(64, true, QColor(Qt::black), clock);
    reduced.setReduceMotion(true);
    reduced.show();
    ZelmSpinner stopped(64, false, QColor(Qt::black), clock);
    stopped.show();
    for (ZelmSpinner *s : {&reduced, &stopped}) {
        EXPECT_FALSE(s->isRunning()); // never redraws on its own
        EXPECT_EQ(s->currentPhase(), ZelmSpinner::stillPhase);
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
    reduced.setReduceMotion(false);
    EXPECT_TRUE(reduced.isRunning());
    stopped.setAnimating(true);
    EXPECT_TRUE(stopped.isRunning());
}

TEST_F(SpinnerWidget, RingGeometryAndTrimDirection)
{
    // Size 64: a ring 61.2 across (radius 30.6) with a 2.5 line, inside the square.
    ZelmSpinner spinner(64, true, QColor(Qt::black), clock);
    spinner.show();
    const auto shotAt = [&](std::chrono::milliseconds t, const char *name) {
        clock.advance(t);
        const QImage image = test::renderWidget(spinner, 2);
        test::saveShot(image, QString::fromLatin1(name));
        return image;
    };
    // Pixel positions (2x) on the ring at 3, 6, 9 and 12 o'clock.
    const QPoint east(2 * 32 + 61, 64), south(64, 2 * 32 + 61), west(64 - 61, 64), north(64, 64 - 61);

    const QImage empty = shotAt(0ms, "spinner-64-t0.00");
    for (const QPoint p : {east, south, west, north})
        EXPECT_EQ(test::alphaAt(empty, p.x(), p.y()), 0);

    // A third drawn: from 3 o'clock clockwise past 6, not yet at 9.
    const QImage drawing = shotAt(500ms, "spinner-64-t0.50");
    const ZelmSpinnerPhase p = spinner.currentPhase();
    ASSERT_GT(p.ringTo, 0.3);
    ASSERT_LT(p.ringTo, 0.7);
    EXPECT_GT(test::alphaAt(drawing, east.x(), east.y()), 100);
    EXPECT_GT(test::alphaAt(drawing, south.x(), south.y()), 100);
    EXPECT_EQ(test::alphaAt(drawing, west.x(), west.y()), 0);
    EXPECT_EQ(test::alphaAt(drawing, north.x(), north.y()), 0);

    const QImage full = shotAt(550ms, "spinner-64-t1.05");
    for (const QPoint q : {east, south, west, north})
        EXPECT_EQ(test::alphaAt(full, q.x(), q.y()), 255);
    // The line is 2.5 points (5 px) thick and stays inside the 64-point square.
    const QRect ink = test::inkBounds(full, 128);
    EXPECT_GE(ink.left(), 0);
    EXPECT_LE(ink.right(), 127);
    EXPECT_NEAR(ink.width(), 2 * (61.2 + 2.5), 2);
    int thickness = 0;
    for (int x = 127; x > 112; --x) // outside the mark's disc
        thickness += test::alphaAt(full, x, 64) > 128;
    EXPECT_NEAR(thickness, 5, 1);

    // Erasing from the start: half gone, 6 o'clock erased, 12 still there.
    const QImage erasing = shotAt(1100ms, "spinner-64-t2.15");
    EXPECT_EQ(test::alphaAt(erasing, south.x(), south.y()), 0);
    EXPECT_GT(test::alphaAt(erasing, north.x(), north.y()), 100);
}

} // namespace
