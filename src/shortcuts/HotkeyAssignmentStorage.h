#pragma once

#include "shortcuts/HotkeyAction.h"

#include <QString>

#include <cstdint>

namespace zelm {
class UserDefaults;
}

namespace zelm::shortcuts {

// Reading and writing the shortcut preferences. Unusable stored values
// (wrong kind, out of range) read as their defaults, never as errors.
namespace HotkeyAssignmentStorage {

inline const QString enabledKey = QStringLiteral("hotkeyEnabled");
inline const QString startRecordingPinnedKey = QStringLiteral("startRecordingPinned");

// The bool under the action's raw value, else its default.
bool isAssigned(HotkeyAction action, const UserDefaults &defaults);
void setAssigned(bool assigned, HotkeyAction action, UserDefaults &defaults);
// The stored integer when the key is present (even 0), else `defaultValue`.
// A stored value outside 0…65535 or not an integer reads as the default.
int keyCode(const QString &key, int defaultValue, const UserDefaults &defaults);
// False when start recording is unassigned; true when assigned and not
// pinned to the summon combination; when pinned, whether summon is assigned.
bool isStartRecordingEffectivelyAssigned(const UserDefaults &defaults);

// The action's key code and modifiers with defaults applied (a stored
// modifier value of 0, or a negative one, reads as the default; not masked).
std::uint16_t storedKeyCode(HotkeyAction action, const UserDefaults &defaults);
std::uint32_t storedModifiers(HotkeyAction action, const UserDefaults &defaults);
void setKeyCode(std::uint16_t keyCode, HotkeyAction action, UserDefaults &defaults);
void setModifiers(std::uint32_t modifiers, HotkeyAction action, UserDefaults &defaults);

// "hotkeyEnabled": true when absent or not a bool.
bool isEnabled(const UserDefaults &defaults);
// "startRecordingPinned": true when absent or not a bool.
bool isStartRecordingPinned(const UserDefaults &defaults);

} // namespace HotkeyAssignmentStorage

} // namespace zelm::shortcuts
