/*
 * Pins down how AnyCodable reads JSON text and writes it back. The first tests parse with
 * fromJson, look at the kind or the typed accessors, and compare toJson with the exact expected
 * text; later ones build values from C++ types and check which of them can be encoded. Errors are
 * expected as exceptions: DecodingError from parsing, EncodingError from writing. One test also
 * measures, through jsonParserCapacity, what the parser keeps allocated after a very large text.
 */
#include "core/json/AnyCodable.h"
#include "core/json/Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

using zelm::AnyCodable;
using zelm::coding::DecodingError;
using zelm::coding::EncodingError;
using Kind = AnyCodable::Kind;

namespace {

// Parsing and writing in one go shows what the writer normalizes, such as key order and escapes.
std::string roundTrip(std::string_view json) { return AnyCodable::fromJson(json).toJson(); }

// Hands the caught error back by value, so callers can look at its description and path. If
// nothing is thrown, the failure is recorded without ending the test and an empty error is
// returned; an exception of another type passes through to gtest.
template <class F>
EncodingError encodingFailure(F &&f)
{
    try {
        f();
    } catch (const EncodingError &e) {
        return e;
    }
    ADD_FAILURE() << "expected an encoding error";
    return EncodingError({}, "");
}

} // namespace

TEST(AnyCodable, DecodesEachJsonKindInOrder)
{
    struct Case {
        const char *json;
        Kind kind;
        const char *encoded;
    };
    // The expected text is the canonical form, not the input: "-0" loses its sign as an integer,
    // and 18446744073709551615 becomes the nearest double, 2^64, written with the shortest digits
    // that identify it and padded with zeros, 18446744073709552000.
    const Case cases[] = {
        {"null", Kind::Null, "null"},
        {"3", Kind::Integer, "3"},
        {"-0", Kind::Integer, "0"},
        {"3.5", Kind::Double, "3.5"},
        {"true", Kind::Bool, "true"},
        {"false", Kind::Bool, "false"},
        {"\"3\"", Kind::String, "\"3\""},
        {"9223372036854775807", Kind::Integer, "9223372036854775807"},
        {"-9223372036854775808", Kind::Integer, "-9223372036854775808"},
        // Beyond the signed 64-bit range only a double can hold it.
        {"18446744073709551615", Kind::Double, "18446744073709552000"},
        // Beyond 64 bits altogether: still JSON, a float64 printed without a
        // fraction, as JavaScript writes it.
        {"-9223372036854776000", Kind::Double, "-9223372036854776000"},
        {"-9223372036854775809", Kind::Double, "-9223372036854776000"},
        {"18446744073709551616", Kind::Double, "18446744073709552000"},
        {"123456789012345678901234567890", Kind::Double, "1.2345678901234568e+29"},
        // A number that reads as a 64-bit integer is one, however spelled.
        {"3.0", Kind::Integer, "3"},
        {"1e2", Kind::Integer, "100"},
        {"1e300", Kind::Double, "1e+300"},
        {"[]", Kind::Array, "[]"},
        {"{}", Kind::Object, "{}"},
    };
    for (const auto &c : cases) {
        const AnyCodable v = AnyCodable::fromJson(c.json);
        EXPECT_EQ(v.kind(), c.kind) << c.json;
        EXPECT_EQ(v.toJson(), c.encoded) << c.json;
    }
    // This is 2^53 + 1, which a double would round to 9007199254740992, so equality shows the
    // digits did not pass through one.
    EXPECT_EQ(AnyCodable::fromJson("9007199254740993").integer(), 9007199254740993) << "exact beyond 2^53";
    EXPECT_FALSE(AnyCodable::fromJson("true").integer()) << "a bool is never a number";
    EXPECT_FALSE(AnyCodable::fromJson("1").boolean()) << "a number is never a bool";
}

