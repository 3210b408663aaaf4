#pragma once

#include "quicklaunch/model/QuickLaunchRecords.h"

#include <optional>

namespace zelm::quicklaunch {

// The global shortcut whose keys a launcher row shows beside it.
enum class QuickLaunchShortcutSlot { NewChat, NewTask, StartRecording, CaptureFullScreen, CaptureSelection, Approvals, Home };

// By the row's kind, then by the page it opens; none for other rows.
std::optional<QuickLaunchShortcutSlot> shortcutSlot(const QuickLaunchResult &result);

} // namespace zelm::quicklaunch
