/*
 * Converts between nanosecond counts and ISO 8601 text with integer arithmetic alone, so neither
 * locale nor local time zone plays a part. Formatting splits the count into days and time of day
 * and lets civilFromDays find the date. Parsing reads the text strictly from left to right through
 * Cursor, checks the ranges and then uses daysFromCivil. Both go through Unix seconds, shifted by
 * referenceDateOffset. The text written has milliseconds, so finer digits are lost on a round
 * trip.
 */
#include "readers/messages/AppleDate.h"

#include <cstdio>
#include <limits>

namespace zelm {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 2001-01-01 this gives year 2000, era 5, day 306 of that year and, at
    // the end, 11323 days, which is referenceDateOffset / 86400.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // (153 * month + 2) / 5 gives the days before each month counted from March: 0, 31, 61, 92 and
    // so on.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days, so the last day of a 4-year or 400-year cycle does
    // not spill into the next year. Day 11323 leads to doe 306, yoe 0, mp 10 and back to
    // 2001-01-01.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table, so it must be 1 to 12; the parser tests that first in the same
    // condition.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// A reading position in the text that moves only forward. A failed digits() may already have moved
// it, so the caller has to give up then.
class Cursor {
public:
    explicit Cursor(std::string_view s) : m_s(s) {}
    bool atEnd() const { return m_i == m_s.size(); }
    bool peek(char c) const { return m_i < m_s.size() && m_s[m_i] == c; }
    bool take(char c)
    {
        if (!peek(c))
            return false;
        ++m_i;
        return true;
    }
    // Exactly `n` ASCII digits.
    bool digits(int n, unsigned &value)
    {
        value = 0;
        for (int k = 0; k < n; ++k) {
            if (m_i >= m_s.size() || m_s[m_i] < '0' || m_s[m_i] > '9')
                return false;
            value = value * 10 + static_cast<unsigned>(m_s[m_i++] - '0');
        }
        return true;
    }
    bool isDigit() const { return m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9'; }
    // Has no bounds check: call it only after peek() or isDigit() has answered true.
    char next() { return m_s[m_i++]; }

private:
    std::string_view m_s;
    std::size_t m_i = 0;
};

} // namespace

std::optional<std::string> AppleDate::formatAppleDate(std::int64_t nanoseconds)
{
    // Past this point the values are positive, so plain division and remainder round down as
    // needed.
    if (nanoseconds < 1)
        return std::nullopt;
    const std::int64_t totalMs = nanoseconds / 1000000;
    const std::int64_t seconds = totalMs / 1000 + referenceDateOffset;
    const auto ms = static_cast<unsigned>(totalMs % 1000);
    const std::int64_t days = seconds / 86400;
    const auto secOfDay = static_cast<unsigned>(seconds % 86400);
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civilFromDays(days, y, m, d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), m, d,
                  secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60, ms);
    return std::string(buf);
}

std::optional<std::int64_t> AppleDate::parseISO8601ToApple(std::string_view text)
{
    Cursor c(text);
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
        return std::nullopt;
    if (!c.take('T') || !c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') ||
        !c.digits(2, second))
        return std::nullopt;
    std::int64_t fractionNs = 0;
    if (c.take('.')) {
        if (!c.isDigit())
            return std::nullopt;
        // The first digit counts tenths of a second: ".25" gives 200000000 + 50000000. After nine
        // digits the scale is 0, so further ones are read but add nothing and cannot overflow.
        std::int64_t scale = 100000000;
        while (c.isDigit()) {
            const int digit = c.next() - '0';
            fractionNs += digit * scale;
            scale /= 10;
        }
    }
    std::int64_t offsetSeconds = 0;
    if (c.take('Z')) {
        // UTC
    } else if (c.peek('+') || c.peek('-')) {
        const bool negative = c.next() == '-';
        unsigned oh = 0, om = 0;
        if (!c.digits(2, oh))
            return std::nullopt;
        c.take(':');
        if (!c.digits(2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Subtracted below to reach UTC: 12:00:00+02:00 has an offset of 7200 and becomes
        // 10:00:00Z.
        offsetSeconds = (negative ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (!c.atEnd())
        return std::nullopt;
    // A leap second written as 60 is refused as well.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    const std::int64_t unixSeconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    const std::int64_t relative = unixSeconds - referenceDateOffset;
    // One second less than what fits, leaving room for the fraction added at the end.
    constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
    if (relative > maxSeconds || relative < -maxSeconds)
        return std::nullopt;
    // The fraction counts forward before the reference date too: half a second before it is -1
    // second plus 500000000, so -500000000.
    return relative * 1000000000 + fractionNs;
}

} // namespace zelm
