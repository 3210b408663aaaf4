/*
 * Paints a pulsing mark with a ring that draws itself, holds and then erases itself, in a 2.5
 * second cycle. The wall clock gives a time within the cycle, phase() turns that into opacities
 * and ring ends, and paintFrame() draws them. No animation progress is stored; the frame timer
 * merely asks for repaints. That timer runs while the spinner is animating, visible and not under
 * reduced motion, so each change to one of these has to go through updateTimer().
 */
#include "design/ZelmSpinner.h"

#include "design/ZelmCircleMark.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zelm {

namespace {

// 1 January 2001 00:00 UTC, the reference date of the cycle, in Unix seconds.
constexpr std::chrono::seconds referenceDate{978'307'200};
constexpr std::int64_t cycleNanoseconds = 2'500'000'000;

// Cubic Bézier timing curve from (0, 0) to (1, 1): solve x(t) = progress, return y(t).
struct UnitBezier {
    double ax, bx, cx, ay, by, cy;
    UnitBezier(double x1, double y1, double x2, double y2)
    {
        // Power-form coefficients of the curve. With the ends fixed at 0 and 1, a + b + c is 1, so
        // x(1) and y(1) are 1. For x1 0.85 and x2 0.15 this gives cx 2.55, bx -4.65 and ax 3.1.
        cx = 3 * x1;
        bx = 3 * (x2 - x1) - cx;
        ax = 1 - cx - bx;
        cy = 3 * y1;
        by = 3 * (y2 - y1) - cy;
        ay = 1 - cy - by;
    }
    double x(double t) const { return ((ax * t + bx) * t + cx) * t; }
    double y(double t) const { return ((ay * t + by) * t + cy) * t; }
    double dx(double t) const { return (3 * ax * t + 2 * bx) * t + cx; }
    // Tries up to eight Newton steps, then halves an interval. The halving relies on x(t) rising
    // with t, which holds while x1 and x2 lie within 0 to 1.
    double solve(double progress) const
    {
        constexpr double epsilon = 1e-12;
        double t = progress;
        for (int i = 0; i < 8; ++i) {
            const double error = x(t) - progress;
            if (std::fabs(error) < epsilon)
                return y(t);
            const double slope = dx(t);
            // Dividing by a slope this small would throw t far outside the curve.
            if (std::fabs(slope) < 1e-9)
                break;
            t -= error / slope;
        }
        // Bisection where Newton stalls (flat ends of this curve).
        double lo = 0, hi = 1;
        t = progress;
        for (int i = 0; i < 100 && hi - lo > epsilon; ++i) {
            if (x(t) < progress)
                lo = t;
            else
                hi = t;
            t = (lo + hi) / 2;
        }
        return y(t);
    }
};

// Value at time t of a change that runs from start to end, held at `from` before and at `to`
// after. The two early returns also keep the division from meeting a zero length.
double tween(double t, double start, double end, double from, double to, bool eased)
{
    if (t <= start)
        return from;
    if (t >= end)
        return to;
    const double progress = (t - start) / (end - start);
    return from + (to - from) * (eased ? ZelmSpinner::easing(progress) : progress);
}

} // namespace

// A negative, infinite or NaN size becomes 0. The widget's side is rounded up to whole pixels
// while m_size keeps the fraction: 15.5 gives a 16 pixel widget with a 15.5 mark centred in it.
ZelmSpinner::ZelmSpinner(qreal size, bool isAnimating, std::optional<QColor> color, Scheduler &scheduler,
                         QWidget *parent)
    : QWidget(parent), m_size(size > 0 && std::isfinite(size) ? size : 0), m_animating(isAnimating),
      m_color(std::move(color)), m_scheduler(scheduler), m_frame(scheduler)
{
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = int(std::ceil(m_size));
    setFixedSize(side, side);
}

ZelmSpinner::~ZelmSpinner() = default;

double ZelmSpinner::easing(double progress)
{
    static const UnitBezier curve(0.85, 0.0, 0.15, 1.0);
    return curve.solve(std::clamp(progress, 0.0, 1.0));
}

double ZelmSpinner::cycleTime(WallTime at)
{
    // Integer nanoseconds keep the remainder exact however far the date is.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch() - referenceDate);
    // The remainder takes the sign of the dividend: 7.2 s after the reference gives 2.2 s, while 1
    // s before it gives -1 s, which becomes 1.5 s.
    std::int64_t rest = since.count() % cycleNanoseconds;
    if (rest < 0) // dates before 2001 still land inside the cycle
        rest += cycleNanoseconds;
    return double(rest) / 1e9;
}

