#pragma once

// The quit's fakes serve the lifecycle tests too.

#include "QuitTestSupport.h"

namespace zelm::app {
namespace testing = desktop::testing;
} // namespace zelm::app
