#pragma once

#include <QHashFunctions>

namespace zelm::store {

// The state of the load a scoped store (or a publication of it) shows.
enum class StoreStatus {
    Idle,    // no scope
    Loading, // a subscription started and no event has been applied since
    Ready,   // the last event was applied
    Failed,  // applying the last event failed, or the subscription failed
};

inline std::size_t qHash(StoreStatus status, std::size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(status), seed);
}

const char *toString(StoreStatus status);

} // namespace zelm::store
