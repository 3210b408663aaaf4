/*
 * Checks which text, if any, AttributedBodyParser finds in hand-built byte sequences. Small
 * helpers join literals around the shared start and end markers, typedStreamBody supplies whole
 * archives, and scan passes the result to the parser. The byte table covers the individual rules,
 * two further tests cover how candidates are compared and what happens when a length does not fit,
 * and the last calls the plausibility rule directly. The tests share only constants, so they can
 * run in any order.
 */
#include "TypedStreamBuilder.h"

#include "readers/messages/AttributedBodyParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zelm::AttributedBodyParser;
using zelm::test::Bytes;
using zelm::test::typedStreamBody;

namespace {

// From a literal, NUL bytes included.
template <std::size_t N>
Bytes bytes(const char (&s)[N])
{
    // N counts the terminating NUL of the literal, so N - 1 drops that one and keeps the NULs
    // inside it.
    return Bytes(s, s + N - 1);
}
// For text built at run time; the whole string is taken, as there is no terminator to drop.
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::optional<std::string> scan(const Bytes &b) { return AttributedBodyParser::parseAttributedBody(b); }

std::string repeat(std::string_view unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

const Bytes marker = {0x01, 0x2B};
const Bytes endMarker = {0x86, 0x84};

} // namespace

TEST(AttributedBodyParser, ByteTable)
{
    struct Case {
        const char *name;
        Bytes body;
        std::optional<std::string> expected;
    };
    // The last row is 50 * 3 + 100 = 250 bytes, so it combines a multi-byte length prefix with 86
    // 84 inside the text. A scan that stopped at the first end marker would cut it after one byte.
    // The 70000 byte row exceeds 65535 and so needs the four-byte length.
    const Case cases[] = {
        {"four bytes or fewer are never scanned", bytes("\x01\x2B\x01\x41"), std::nullopt},
        {"a length byte equal to the count after it is dropped", cat({marker, bytes("\x05hello"), endMarker}), "hello"},
        {"leading bytes up to 0x1F are dropped", cat({marker, bytes("\x03\x10hello world"), endMarker}), "hello world"},
        {"a candidate with a NUL is rejected", cat({marker, bytes("a\0b"), endMarker}), std::nullopt},
        {"three tabs and a letter are not text", cat({marker, bytes("\x20\t\t\tx"), endMarker}), std::nullopt},
        {"a single accented letter is text", cat({marker, bytes("\x02\xC3\xA9"), endMarker}), "\xC3\xA9"},
        {"the longest candidate wins", cat({marker, bytes("\x02hi"), endMarker, marker, bytes("\x05hello"), endMarker}),
         "hello"},
        {"on equal length the earlier wins",
         cat({marker,
              bytes("\x03"
                    "abc"),
              endMarker, marker, bytes("\x03xyz"), endMarker}),
         "abc"},
        {"a marker without a later end marker yields nothing", cat({bytes("xx"), marker, bytes("\x05hello")}),
         std::nullopt},
        {"invalid UTF-8 yields nothing", cat({marker, bytes("\x03\xC3\x28\x41"), endMarker}), std::nullopt},
        {"Phase 2 finds 01 <length> <text> when Phase 1 found nothing", bytes("\x00\x00\x01\x05hello\x00"), "hello"},
        {"Phase 2 takes the longest run",
         bytes("\x01\x02hi\x00\x01\x04"
               "abcd\x00"),
         "abcd"},
        {"a realistic body", typedStreamBody("See you at 8"), "See you at 8"},
        // The length prefix forms 0x81 + two bytes and 0x82 + four bytes.
        {"a text of 128 bytes", typedStreamBody(repeat("a", 128)), repeat("a", 128)},
        {"a text of 1000 bytes", typedStreamBody(repeat("long message ", 77)), repeat("long message ", 77)},
        {"a text of 70000 bytes", typedStreamBody(repeat("x", 70000)), repeat("x", 70000)},
        // U+2184 and U+5184 carry the bytes 86 84 of the end marker.
        {"U+2184 inside a text", typedStreamBody("before \xE2\x86\x84 after"), "before \xE2\x86\x84 after"},
        {"U+5184 inside a text", typedStreamBody("\xE5\x86\x84\xE5\x86\x84 ok"), "\xE5\x86\x84\xE5\x86\x84 ok"},
        {"U+2184 in a long text", typedStreamBody(repeat("\xE2\x86\x84", 50) + repeat("z", 100)),
         repeat("\xE2\x86\x84", 50) + repeat("z", 100)},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name tells
    // which row it was.
    for (const auto &c : cases)
        EXPECT_EQ(scan(c.body), c.expected) << c.name;
}

TEST(AttributedBodyParser, LongestCountsUserPerceivedCharacters)
{
    // A family emoji is one character of 25 bytes; "abc" is three.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA6";
    Bytes withEmoji = cat({marker});
    // The 25 byte length goes through the shared builder, so the prefix has the form the parser
    // expects.
    zelm::test::appendLength(withEmoji, family.size());
    withEmoji = cat({withEmoji, bytes(family), endMarker, marker,
                     bytes("\x03"
                           "abc"),
                     endMarker});
    // Counting bytes (25 against 3) or code points (7 against 3) would choose the emoji. Only
    // counting user-perceived characters (1 against 3) gives "abc".
    EXPECT_EQ(scan(withEmoji), "abc");
}

TEST(AttributedBodyParser, LengthPrefixThatDoesNotFitFallsBackToTheEndMarker)
{
    // 0x81 announcing more bytes than there are: the segment up to 86 84
    // starts with 0x81, which does not decode, and Phase 2 finds the run.
    const Bytes body = cat({marker, bytes("\x81\xFF\x7Fshort"), endMarker, bytes("\x01\x06tail!!")});
    EXPECT_EQ(scan(body), "tail!!");
}

// Together these rows place the limit: one printable in two is enough, one in three or one in four
// is not, and empty text fails outright.
TEST(AttributedBodyParser, Plausibility)
{
    EXPECT_FALSE(AttributedBodyParser::isPlausibleText(""));
    // Line breaks are tolerated here because 16 of the 19 characters are printable.
    EXPECT_TRUE(AttributedBodyParser::isPlausibleText("line one\nline two\r\n"));
    EXPECT_FALSE(AttributedBodyParser::isPlausibleText("\t\t\tx"));
    EXPECT_TRUE(AttributedBodyParser::isPlausibleText("\xC3\xA9"));
    // 0x7F to 0x9F are neither printable nor control: one printable in two.
    EXPECT_TRUE(AttributedBodyParser::isPlausibleText("a\x7F"));
    EXPECT_FALSE(AttributedBodyParser::isPlausibleText("a\x7F\x7F"));
}
