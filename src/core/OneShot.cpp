/*
 * Gives every OneShot<T> instantiation the same logger for its guarded resumes.
 */
#include "core/OneShot.h"

#include "core/Logger.h"

namespace zelm::detail {

namespace {
const Logger logger("coro");
} // namespace

const Logger &oneShotLogger() { return logger; }

} // namespace zelm::detail
