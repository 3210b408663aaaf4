#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zelm::shortcuts {

// The name of a key as this desktop writes it: its US-layout character
// (letters upper case) or a name ("Enter", "Esc", "F5", "Space"), arrows as
// "←"; other codes "Key" + the code.
QString keyCodeToString(std::uint16_t keyCode);

// The names of the modifiers present as this computer's keys read (the
// stored bits are the other clients'; see KeyChord.h), in the order Fn,
// Super, Ctrl, Alt, Shift, then the key's name: one text per key cap.
QStringList keycaps(std::uint16_t keyCode, std::uint32_t modifiers);

// The key caps joined as desktop menus show them: "Alt+T", "Alt+Shift+T",
// "Ctrl+R".
QString shortcutDisplayString(std::uint16_t keyCode, std::uint32_t modifiers);

} // namespace zelm::shortcuts
