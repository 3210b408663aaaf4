#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"

namespace zelm::app {

// The launcher's own attachment record.
using QuickLaunchPastedImage = quicklaunch::QuickLaunchPastedImage;

} // namespace zelm::app
