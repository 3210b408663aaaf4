#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::test {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes &out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The length prefix of a string in the archive: one byte below 0x80, else
// 0x81 + two bytes or 0x82 + four bytes, little-endian.
inline void appendLength(Bytes &out, std::uint64_t n)
{
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(0x81);
        out.push_back(static_cast<std::uint8_t>(n & 0xFF));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
    } else {
        out.push_back(0x82);
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<std::uint8_t>((n >> (8 * k)) & 0xFF));
    }
}

// A message body laid out the way Messages archives an attributed string:
// header, class chain, the string after 01 2B with its length, then the
// attribute runs.
inline Bytes typedStreamBody(std::string_view text)
{
    static constexpr char head[] = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x12NSAttributedString\x00"
                                   "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01\x2b";
    static constexpr char tail[] = "\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x01\x92\x84\x96\x96\x1d"
                                   "__kIMMessagePartAttributeName\x86\x92\x84\x84\x84\x08NSNumber\x00\x84\x84\x07"
                                   "NSValue\x00\x94\x84\x01*\x84\x99\x99\x00\x86\x86\x86";
    Bytes b;
    append(b, std::string_view(head, sizeof head - 1));
    appendLength(b, text.size());
    append(b, text);
    append(b, std::string_view("\x86\x84\x02iI\x01", 6));
    appendLength(b, text.size());
    append(b, std::string_view(tail, sizeof tail - 1));
    return b;
}

} // namespace zelm::test
