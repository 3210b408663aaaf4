#pragma once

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
                            CompactVoiceModel::ActionHandler action, QWidget *parent = nullptr);

    static constexpr int width = 152;
    static constexpr int height = 64;
    static QRect buttonFrame(int index) { return QRect(10 + 44 * index, 10, 44, 44); }

    void refreshControls();
    bool hasPendingPointer() const { return m_press.has_value(); }
    void cancelPointer();
    // The pointer state machine; positions in this view's coordinates.
    enum class PointerKind { down, dragged, up };
    bool handlePointer(PointerKind kind, QPointF position);

    CompactVoiceButton *button(CompactVoiceControl control) const { return m_buttons[int(control)]; }
    void setReduceMotion(bool reduce) { m_reduceMotion = reduce; }
    // Starts moving the window (the desktop's own move); tests replace it.
    std::function<void()> performDrag;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Press {
        QPointF location;
        QUuid callID;
        std::optional<CompactVoiceControl> button;
        bool enabled = false;
    };
    std::optional<CompactVoiceControl> controlAt(QPointF position) const;
    void paintCell(QPainter &painter, CompactVoiceControl control, bool dark);

    CompactVoiceModel &m_model;
    std::array<CompactVoiceButton *, 3> m_buttons{};
    std::optional<Press> m_press;
    bool m_reduceMotion = false;
};

} // namespace zelm::voice
