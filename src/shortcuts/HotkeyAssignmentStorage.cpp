/*
 * Turns raw preference values into usable shortcut settings and writes them back. Reads fall back
 * to the action's built-in row when a value is absent or out of range, and nothing is cached here.
 * The setters store what they are given; the range checks sit on the reading side.
 */
#include "shortcuts/HotkeyAssignmentStorage.h"

#include "core/UserDefaults.h"

#include <limits>

namespace zelm::shortcuts::HotkeyAssignmentStorage {

bool isAssigned(HotkeyAction action, const UserDefaults &defaults)
{
    return defaults.boolValue(rawValue(action)).value_or(defaultIsAssigned(action));
}

void setAssigned(bool assigned, HotkeyAction action, UserDefaults &defaults)
{
    defaults.set(rawValue(action), assigned);
}

int keyCode(const QString &key, int defaultValue, const UserDefaults &defaults)
{
    const auto stored = defaults.integerValue(key);
    // Checked before the narrowing in storedKeyCode: 65535 passes, while 65536 would wrap to key
    // code 0, which is a real key (the default of approvals).
    if (!stored || *stored < 0 || *stored > std::numeric_limits<std::uint16_t>::max())
        return defaultValue;
    return int(*stored);
}

bool isStartRecordingEffectivelyAssigned(const UserDefaults &defaults)
{
    if (!isAssigned(HotkeyAction::startRecording, defaults))
        return false;
    if (!isStartRecordingPinned(defaults))
        return true;
    // A pinned start recording borrows summon's combination, so without an assigned summon it has
    // no keys to react to.
    return isAssigned(HotkeyAction::summon, defaults);
}

std::uint16_t storedKeyCode(HotkeyAction action, const UserDefaults &defaults)
{
    const HotkeyActionKeys &keys = keysOf(action);
    return std::uint16_t(keyCode(keys.keyCodeKey, keys.defaultKeyCode, defaults));
}

std::uint32_t storedModifiers(HotkeyAction action, const UserDefaults &defaults)
{
    const HotkeyActionKeys &keys = keysOf(action);
    const auto stored = defaults.integerValue(keys.modifiersKey);
    // Unlike a key code, 0 is refused here, since a combination without modifiers is not usable as
    // a stored shortcut.
    if (!stored || *stored <= 0 || *stored > std::numeric_limits<std::uint32_t>::max())
        return keys.defaultModifiers;
    return std::uint32_t(*stored);
}

void setKeyCode(std::uint16_t keyCode, HotkeyAction action, UserDefaults &defaults)
{
    defaults.set(keysOf(action).keyCodeKey, std::int64_t(keyCode));
}

void setModifiers(std::uint32_t modifiers, HotkeyAction action, UserDefaults &defaults)
{
    // Widening to 64 bits keeps a value with the top bit set positive; a negative one would read
    // back as the default.
    defaults.set(keysOf(action).modifiersKey, std::int64_t(modifiers));
}

bool isEnabled(const UserDefaults &defaults)
{
    return defaults.boolValue(enabledKey).value_or(true);
}

bool isStartRecordingPinned(const UserDefaults &defaults)
{
    return defaults.boolValue(startRecordingPinnedKey).value_or(true);
}

} // namespace zelm::shortcuts::HotkeyAssignmentStorage
