/*
 * Moves a value by chained one-shot timers: animate records start, target and time, and onFrame
 * computes the value from the elapsed time, so late frames do not stretch the animation.
 */
#include "mainwindow/views/Tween.h"

#include "design/ZelmSpinner.h"

#include <algorithm>

namespace zelm::mainwindow {

Tween::Tween(Scheduler &scheduler, std::function<void(double)> apply, double initial)
    : m_scheduler(scheduler), m_apply(std::move(apply)), m_value(initial), m_to(initial), m_frame(scheduler)
{
}

// Halfway, easeOut is already at 1 - 0.5 * 0.5 = 0.75. easeInOut gives 0.125 at a quarter and
// 0.875 at three quarters; its halves meet at 0.5.
double Tween::ease(TweenCurve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
    case TweenCurve::linear:
        return t;
    case TweenCurve::easeOut:
        return 1 - (1 - t) * (1 - t);
    case TweenCurve::easeInOut:
        return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

void Tween::jump(double to)
{
    m_frame.stop();
    m_to = to;
    m_value = to;
    m_apply(m_value);
}

void Tween::animate(double to, Duration duration, TweenCurve curve)
{
    if (duration <= Duration::zero()) {
        jump(to);
        return;
    }
    if (m_frame.isActive() && m_to == to)
        return;
    // Starting from the current value lets a new target take over midway without a jump.
    m_from = m_value;
    m_to = to;
    m_start = m_scheduler.now();
    m_duration = duration;
    m_curve = curve;
    m_frame.start(ZelmSpinner::frameInterval, [this] { onFrame(); });
}

void Tween::onFrame()
{
    const double progress = double((m_scheduler.now() - m_start).count()) / double(m_duration.count());
    if (progress >= 1) {
        // Lands exactly on the target, free of rounding, and starts no further frame.
        m_value = m_to;
        m_apply(m_value);
        return;
    }
    m_value = m_from + (m_to - m_from) * ease(m_curve, progress);
    m_apply(m_value);
    m_frame.start(ZelmSpinner::frameInterval, [this] { onFrame(); });
}

} // namespace zelm::mainwindow
