#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace zelm::shortcuts {

// The name of a key: its US-layout character (letters upper case) or a
// glyph ("↩", "⎋", "←", "F5", "Space"); other codes "Key" + the code.
QString keyCodeToString(std::uint16_t keyCode);

// The modifier glyphs present, in the order Function "🌐", Control "⌃",
// Option "⌥", Shift "⇧", Command "⌘", then the key's name: one text per
// key cap.
QStringList keycaps(std::uint16_t keyCode, std::uint32_t modifiers);

// The key caps joined without separator: "⌥T", "⌥⇧T", "⌘R".
QString shortcutDisplayString(std::uint16_t keyCode, std::uint32_t modifiers);

} // namespace zelm::shortcuts
