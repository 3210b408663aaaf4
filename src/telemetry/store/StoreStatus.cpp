/*
 * Maps each store status to a fixed lowercase word.
 */
#include "telemetry/store/StoreStatus.h"

namespace zelm::store {

const char *toString(StoreStatus status)
{
    switch (status) {
    case StoreStatus::Idle:
        return "idle";
    case StoreStatus::Loading:
        return "loading";
    case StoreStatus::Ready:
        return "ready";
    case StoreStatus::Failed:
        return "failed";
    }
    // Reached only by a value outside the enumerators; leaving out a default label lets compilers
    // warn about an unhandled one.
    return "unknown";
}

} // namespace zelm::store
