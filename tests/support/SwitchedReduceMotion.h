#pragma once

#include "SwitchedDesktopSetting.h"

#include "platform/portal/ReduceMotionSource.h"

namespace zelm::test {

// The desktop's reduce-motion setting, switched by the test.
using SwitchedReduceMotion = SwitchedDesktopSetting<ReduceMotionSource>;

} // namespace zelm::test
