#pragma once

#include "platform/shortcuts/KeyChord.h"

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace zelm::platform {

// Named virtual key codes the shortcut rules refer to.
namespace KeyCode {
inline constexpr std::uint16_t a = 0;
inline constexpr std::uint16_t f = 3;
inline constexpr std::uint16_t h = 4;
inline constexpr std::uint16_t s = 1;
inline constexpr std::uint16_t r = 15;
inline constexpr std::uint16_t t = 17;
inline constexpr std::uint16_t n = 45;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteKey = 51; // Backspace
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t keypadEnter = 76;
inline constexpr std::uint16_t f12 = 111;
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t forwardDelete = 117;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
inline constexpr std::uint16_t downArrow = 125;
inline constexpr std::uint16_t upArrow = 126;
} // namespace KeyCode

// The virtual key code of a Qt key (shifted US symbols give their base key:
// "!" is the 1 key). None for keys without one.
std::optional<std::uint16_t> keyCodeForQtKey(int qtKey);

// The stored modifier bits of Qt's modifiers: Ctrl is command, Meta (Super)
// control, Alt option; the keypad flag is kept (masking drops it).
std::uint32_t modifierFlagsForQt(Qt::KeyboardModifiers modifiers);

// The character a key types on a US layout, with Shift or without. Keys that
// type nothing printable give the private-use or control characters other
// clients report for them (Return "\r", arrows U+F700…). None for unknown
// key codes.
std::optional<QString> usLayoutCharacter(std::uint16_t keyCode, bool shifted);

// The X11 keysym of a key on a US layout; 0 when unknown.
std::uint32_t x11KeysymForKeyCode(std::uint16_t keyCode);

} // namespace zelm::platform
