#pragma once

#include <QColor>
#include <QStringView>

namespace zelm {

// Colour text to an opaque sRGB colour; never fails. One leading "#" is
// dropped, then a hexadecimal number is scanned (leading white space skipped,
// optional 0x, stops at the first non-digit, 0 when nothing reads, saturates
// at 64 bits); its low 24 bits are red, green and blue. Anything unreadable
// draws black.
QColor colorFromHex(QStringView text);

} // namespace zelm