TEST(AnyCodable, OnlyTheIntegersBeyondSixtyFourBitsBecomeDoubles)
{
    // Digits inside strings and keys are no numbers; every other number keeps
    // the kind it would have on its own.
    const AnyCodable v = AnyCodable::fromJson(
        R"([1,"-9223372036854776000 \"2",{"-18446744073709551616":-9223372036854776000,"k":2.0},)"
        R"(18446744073709551616,-9223372036854775808.0,-9223372036854775808,1e2])");
    // Fatal checks here and on the size, because the lines below dereference the array and index
    // it up to 6.
    ASSERT_TRUE(v.array());
    const auto &a = *v.array();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].kind(), Kind::Integer);
    // The escaped quote does not end the string, so the 2 after it is still text and not an eighth
    // element.
    EXPECT_EQ(*a[1].string(), "-9223372036854776000 \"2");
    // The digits of the key stay a key, while the value -9223372036854776000 lies 192 below -2^63
    // and rounds to it, since doubles of that size are 2048 apart.
    EXPECT_EQ(a[2].find("-18446744073709551616")->doubleValue(), -9223372036854775808.0);
    EXPECT_EQ(a[2].find("k")->integer(), 2);
    EXPECT_EQ(a[3].doubleValue(), 18446744073709551616.0);
    EXPECT_EQ(a[4].integer(), std::numeric_limits<std::int64_t>::min()) << "spelled with a fraction, it fits";
    EXPECT_EQ(a[5].integer(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(a[6].integer(), 100);
}

TEST(AnyCodable, AHugeTextLeavesNoLargeParserBuffersBehind)
{
    // Builds ["xxx…",1] with a string of 50 million characters, far above the 1 MiB that may
    // remain allocated afterwards.
    std::string huge = "[\"";
    huge.append(50'000'000, 'x');
    huge += "\",1]";
    EXPECT_EQ(AnyCodable::fromJson(huge).array()->front().string()->size(), 50'000'000u);
    EXPECT_LE(zelm::jsonParserCapacity(), 1024u * 1024u);
    // A failed parse lets go of them too.
    huge.back() = ',';
    // The closing bracket was overwritten with a comma, so the text is wrong only at its very end,
    // after the long string.
    EXPECT_THROW((void)AnyCodable::fromJson(huge), DecodingError);
    EXPECT_LE(zelm::jsonParserCapacity(), 1024u * 1024u);
    // An ordinary parse must still work once the buffers have been released.
    EXPECT_EQ(AnyCodable::fromJson("[1]").toJson(), "[1]");
}

TEST(AnyCodable, ContainersHoldAnyCodableElements)
{
    const AnyCodable v = AnyCodable::fromJson(R"([1,"a",[null,2.5],{"b":{"c":false}}])");
    ASSERT_TRUE(v.array());
    ASSERT_EQ(v.array()->size(), 4u);
    EXPECT_EQ((*v.array())[0].kind(), Kind::Integer);
    EXPECT_EQ((*v.array())[1].kind(), Kind::String);
    EXPECT_EQ((*v.array())[2].array()->at(0).kind(), Kind::Null);
    // Compares against false itself, so an empty result from boolean() would fail here too, which
    // a plain EXPECT_FALSE would not notice.
    EXPECT_EQ((*v.array())[3].find("b")->find("c")->boolean(), false);
    EXPECT_EQ(v.toJson(), R"([1,"a",[null,2.5],{"b":{"c":false}}])");
}

TEST(AnyCodable, ObjectsAreWrittenWithSortedKeysAndLastDuplicateWins)
{
    // Sorting applies at every depth: the inner y and b are swapped as well as the outer keys.
    EXPECT_EQ(roundTrip(R"({"z":1,"a":2,"m":{"y":1,"b":2}})"), R"({"a":2,"m":{"b":2,"y":1},"z":1})");
    EXPECT_EQ(roundTrip(R"({"k":1,"k":2})"), R"({"k":2})");
}

TEST(AnyCodable, StringsRoundTripWithEscapes)
{
    EXPECT_EQ(roundTrip(R"("a\/b \"q\" \\ \n \u00e9 \ud83d\ude00 \u0001")"),
              "\"a\\/b \\\"q\\\" \\\\ \\n \xc3\xa9 \xf0\x9f\x98\x80 \\u0001\"");
}

TEST(AnyCodable, InvalidJsonIsDataCorrupted)
{
    // Several entries put an integer beyond 64 bits, or a number that overflows a double, next to
    // a syntax error: accepting large numbers must not let malformed text such as
    // "[18446744073709551616,]" through.
    for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "\"unterminated", "{} {}", "nan", "01", "[01,1e999]",
                            "[18446744073709551616,]", "-", "--18446744073709551616"}) {
        try {
            (void)AnyCodable::fromJson(bad);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const DecodingError &e) {
            EXPECT_EQ(e.kind(), DecodingError::Kind::DataCorrupted) << bad;
        }
    }
}

