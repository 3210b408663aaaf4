#pragma once

#include "core/Clock.h"
#include "voice/CompactVoiceModel.h"

#include <QAbstractButton>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace zelm::voice {

// One control's keyboard focus, activation, tooltip and accessibility; the
// picture is the content view's and the pointer goes to the content view.
class CompactVoiceButton final : public QAbstractButton {
    Q_OBJECT
public:
    CompactVoiceButton(CompactVoiceControl control, CompactVoiceModel &model, std::function<void()> activate,
                       QWidget *parent);
    CompactVoiceControl control() const { return m_control; }
    // A click the pointer handling recognised.
    void activateFromPointer();

protected:
    void paintEvent(QPaintEvent *) override {}
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    CompactVoiceControl m_control;
    CompactVoiceModel &m_model;
    std::function<void()> m_activate;
};

// The compact call control's content, 152 × 64: three 44-point circular
// controls on a capsule, drawn from the model. Left presses run the pointer
// state machine: a release within 4 points on the pressed, still enabled
// control of the same call is a click; 4 points or more moves the window.
class CompactVoiceContentView final : public QWidget {
    Q_OBJECT
public:
    CompactVoiceContentView(CompactVoiceModel &model, CompactVoiceModel::Feedback feedback,
                            CompactVoiceModel::ActionHandler action, Scheduler &scheduler, QWidget *parent = nullptr);

    static constexpr int width = 152;
    static constexpr int height = 64;
    static QRect buttonFrame(int index) { return QRect(10 + 44 * index, 10, 44, 44); }
    // A cell's highlight eases in and out as the pointer enters and leaves.
    static constexpr Duration hoverFade = std::chrono::milliseconds(120);
    // The activity ring eases to each new level.
    static constexpr Duration ringFade = std::chrono::milliseconds(250);
    // One turn of the connecting spinner.
    static constexpr Duration spinnerTurn = std::chrono::seconds(1);
    // Redraw interval while something moves: one display frame.
    static constexpr Duration frameInterval = std::chrono::microseconds(16'667);

    void refreshControls();
    bool hasPendingPointer() const { return m_press.has_value(); }
    void cancelPointer();
    // The pointer state machine; positions in this view's coordinates.
    enum class PointerKind { down, dragged, up };
    bool handlePointer(PointerKind kind, QPointF position);

    CompactVoiceButton *button(CompactVoiceControl control) const { return m_buttons[int(control)]; }
    // The desktop's reduce-motion preference: nothing moves while it is on.
    void setReduceMotion(bool reduce);
    bool reduceMotion() const { return m_reduceMotion; }
    // Whether frames are being drawn: a fade under way or the spinner turning.
    bool isAnimating() const { return m_frame.isActive(); }
    // What is drawn at this moment.
    double highlightShown(CompactVoiceControl control) const;
    double ringOpacityShown() const;
    // The connecting badge's spinner turns (false: none, or a still one).
    bool spinnerTurning() const;
    // Starts moving the window (the desktop's own move); tests replace it.
    std::function<void()> performDrag;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Press {
        QPointF location;
        QUuid callID;
        std::optional<CompactVoiceControl> button;
        bool enabled = false;
    };
    // A value easing out from `from` to `to`; still once `length` passed.
    struct Fade {
        double from = 0;
        double to = 0;
        MonotonicTime start{};
        Duration length{};
        double at(MonotonicTime now) const;
        bool moving(MonotonicTime now) const { return from != to && now < start + length; }
    };
    std::optional<CompactVoiceControl> controlAt(QPointF position) const;
    void paintCell(QPainter &painter, CompactVoiceControl control, bool dark);
    double highlightTarget(CompactVoiceControl control) const;
    // Follows the model: fades towards its new values, or jumps to them.
    void modelChanged();
    void retarget(Fade &fade, double target, bool animate, Duration length);
    void updateFrames();

    CompactVoiceModel &m_model;
    std::array<CompactVoiceButton *, 3> m_buttons{};
    std::optional<Press> m_press;
    bool m_reduceMotion = false;
    Scheduler &m_scheduler;
    ScopedTimer m_frame;
    std::array<Fade, 3> m_highlight{};
    std::array<bool, 3> m_hoverShown{};
    Fade m_ring;
};

} // namespace zelm::voice
