#include "backend/realtime/ReconnectBackoff.h"

#include <algorithm>
#include <array>

namespace zelm::realtime {

namespace {

// Close reasons by which the server says "slow down".
constexpr std::array<const char *, 10> overloadReasons = {
    "SubscriptionsWorkerFullError", "TooManyConcurrentRequests", "CommitterFullError", "AwsTooManyRequestsException",
    "ExecuteFullError",             "SystemTimeoutError",        "ExpiredInQueue",     "VectorIndexTooLarge",
    "SearchIndexTooLarge",          "TooManyWritesInTimePeriod",
};

} // namespace

Duration ReconnectBackoff::initialForServerReason(const QString &reason) const
{
    for (const char *prefix : overloadReasons) {
        if (reason.startsWith(QLatin1String(prefix)))
            return m_options.overloaded;
    }
    return m_options.serverClosed;
}

Duration ReconnectBackoff::next(Duration initial, double random01)
{
    // Doubling stops once the cap is reached, so the shift never overflows.
    Duration capped = initial;
    for (int i = 0; i < m_failures && capped < m_options.cap; ++i)
        capped *= 2;
    capped = std::min(capped, m_options.cap);
    ++m_failures;
    const double factor = 0.5 + std::clamp(random01, 0.0, 1.0);
    return std::chrono::duration_cast<Duration>(capped * factor);
}

} // namespace zelm::realtime
