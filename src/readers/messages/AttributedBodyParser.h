#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelm {

// Message text from message.attributedBody, the serialized attributed string
// that holds a message whose text column is NULL. The archive is not decoded;
// a byte scan finds the string payloads and judges them by their content.
// Pure and stateless: safe on any thread.
class AttributedBodyParser {
public:
    // There is no keyed-archive reader on this platform, so this is the byte
    // scan.
    static std::optional<std::string> parseAttributedBody(std::span<const std::uint8_t> body);

    // Phase 1: each string payload after the bytes 01 2B ("+"), read by its
    // length prefix (one byte below 0x80, 0x81 + two bytes or 0x82 + four
    // bytes, little-endian) and followed by the end marker 86 84; payloads
    // that do not fit that form are cut at the next 86 84 instead. The
    // longest plausible one wins. Phase 2, only when Phase 1 found nothing:
    // every run of 01 <length> <bytes>.
    static std::optional<std::string> extractTextFromTypedStream(std::span<const std::uint8_t> body);

    // At least half printable scalars and at most a tenth control characters
    // (line feed and carriage return are not control here, tab is).
    static bool isPlausibleText(std::string_view utf8);
};

} // namespace zelm
