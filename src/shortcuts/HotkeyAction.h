#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace zelm::shortcuts {

// The nine shortcut actions, in their fixed order (the order monitors and
// the assignment policy walk them in).
enum class HotkeyAction {
    summon,
    newChat,
    newTask,
    startRecording,
    openMainWindow,
    home,
    approvals,
    captureFullScreen,
    captureSelection,
};

inline constexpr std::array<HotkeyAction, 9> allHotkeyActions{
    HotkeyAction::summon,         HotkeyAction::newChat, HotkeyAction::newTask,
    HotkeyAction::startRecording, HotkeyAction::openMainWindow, HotkeyAction::home,
    HotkeyAction::approvals,      HotkeyAction::captureFullScreen, HotkeyAction::captureSelection,
};

// The stored keys and built-in defaults of one action.
struct HotkeyActionKeys {
    QString keyCodeKey;   // e.g. "hotkeyKeyCode"
    QString modifiersKey; // e.g. "hotkeyModifiers"
    QString assignedKey;  // the action's raw value, e.g. "hotkeyShortcutAssigned"
    std::uint16_t defaultKeyCode = 0;
    std::uint32_t defaultModifiers = 0;
    bool defaultIsAssigned = true;
};

const HotkeyActionKeys &keysOf(HotkeyAction action);

// The action's raw value: the key of its assigned flag.
QString rawValue(HotkeyAction action);
// Exactly the nine assigned-flag keys; none for any other text.
std::optional<HotkeyAction> hotkeyActionFromRawValue(const QString &raw);
// False for new chat and new task, true for the other seven.
bool defaultIsAssigned(HotkeyAction action);
// The name the action goes by in messages ("Search Zelm", "Open Zelm
// Window", ...).
QString hotkeyActionTitle(HotkeyAction action);

inline size_t qHash(HotkeyAction action, size_t seed = 0)
{
    return ::qHash(static_cast<int>(action), seed);
}

} // namespace zelm::shortcuts