ZelmSpinnerPhase ZelmSpinner::phase(double t)
{
    t = std::clamp(t, 0.0, cycleDuration);
    // The ring grows until 1.05 s, everything holds until 1.8 s, and then it is erased from its
    // start until 2.5 s. At 2.15 s the eased progress is 0.5, so the mark's opacity is 0.65, the
    // ring's 0.625, and the ring covers 0.5 to 1. Both ends of the cycle have an empty ring and
    // equal opacities, so the wrap does not jump.
    constexpr double drawn = 1.05, holdEnd = 1.8, end = 2.5;
    ZelmSpinnerPhase p;
    p.markOpacity = t < holdEnd ? tween(t, 0, drawn, 0.3, 1.0, true) : tween(t, holdEnd, end, 1.0, 0.3, true);
    p.ringTo = tween(t, 0, drawn, 0.0, 1.0, true);
    p.ringFrom = tween(t, holdEnd, end, 0.0, 1.0, true);
    p.ringOpacity = t < holdEnd ? tween(t, 0, drawn, 0.25, 1.0, true) : tween(t, holdEnd, end, 1.0, 0.25, true);
    return p;
}

void ZelmSpinner::paintFrame(QPainter &painter, const QRectF &rect, qreal size, const ZelmSpinnerPhase &phase,
                             const QColor &color)
{
    const QRectF square(rect.center().x() - size / 2, rect.center().y() - size / 2, size, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(phase.markOpacity);
    ZelmCircleMark::paint(painter, square, color);

    const double span = phase.ringTo - phase.ringFrom;
    if (span > 0) {
        // At size 64 the ring is 61.2 across and the pen 2.5 wide, so the outer edge spans 63.7
        // and stays inside the square.
        const qreal ringSide = size * 61.2 / 64;
        const QRectF ring(square.center().x() - ringSide / 2, square.center().y() - ringSide / 2, ringSide, ringSide);
        // The trim runs clockwise on screen from the circle's start at 3 o'clock.
        QPainterPath arc;
        // Qt counts angles counterclockwise, hence the minus signs. A ring from 0.5 to 1 starts at
        // -180 degrees, 9 o'clock, and sweeps -180 over the top to 3 o'clock.
        arc.arcMoveTo(ring, -phase.ringFrom * 360);
        arc.arcTo(ring, -phase.ringFrom * 360, -span * 360);
        QPen pen(color, size * 2.5 / 64, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10.0 / 2); // Qt measures from the join point: half the platform's ratio
        // Replaces the mark's opacity rather than multiplying with it.
        painter.setOpacity(phase.ringOpacity);
        painter.strokePath(arc, pen);
    }
    painter.restore();
}

bool ZelmSpinner::isRunning() const
{
    return m_frame.isActive();
}

ZelmSpinnerPhase ZelmSpinner::currentPhase() const
{
    if (!m_animating || m_reduceMotion)
        return stillPhase;
    // Taken from the clock, not from a frame count, so late frames do not slow the cycle and
    // spinners sharing a scheduler stay in step.
    return phase(cycleTime(m_scheduler.wallNow()));
}

void ZelmSpinner::setAnimating(bool animating)
{
    if (animating == m_animating)
        return;
    m_animating = animating;
    // Runs after the member is set, because updateTimer() reads it.
    updateTimer();
    update();
}

void ZelmSpinner::setColor(std::optional<QColor> color)
{
    m_color = std::move(color);
    update();
}

void ZelmSpinner::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    updateTimer();
    update();
}

void ZelmSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter, QRectF(rect()), m_size, currentPhase(), m_color.value_or(palette().color(QPalette::WindowText)));
}

void ZelmSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void ZelmSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

// Brings the timer in line with the current state. A frame already pending is left alone, so
// repeated calls do not push it back.
void ZelmSpinner::updateTimer()
{
    const bool run = m_animating && !m_reduceMotion && isVisible();
    if (run && !m_frame.isActive())
        m_frame.start(frameInterval, [this] { onFrame(); });
    else if (!run)
        m_frame.stop();
}

void ZelmSpinner::onFrame()
{
    update();
    // Each frame schedules the next one, so the chain goes on until updateTimer() stops it.
    m_frame.start(frameInterval, [this] { onFrame(); });
}

} // namespace zelm

#include "moc_ZelmSpinner.cpp"
