/*
 * Keeps one logger object behind a function, so all instantiations of the store template share it.
 */
#include "telemetry/store/ScopedStore.h"

namespace zelm::store {

namespace {

const Logger logger("scoped-store");

} // namespace

const Logger &scopedStoreLogger() { return logger; }

} // namespace zelm::store
