/*
 * Checks the conversion between ISO 8601 text and nanoseconds counted from 2001-01-01 UTC, in both
 * directions. The formatter writes UTC with three decimals and gives nothing for zero or negative
 * counts. The parser wants a full date, time and zone, and does return zero and negative counts,
 * so a moment before 2001 can be parsed but not formatted.
 */
#include "readers/messages/AppleDate.h"

#include <gtest/gtest.h>

using zelm::AppleDate;

TEST(AppleDate, FormatsDatabaseDates)
{
    EXPECT_EQ(AppleDate::formatAppleDate(0), std::nullopt);
    EXPECT_EQ(AppleDate::formatAppleDate(-5), std::nullopt);
    // One nanosecond is already a valid date, but it vanishes in the text, which stops at
    // milliseconds.
    EXPECT_EQ(AppleDate::formatAppleDate(1), "2001-01-01T00:00:00.000Z");
    EXPECT_EQ(AppleDate::formatAppleDate(1000000000), "2001-01-01T00:00:01.000Z");
    EXPECT_EQ(AppleDate::formatAppleDate(1500000000), "2001-01-01T00:00:01.500Z");
    // 2024-02-29T23:59:59.999Z
    EXPECT_EQ(AppleDate::formatAppleDate(730943999999000000), "2024-02-29T23:59:59.999Z");
}

TEST(AppleDate, ParsesFullDateTimesOnly)
{
    struct Case {
        const char *text;
        std::optional<std::int64_t> expected;
    };
    // Offsets are taken off to reach UTC: 02:00 at +02:00 is 00:00Z, so 0. A fraction may have one
    // digit: 1.5 seconds is 1500000000.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", 0},
        {"2001-01-01T00:00:01.5Z", 1500000000},
        {"2001-01-01T00:00:01.500Z", 1500000000},
        {"2001-01-01T02:00:00.000+02:00", 0},
        {"2001-01-01T02:00:00+0200", 0},
        {"2000-12-31T23:00:00-01:00", 0},
        {"2024-02-29T23:59:59.999Z", 730943999999000000},
        {"2000-12-31T23:59:59Z", -1000000000},
        {"2024-05-01", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00Zjunk", std::nullopt},
        {"", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt}, // beyond the signed 64-bit nanosecond range
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppleDate::parseISO8601ToApple(c.text), c.expected) << c.text;
}

TEST(AppleDate, RoundTripsMilliseconds)
{
    const auto v = AppleDate::parseISO8601ToApple("2019-07-04T12:34:56.789Z");
    ASSERT_TRUE(v);
    EXPECT_EQ(AppleDate::formatAppleDate(*v), "2019-07-04T12:34:56.789Z");
}
