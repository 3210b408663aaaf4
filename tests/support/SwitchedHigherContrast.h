#pragma once

#include "SwitchedDesktopSetting.h"

#include "platform/portal/HigherContrastSource.h"

namespace zelm::test {

// The desktop's higher-contrast setting, switched by the test.
using SwitchedHigherContrast = SwitchedDesktopSetting<HigherContrastSource>;

} // namespace zelm::test
