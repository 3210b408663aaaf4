#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"

namespace zelm::app {

// The launcher's own attachment record.
using QuickLaunchDroppedFile = quicklaunch::QuickLaunchDroppedFile;

} // namespace zelm::app
