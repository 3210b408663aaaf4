#pragma once

#include "core/Clock.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace zelm {

// One frame of the spinner's animation.
struct ZelmSpinnerPhase {
    double markOpacity = 0.3;
    double ringFrom = 0;
    double ringTo = 0;
    double ringOpacity = 0.25;

    friend bool operator==(const ZelmSpinnerPhase &, const ZelmSpinnerPhase &) = default;
};

// The loading indicator: the circular mark with a ring that draws itself in
// and out on a 2.5 s loop. The phase comes from the wall clock of the
// injected scheduler, so every spinner shows the same frame at one moment.
class ZelmSpinner final : public QWidget {
    Q_OBJECT
public:
    static constexpr double cycleDuration = 2.5;
    // Redraw interval while animating: one display frame.
    static constexpr Duration frameInterval = std::chrono::microseconds(16'667);

    explicit ZelmSpinner(qreal size, bool isAnimating = true, std::optional<QColor> color = std::nullopt,
                         Scheduler &scheduler = Scheduler::system(), QWidget *parent = nullptr);
    ~ZelmSpinner() override;

    qreal spinnerSize() const { return m_size; }
    bool isAnimating() const { return m_animating; }
    void setAnimating(bool animating);
    std::optional<QColor> color() const { return m_color; }
    void setColor(std::optional<QColor> color);
    // The desktop has no shared reduce-motion setting; the owner passes it in.
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

    // Whether the frame timer runs (animating, motion allowed, visible).
    bool isRunning() const;
    // The phase drawn now: the timeline's, or the full still ring.
    ZelmSpinnerPhase currentPhase() const;

    // Seconds since 1 January 2001 UTC modulo the cycle, in [0, 2.5).
    static double cycleTime(WallTime at);
    // The keyframe timeline at a cycle time (clamped to the cycle).
    static ZelmSpinnerPhase phase(double cycleTime);
    // What a spinner that does not move shows: full ring, everything opaque.
    static constexpr ZelmSpinnerPhase stillPhase{1.0, 0.0, 1.0, 1.0};
    // The timing curve of the eased keyframes: cubic Bézier (0.85, 0), (0.15, 1).
    static double easing(double progress);

    // Draws one frame into a `size` square centred in `rect`.
    static void paintFrame(QPainter &painter, const QRectF &rect, qreal size, const ZelmSpinnerPhase &phase,
                           const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTimer();
    void onFrame();

    qreal m_size;
    bool m_animating;
    std::optional<QColor> m_color;
    bool m_reduceMotion = false;
    Scheduler &m_scheduler;
    ScopedTimer m_frame;
};

} // namespace zelm
