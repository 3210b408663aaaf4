#pragma once

#include "quicklaunch/model/QuickLaunchAttachments.h"

#include "platform/capture/ScreenCapture.h"

#include <vector>

namespace zelm::quicklaunch {

// The desktop shell's web search panel, which plays the launcher's role
// while the desktop shell is the interface: the launcher's entries forward
// there. Required: the panel is made with one. Main thread.
class QuickLaunchSearchPanel {
public:
    virtual ~QuickLaunchSearchPanel() = default;

    virtual bool isVisible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void tearDown() = 0;
    virtual void openFiles(const std::vector<QuickLaunchPastedImage> &images,
                           const std::vector<QuickLaunchDroppedFile> &files) = 0;
    virtual void startRecording() = 0;
    virtual void capture(platform::CaptureMode mode) = 0;
};

} // namespace zelm::quicklaunch
