#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelm {

// Messages dates: signed nanoseconds since 2001-01-01T00:00:00Z in the
// database, ISO 8601 text everywhere else.
class AppleDate {
public:
    static constexpr std::int64_t referenceDateOffset = 978307200; // seconds from 1970 to 2001

    // "2001-01-01T00:00:01.000Z" for one second; none below 1.
    static std::optional<std::string> formatAppleDate(std::int64_t nanoseconds);
    // A full date-time with a zone ("Z", "+hh:mm", "+hhmm"), fractional
    // seconds optional. A date alone, a time without zone, or an instant
    // whose offset from the reference date overflows gives none.
    static std::optional<std::int64_t> parseISO8601ToApple(std::string_view text);
};

} // namespace zelm
