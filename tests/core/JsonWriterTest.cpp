/*
 * Feeds values to the writer and compares the exact text it produces, including the commas and
 * colons it inserts by itself. Escaping and nesting are checked against fixed strings, while
 * number formatting is also checked by parsing random doubles back. Number output has two entry
 * points: number() on a writer, and the static appendNumber() on a plain string.
 */
#include "core/json/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using zelm::JsonWriter;

TEST(JsonWriter, EscapesLikeThePlatformEncoder)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // The control-character rows pass explicit lengths; without one, the string would stop at the
    // embedded NUL and that case would test only "nul". Multi-byte UTF-8 is expected to pass
    // through unescaped.
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a/b", R"("a\/b")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"h\xc3\xa9 \xf0\x9f\x98\x80", "\"h\xc3\xa9 \xf0\x9f\x98\x80\""},
    };
    for (const auto &c : cases) {
        JsonWriter w;
        w.string(c.in);
        EXPECT_EQ(w.text(), c.out);
    }
    JsonWriter plain({.escapeSlashes = false});
    plain.string("a/b");
    EXPECT_EQ(plain.text(), R"("a/b")");
}

TEST(JsonWriter, NumbersAreShortestAndRoundTrip)
{
    JsonWriter w;
    w.beginArray();
    EXPECT_TRUE(w.number(3.0));
    EXPECT_TRUE(w.number(3.5));
    EXPECT_TRUE(w.number(0.1));
    EXPECT_TRUE(w.number(-2.5e-10));
    // Large and small values pin where exponents begin: 1700000000000 and 0.000001 stay plain,
    // while 1e+21 and 1.5e-7 do not.
    EXPECT_TRUE(w.number(1700000000000.0));
    EXPECT_TRUE(w.number(1e21));
    EXPECT_TRUE(w.number(123456.789));
    EXPECT_TRUE(w.number(1.5e-7));
    EXPECT_TRUE(w.number(0.000001));
    // Negative zero loses its sign and is written as 0.
    EXPECT_TRUE(w.number(-0.0));
    w.integer(std::numeric_limits<std::int64_t>::min());
    // This is 2^53 + 1, which a double would round to 9007199254740992, so integers must not pass
    // through floating point.
    w.integer(9007199254740993);
    // A refused value must leave no trace, not even a comma: the expected array ends right after
    // the last integer.
    EXPECT_FALSE(w.number(std::nan("")));
    EXPECT_FALSE(w.number(INFINITY));
    w.endArray();
    EXPECT_EQ(w.text(), "[3,3.5,0.1,-2.5e-10,1700000000000,1e+21,123456.789,1.5e-7,0.000001,0,-9223372036854775808,9007199254740993]");

    JsonWriter marked({.markWholeDoubles = true});
    ASSERT_TRUE(marked.number(2.0));
    EXPECT_EQ(marked.text(), "2.0");
}

TEST(JsonWriter, NestedContainersKeepMemberOrder)
{
    JsonWriter w;
    w.beginObject();
    w.key("z");
    w.beginArray();
    w.endArray();
    w.key("a");
    w.beginObject();
    w.key("k");
    w.null();
    w.endObject();
    w.key("m");
    w.boolean(false);
    w.endObject();
    EXPECT_EQ(w.text(), R"({"z":[],"a":{"k":null},"m":false})");
}

TEST(JsonWriter, EveryFiniteDoubleReadsBackExactly)
{
    std::mt19937_64 rng(42);
    // Random bit patterns spread over the whole exponent range, unlike random values from an
    // interval. The fixed seed makes a failure repeatable, and the non-finite patterns are skipped
    // because they have no JSON form.
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        std::string text;
        JsonWriter::appendNumber(text, d);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), d) << text;
    }
}
