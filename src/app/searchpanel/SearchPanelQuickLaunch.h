#pragma once

#include "platform/capture/ScreenCapture.h"

namespace zelm::app {

// The quick-launch panel, the classic interface's launcher, as the search
// panel's services hand over to it: the menu's and the tray's Search and
// captures, and the web panel's showing hides it. Main thread.
class SearchPanelQuickLaunch {
public:
    virtual ~SearchPanelQuickLaunch() = default;

    virtual void toggle() = 0;
    // Hides it when it is open (a hide counts as a close in analytics).
    virtual void hideIfOpen() = 0;
    virtual void capture(platform::CaptureMode mode) = 0;
};

} // namespace zelm::app
