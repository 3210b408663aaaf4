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
    // The row's reads and answers; each optional (an empty one reads as
    // unassigned, does nothing, or lets every key through).
    struct Callbacks {
        // Optional: whether the action has a key; empty, unassigned.
        std::function<bool()> isAssigned;
        // Optional: marks the action assigned or not.
        std::function<void(bool)> setAssigned;
        // Optional: the recorded key.
        std::function<void(std::uint16_t)> onKeyCodeChange;
        // Optional: the recorded modifiers.
        std::function<void(std::uint32_t)> onModifiersChange;
        // Optional: recording a key began.
        std::function<void()> onRecordingBegan;
        // Optional: replaces the default clearing (marking the action
        // unassigned).
        std::function<void()> onClear;
        // Optional: why a key is refused; empty, none is.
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
