#pragma once

#include "platform/portal/DesktopSwitchSource.h"

namespace zelm {

// Whether the desktop asks applications to reduce motion (animations off).
using ReduceMotionSource = DesktopSwitchSource;

} // namespace zelm
