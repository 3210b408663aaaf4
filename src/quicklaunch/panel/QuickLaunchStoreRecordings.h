#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"

#include <vector>

namespace zelm::recording {
struct LocalRecording;
class LocalRecordingStore;
}

namespace zelm::quicklaunch {

// An interrupted recording the launcher may offer: its file inside the
// store's own folder and no upload of it running. Others are never
// repaired, played or re-sent from the launcher.
bool isRecoverableInLauncher(const recording::LocalRecording &recording, const recording::LocalRecordingStore &store);

// The store's entries as the launcher lists them, in the store's order, with
// the entry's own interruption reason and last upload error.
std::vector<QuickLaunchRecording> quickLaunchRecordings(const recording::LocalRecordingStore &store);

} // namespace zelm::quicklaunch
