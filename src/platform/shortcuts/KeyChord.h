#pragma once

#include <QHashFunctions>

#include <cstdint>

namespace zelm::platform {

// Modifier bits of a stored shortcut. Shortcuts are stored as the key codes
// and modifier bits the service's other clients use (a virtual key code of
// the ANSI keyboard and this bit layout), so they travel between computers
// unchanged. On this computer: command is Ctrl, control is Super, option is
// Alt, shift is Shift.
namespace ModifierFlag {
inline constexpr std::uint32_t capsLock = 0x10000;
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t numericPad = 0x200000;
inline constexpr std::uint32_t help = 0x400000;
inline constexpr std::uint32_t function = 0x800000;
// What every comparison, display and storage of a shortcut keeps.
inline constexpr std::uint32_t shortcutMask = shift | control | option | command | function; // 0x9e0000
} // namespace ModifierFlag

// One key combination: a virtual key code and modifier bits.
struct KeyChord {
    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;

    friend bool operator==(const KeyChord &, const KeyChord &) = default;
};

inline size_t qHash(const KeyChord &chord, size_t seed = 0)
{
    return qHashMulti(seed, chord.keyCode, chord.modifiers);
}

} // namespace zelm::platform
