#pragma once

#include "platform/portal/DesktopSwitchSource.h"

namespace zelm {

// Whether the desktop asks applications for higher contrast (its
// accessibility setting; clearer shapes around controls).
using HigherContrastSource = DesktopSwitchSource;

} // namespace zelm
