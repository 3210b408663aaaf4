#pragma once

#include "core/Clock.h"

#include <QObject>

#include <functional>

namespace zelm::mainwindow {

enum class TweenCurve { linear, easeOut, easeInOut };

// A value that moves from where it is to a target over a duration, one
// display frame at a time on the injected scheduler, so fades and highlights
// run in virtual time in tests. `apply` sees every frame's value.
class Tween final {
public:
    Tween(Scheduler &scheduler, std::function<void(double)> apply, double initial = 0);
    Tween(const Tween &) = delete;
    Tween &operator=(const Tween &) = delete;

    // A zero duration jumps at once.
    void animate(double to, Duration duration, TweenCurve curve);
    void jump(double to);

    double value() const { return m_value; }
    double target() const { return m_to; }
    bool isRunning() const { return m_frame.isActive(); }

    static double ease(TweenCurve curve, double progress);

private:
    void onFrame();

    Scheduler &m_scheduler;
    std::function<void(double)> m_apply;
    double m_value;
    double m_from = 0;
    double m_to = 0;
    MonotonicTime m_start{};
    Duration m_duration{};
    TweenCurve m_curve = TweenCurve::linear;
    ScopedTimer m_frame;
};

} // namespace zelm::mainwindow