TEST(AnyCodable, EncodesTheSupportedCppKinds)
{
    const std::optional<std::int64_t> five = 5;
    const std::optional<std::string> none;
    struct Case {
        AnyCodable value;
        const char *json;
    };
    // std::int64_t, long and long long literals all appear because two of these are distinct C++
    // types even where their widths agree. An optional encodes as its content, or as null when
    // empty, and 2.0 is written without a fraction.
    const Case cases[] = {
        {AnyCodable(std::int64_t(3)), "3"},
        {AnyCodable(3LL), "3"},
        {AnyCodable(2.0), "2"},
        {AnyCodable(std::string("s")), "\"s\""},
        {AnyCodable("lit"), "\"lit\""},
        {AnyCodable(QStringLiteral("q\u00e9")), "\"q\xc3\xa9\""},
        {AnyCodable(true), "true"},
        {AnyCodable(five), "5"},
        {AnyCodable(none), "null"},
        {AnyCodable(std::nullopt), "null"},
        {AnyCodable::null, "null"},
        {AnyCodable(std::vector<std::string>{"a", "b"}), R"(["a","b"])"},
        {AnyCodable(std::vector<std::int64_t>{1, 2}), "[1,2]"},
        {AnyCodable(std::vector<double>{0.5}), "[0.5]"},
        {AnyCodable(std::vector<bool>{true, false}), "[true,false]"},
        {AnyCodable(std::vector<std::string>{}), "[]"},
        {AnyCodable(AnyCodable::Array{AnyCodable(1L), AnyCodable("x")}), R"([1,"x"])"},
        {AnyCodable(AnyCodable::Object{{"k", AnyCodable(1L)}}), R"({"k":1})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value.toJson(), c.json);
    EXPECT_EQ(AnyCodable(std::string("x")).encodeArgument(), "\"x\"");
}

TEST(AnyCodable, UnsupportedKindsFailOnlyWhenEncoded)
{
    // Swift-sized kinds: a 32-bit integer, a float and a map of strings are not JSON values here.
    const AnyCodable values[] = {
        AnyCodable(std::map<std::string, std::string>{{"a", "b"}}),
        AnyCodable(int(5)),
        AnyCodable(5.0f),
        AnyCodable(std::vector<int>{1}),
        AnyCodable(std::vector<std::vector<std::string>>{{"a"}}),
        AnyCodable(std::uint64_t(1)),
    };
    // Construction accepts these types and only marks them Unsupported; the error comes from
    // toJson. The element type counts too: a vector of int is refused although a vector of
    // std::int64_t encodes.
    for (const auto &v : values) {
        EXPECT_EQ(v.kind(), Kind::Unsupported);
        const auto e = encodingFailure([&] { (void)v.toJson(); });
        EXPECT_EQ(e.description(), "Unsupported type in AnyCodable");
    }
    // The recorded name still tells which C++ type was passed in, although the error description
    // is the same for all of them.
    EXPECT_NE(values[0].unsupportedTypeName().find("map"), std::string::npos);

    // The error carries the path of the failing value.
    AnyCodable nested(AnyCodable::Object{
        {"list", AnyCodable(AnyCodable::Array{AnyCodable(1L), AnyCodable(std::map<std::string, std::string>{})})}});
    // The first element encodes, the empty map at index 1 does not, so the path joins the object
    // key and the array index: list[1].
    const auto e = encodingFailure([&] { (void)nested.toJson(); });
    EXPECT_EQ(zelm::coding::describePath(e.codingPath()), "list[1]");
}

TEST(AnyCodable, NonFiniteDoublesAreRefused)
{
    // JSON has no spelling for NaN or the infinities. Only the presence of a description is
    // checked, so its wording may change.
    for (double d : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        const auto e = encodingFailure([&] { (void)AnyCodable(d).toJson(); });
        EXPECT_FALSE(e.description().empty());
    }
}
