/*
 * Scans hexadecimal text into a 64-bit number and cuts the colour channels out of its low bits.
 */
#include "design/ColorHex.h"

#include <cstdint>
#include <limits>

namespace zelm {

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

QColor colorFromHex(QStringView text)
{
    // Tested before white space is skipped, so a "#" after a space ends the scan at once and gives
    // black.
    if (text.startsWith(u'#'))
        text = text.mid(1);
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // The prefix counts only when a digit follows; "0x" alone reads as 0.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')
        && hexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            break;
        // A value above this limit already uses its top four bits, which the next shift would
        // lose. Saturation sets all bits, so such text draws white.
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            overflow = true;
        value = (value << 4) | std::uint64_t(digit);
    }
    if (overflow)
        value = std::numeric_limits<std::uint64_t>::max();
    // "FF8000" gives 255, 128, 0. Of "11223344" only 223344 counts, and "FFF" is not widened: it
    // gives 0, 15, 255.
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

} // namespace zelm
