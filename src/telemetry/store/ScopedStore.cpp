#include "telemetry/store/ScopedStore.h"

namespace zelm::store {

const Logger &scopedStoreLogger()
{
    static const Logger logger("scoped-store");
    return logger;
}

} // namespace zelm::store
