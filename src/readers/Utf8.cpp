/*
 * Decodes, checks, writes and repairs UTF-8 by hand. Strict decoding and repair share one step
 * function that reads a single scalar and moves the index forward even on failure, so their loops
 * always end. Decoding stops at the first bad sequence, while repair puts U+FFFD in its place and
 * carries on.
 */
#include "readers/Utf8.h"

namespace zelm {

namespace {

// Decodes one scalar at `i`. On success advances `i` past it; on failure
// advances `i` past the maximal subpart that could have started a valid
// sequence (at least one byte) and returns false.
bool next(std::string_view s, std::size_t &i, char32_t &scalar)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        scalar = b0;
        ++i;
        return true;
    }
    int need = 0;
    char32_t value = 0;
    // Allowed range of the next continuation byte. The lead byte may narrow it for the second byte
    // only.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        // After E0 a lower second byte would be overlong; after ED a higher one would give a
        // surrogate (U+D800 to U+DFFF).
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        // F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within U+10FFFF.
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        ++i;
        return false;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return false;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) {
            // The offending byte is not consumed, as it may start a valid sequence: in E2 82 41
            // the index stops at 41, which is then read as "A".
            i = j;
            return false;
        }
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    i = j;
    scalar = value;
    return true;
}

} // namespace

bool Utf8::decode(std::string_view bytes, std::u32string *out)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        char32_t c = 0;
        // On failure `out` keeps the scalars decoded before the bad sequence.
        if (!next(bytes, i, c))
            return false;
        if (out)
            out->push_back(c);
    }
    return true;
}

void Utf8::appendScalar(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC, for example, is split into 4, 6 and 6 bits and written as E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Utf8::repair(std::string_view bytes)
{
    if (isValid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        char32_t c = 0;
        // Valid sequences are copied byte for byte; each failed step adds one U+FFFD, however many
        // bytes it skipped.
        if (next(bytes, i, c))
            out.append(bytes.substr(start, i - start));
        else
            out.append("\xEF\xBF\xBD");
    }
    return out;
}

} // namespace zelm
