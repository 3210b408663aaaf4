/*
 * Scans a serialized message body for string payloads and returns the one with the most
 * user-perceived characters. Whatever the scan cuts out must pass one content test, valid UTF-8
 * without NUL that is plausible as text, before it counts as a candidate. Marked payloads are
 * tried first, by length prefix and then by cutting at the end marker; a looser search runs only
 * when they gave no candidate. Nothing is kept between calls: the spans view the caller's bytes
 * and the answer is a copy.
 */
#include "readers/messages/AttributedBodyParser.h"

#include "readers/GraphemeText.h"
#include "readers/Utf8.h"

#include <vector>

namespace zelm {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::string_view asText(Bytes b) { return {reinterpret_cast<const char *>(b.data()), b.size()}; }

// A text that decodes, is not empty, holds no NUL and reads like text.
std::optional<std::string> candidateFrom(Bytes b)
{
    const std::string_view text = asText(b);
    if (text.empty() || !Utf8::isValid(text) || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (!AttributedBodyParser::isPlausibleText(text))
        return std::nullopt;
    return std::string(text);
}

// The string payload whose length prefix starts at `p`, when the bytes right
// after it are the end marker 86 84. `next` is the position after the marker.
std::optional<std::string> lengthPrefixed(Bytes b, std::size_t p, std::size_t &next)
{
    const std::size_t n = b.size();
    if (p >= n)
        return std::nullopt;
    std::uint64_t length = 0;
    std::size_t start = 0;
    const std::uint8_t tag = b[p];
    if (tag < 0x80) {
        length = tag;
        start = p + 1;
    } else if (tag == 0x81) {
        if (n - p < 3)
            return std::nullopt;
        // The low byte comes first: 81 2C 01 gives 0x2C + 0x01 * 256 = 300, with the payload
        // starting three bytes after `p`.
        length = std::uint64_t(b[p + 1]) | std::uint64_t(b[p + 2]) << 8;
        start = p + 3;
    } else if (tag == 0x82) {
        if (n - p < 5)
            return std::nullopt;
        length = std::uint64_t(b[p + 1]) | std::uint64_t(b[p + 2]) << 8 | std::uint64_t(b[p + 3]) << 16 |
                 std::uint64_t(b[p + 4]) << 24;
        start = p + 5;
    } else {
        return std::nullopt;
    }
    // `start` is at most `n` here, so `n - start` cannot wrap, and the first test keeps the second
    // subtraction from wrapping. The two bytes left over are the end marker read below.
    if (length > n - start || n - start - length < 2)
        return std::nullopt;
    const std::size_t end = start + static_cast<std::size_t>(length);
    // Looking for the marker only at the declared end lets a payload contain 86 84 itself, as
    // U+2184 does (E2 86 84 in UTF-8).
    if (b[end] != 0x86 || b[end + 1] != 0x84)
        return std::nullopt;
    auto text = candidateFrom(b.subspan(start, static_cast<std::size_t>(length)));
    if (text)
        next = end + 2;
    return text;
}

// A segment cut at the end marker: a leading byte that equals the count of
// the bytes after it is a length and goes; leading bytes up to 0x1F are
// dropped; the rest must decode whole.
std::optional<std::string> examineSegment(Bytes s)
{
    // `s` must not be empty, which the caller checks. For 04 00 61 62 63 the size less one is 4,
    // so the 04 goes, then the 00, and "abc" is left. Without this step a length such as 0x41
    // would stay in the text as the letter A.
    if (s.size() - 1 == s[0]) {
        s = s.subspan(1);
        if (s.empty())
            return std::nullopt;
    }
    while (!s.empty()) {
        if (s[0] > 0x1F)
            return candidateFrom(s);
        s = s.subspan(1);
    }
    return std::nullopt;
}

// Longest by user-perceived characters; the earlier one wins a tie.
std::optional<std::string> longest(std::vector<std::string> &candidates)
{
    if (candidates.empty())
        return std::nullopt;
    std::size_t best = 0;
    qsizetype bestCount = GraphemeText::count(candidates[0]);
    for (std::size_t k = 1; k < candidates.size(); ++k) {
        const qsizetype c = GraphemeText::count(candidates[k]);
        if (c > bestCount) {
            best = k;
            bestCount = c;
        }
    }
    return std::move(candidates[best]);
}

} // namespace

std::optional<std::string> AttributedBodyParser::parseAttributedBody(std::span<const std::uint8_t> body)
{
    return extractTextFromTypedStream(body);
}

std::optional<std::string> AttributedBodyParser::extractTextFromTypedStream(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    if (n < 5)
        return std::nullopt;

    std::vector<std::string> candidates;
    std::size_t i = 0;
    while (i + 3 < n) {
        if (b[i] != 0x01 || b[i + 1] != 0x2B) {
            ++i;
            continue;
        }
        std::size_t next = 0;
        // For 01 2B 05 "hello" 86 84 at `i` = 0 the prefix is read at 2, the marker found at 8,
        // and the scan resumes at 10.
        if (auto text = lengthPrefixed(b, i + 2, next)) {
            candidates.push_back(std::move(*text));
            i = next;
            continue;
        }
        const std::size_t start = i + 2;
        std::size_t j = start;
        bool found = false;
        for (; start + 1 < n && j + 1 < n; ++j) {
            if (b[j] == 0x86 && b[j + 1] == 0x84) {
                found = true;
                break;
            }
        }
        if (!found) {
            i += 2;
            continue;
        }
        if (start < j) {
            if (auto text = examineSegment(b.subspan(start, j - start)))
                candidates.push_back(std::move(*text));
        }
        i = j + 2;
    }
    if (!candidates.empty())
        return longest(candidates);

    // `k` moves one byte at a time even after a hit, so overlapping runs all compete and the
    // longest wins. Lengths 0 and 1 are passed over.
    for (std::size_t k = 0; k + 2 < n; ++k) {
        if (b[k] != 0x01)
            continue;
        const std::size_t length = b[k + 1];
        if (length <= 1 || k + 2 + length > n)
            continue;
        if (auto text = candidateFrom(b.subspan(k + 2, length)))
            candidates.push_back(std::move(*text));
    }
    return longest(candidates);
}

bool AttributedBodyParser::isPlausibleText(std::string_view utf8)
{
    std::u32string scalars;
    if (!Utf8::decode(utf8, &scalars) || scalars.empty())
        return false;
    std::size_t printable = 0;
    std::size_t control = 0;
    for (char32_t c : scalars) {
        if ((c >= 0x20 && c <= 0x7E) || c >= 0xA0)
            ++printable;
        else if (c < 0x20 && c != 0x0A && c != 0x0D)
            ++control;
    }
    // Line feeds and carriage returns count in the total only. One tab among ten scalars is
    // exactly 0.1 and passes, two fail; three line feeds and one letter fail with 0.25 printable.
    const double total = static_cast<double>(scalars.size());
    return static_cast<double>(printable) / total >= 0.5 && static_cast<double>(control) / total <= 0.1;
}

} // namespace zelm
