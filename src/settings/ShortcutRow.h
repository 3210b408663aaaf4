#pragma once

#include "shortcuts/HotkeyAction.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QAbstractButton;

namespace zelm::shortcuts {
class KeyRecorderView;
class ShortcutCaptureState;
} // namespace zelm::shortcuts

namespace zelm::settings {

// One action's row on the Shortcuts page: its name (or why the last
// combination was refused, in red), a clear button, and the key recorder.
// A row may show another action's combination read-only (a mirror).
class ShortcutRow final : public QWidget {
    Q_OBJECT
public:
    struct Mirror {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
    };
    struct Callbacks {
        std::function<bool()> isAssigned;
        std::function<void(bool)> setAssigned;
        std::function<void(std::uint16_t)> onKeyCodeChange;
        std::function<void(std::uint32_t)> onModifiersChange;
        std::function<void()> onRecordingBegan;
        // Replaces the default clearing (marking the action unassigned).
        std::function<void()> onClear;
        std::function<std::optional<QString>(const QKeyEvent &)> validate;
    };

    ShortcutRow(const QString &title, shortcuts::HotkeyAction action, const QString &helpText, std::uint16_t keyCode,
                std::uint32_t modifiers, Callbacks callbacks, shortcuts::ShortcutCaptureState &capture,
                QWidget *parent = nullptr);

    // Re-reads the assigned flag; shows `mirror` read-only when present.
    void refresh(std::optional<Mirror> mirror);

    shortcuts::HotkeyAction action() const { return m_action; }
    std::uint16_t keyCode() const { return m_keyCode; }
    std::uint32_t modifiers() const { return m_modifiers; }
    std::optional<QString> validationMessage() const { return m_message; }
    QLabel *label() const { return m_label; }
    QAbstractButton *clearButton() const { return m_clear; }
    shortcuts::KeyRecorderView *recorder() const { return m_recorder; }
    bool isClearButtonShown() const;

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setMessage(const std::optional<QString> &message);

    QString m_title;
    shortcuts::HotkeyAction m_action;
    QString m_helpText;
    std::uint16_t m_keyCode;
    std::uint32_t m_modifiers;
    Callbacks m_callbacks;
    std::optional<Mirror> m_mirror;
    std::optional<QString> m_message;
    bool m_hovering = false;
    QLabel *m_label = nullptr;
    QAbstractButton *m_clear = nullptr;
    shortcuts::KeyRecorderView *m_recorder = nullptr;
};

} // namespace zelm::settings
