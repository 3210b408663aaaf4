#pragma once

#include "core/Clock.h"

#include <QString>

#include <optional>

namespace zelm::realtime {

// The lifetime (exp - iat) a JWT declares, read without checking its
// signature; empty when it has no numeric iat and exp or lives under 2 s.
// A longer lifetime than a year counts as a year.
std::optional<Duration> tokenLifetime(const QString &jwt);

} // namespace zelm::realtime
