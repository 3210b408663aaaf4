#pragma once

#include "design/ColorScheme.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace zelm {
class AccessibleAnnouncer;
}

namespace zelm::shortcuts {

class ShortcutCaptureState;

// The shortcut field of the settings page: shows one action's shortcut as
// key caps ("Set Shortcut" when unassigned); clicked, or Space or Return
// pressed while focused, it records the next combination typed. A
// combination needs one of Command (Ctrl), Control (Super), Option (Alt)
// or Function; the validator may refuse it with a reason, which is shown
// and announced while recording goes on. Escape cancels, Tab moves on.
class KeyRecorderView : public QWidget {
    Q_OBJECT
public:
    explicit KeyRecorderView(QWidget *parent = nullptr);
    // Uses `capture` instead of the root's shared state (tests).
    KeyRecorderView(ShortcutCaptureState &capture, QWidget *parent = nullptr);
    ~KeyRecorderView() override;

    std::uint16_t keyCode() const { return m_keyCode; }
    std::uint32_t modifierFlags() const { return m_modifierFlags; }
    bool isAssigned() const { return m_isAssigned; }
    bool isDimmed() const { return m_isDimmed; }
    QString shortcutName() const { return m_shortcutName; }
    bool isRecording() const { return m_isRecording; }
    std::optional<QString> validationMessage() const { return m_validationMessage; }
    // What assistive technology reads: the value ("Alt+Shift+T", "Not assigned",
    // "Press keys…") and the help text. The role is a button, static text
    // while dimmed.
    QString accessibleValue() const { return m_accessibleValue; }
    QString accessibleHelp() const { return m_accessibleHelp; }

    // Shown values (not written back anywhere).
    void setKeyCode(std::uint16_t keyCode);
    void setModifierFlags(std::uint32_t modifierFlags);
    void setAssigned(bool assigned);
    // A dimmed field shows a borrowed shortcut read-only; dimming cancels a
    // recording.
    void setDimmed(bool dimmed);
    void setShortcutName(const QString &name);
    void setColorScheme(ColorScheme scheme);

    // Called with a key press while recording; returns the reason that
    // refuses it, or none to accept it. Without one, key presses are ignored.
    using Validator = std::function<std::optional<QString>(const QKeyEvent &event)>;
    void setValidator(Validator validator) { m_validator = std::move(validator); }

    void beginRecording();
    void cancelRecording();
    // One key press while recording (from the capture state).
    void captureKeyDown(const QKeyEvent &event);

    // The key cap texts of a combination.
    static QStringList keycaps(std::uint16_t keyCode, std::uint32_t modifiers);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // An accepted combination: key code, then the masked modifiers; the field
    // is assigned from now on.
    void shortcutChanged(std::uint16_t keyCode, std::uint32_t modifierFlags);
    // The shown message changed (none: withdrawn).
    void validationChanged(const std::optional<QString> &message);
    void recordingBegan();
    // A refusal as announced to assistive technology.
    void announcement(const QString &text);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void finishRecording(std::optional<std::uint16_t> suppressRepeatsOf);
    void setValidationMessage(const std::optional<QString> &message);
    void updateAccessibility();
    int keycapWidth(const QString &text) const;
    int contentWidth() const;

    ShortcutCaptureState &capture();

    QPointer<ShortcutCaptureState> m_capture;
    std::unique_ptr<ShortcutCaptureState> m_ownCapture;
    std::uint16_t m_keyCode = 17;
    std::uint32_t m_modifierFlags = 0x120000;
    bool m_isAssigned = true;
    bool m_isDimmed = false;
    QString m_shortcutName = QStringLiteral("Keyboard");
    Validator m_validator;
    bool m_isRecording = false;
    std::optional<QString> m_validationMessage;
    AccessibleAnnouncer *m_announcer = nullptr;
    bool m_isHovered = false;
    ColorScheme m_scheme = ColorScheme::light;
    QString m_accessibleValue;
    QString m_accessibleHelp;
};

} // namespace zelm::shortcuts
