#pragma once

#include "core/Clock.h"

#include <algorithm>
#include <chrono>

namespace zelm::notifications {

// The wait after the n-th failure (from 0): 5 s doubling up to 60 s.
inline Duration retryDelay(int failure)
{
    using namespace std::chrono_literals;
    const int shift = std::clamp(failure, 0, 4);
    return std::min<Duration>(5s * (1 << shift), 60s);
}

} // namespace zelm::notifications
