#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zelm::notifications {

// What the badge may show: a finite, non-negative whole number. Readers of
// the count's sources, each answering none for a value that is not a count.
namespace BadgeCount {

// A number clamped into [0, max]; a fraction is cut toward zero; none for NaN.
std::optional<std::int64_t> fromNumber(double value);
std::int64_t clamp(std::int64_t value);
// An integer or a double of a backend value; none for any other kind.
std::optional<std::int64_t> fromValue(const AnyCodable &value);
// A decimal integer with an optional sign and nothing else, within 64 bits
// (then clamped); none otherwise.
std::optional<std::int64_t> fromText(const QString &text);

} // namespace BadgeCount

} // namespace zelm::notifications
