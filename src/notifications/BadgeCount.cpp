/*
 * Turns backend values and text into counts between 0 and the 64-bit maximum. Integers go through
 * clamp and doubles through fromNumber, while fromText checks the characters itself, parses them
 * and then clamps.
 */
#include "notifications/BadgeCount.h"

#include <cmath>
#include <limits>

namespace zelm::notifications::BadgeCount {

std::int64_t clamp(std::int64_t value)
{
    return value < 0 ? 0 : value;
}

std::optional<std::int64_t> fromNumber(double value)
{
    if (std::isnan(value))
        return std::nullopt;
    // Negative infinity ends here too, so the cast below sees only values above 0 and under 2^63;
    // 3.9 gives 3.
    if (value <= 0)
        return 0;
    // 2^63 is the first double past the 64-bit range.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(value));
}

std::optional<std::int64_t> fromValue(const AnyCodable &value)
{
    if (const auto i = value.integer())
        return clamp(*i);
    if (const auto d = value.doubleValue())
        return fromNumber(*d);
    return std::nullopt;
}

std::optional<std::int64_t> fromText(const QString &text)
{
    int i = 0;
    // One sign is allowed: "-5" parses and is clamped to 0, while "+" alone gives none.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (int j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    // Digits alone can still exceed 64 bits.
    if (!ok)
        return std::nullopt;
    return clamp(value);
}

} // namespace zelm::notifications::BadgeCount
