#pragma once

#include "core/Clock.h"

#include <QObject>

#include <optional>

class QWidget;

namespace zelm::webview {

// The person's last input on a web view: a mouse button, a touch, or Return,
// Enter or Space pressed or released, on the view or on the engine's render
// widget inside it. The engine reports a script's `location.href = ...` the
// same way as a clicked link; only a navigation that follows such input
// within a short window is the person's. Each input vouches for one
// navigation: taking it clears it. Main thread.
class UserActivationTracker : public QObject {
    Q_OBJECT
public:
    // How long after the input a navigation still counts as its result.
    static constexpr std::chrono::milliseconds activationWindow{2000};

    // Watches `view` and every widget it gains (the render widget comes and
    // goes with the renderer); a child of `view`.
    UserActivationTracker(QWidget *view, const Clock &clock);

    // True when input arrived within the window and has not vouched for a
    // navigation yet; it then has.
    bool consume();
    // As consume(), without using the input up.
    bool isActive() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QObject *object);
    void noteInput();

    const Clock &m_clock;
    std::optional<MonotonicTime> m_lastInput;
};

} // namespace zelm::webview
