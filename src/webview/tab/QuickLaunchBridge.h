#pragma once

namespace zelm::webview {

// The quick-launch panel, as the page drives it. Main thread.
class QuickLaunchBridge {
public:
    virtual ~QuickLaunchBridge() = default;

    virtual void toggle() = 0;
    // The page's recording start, shown in the panel.
    virtual void startRecordingInPanel() = 0;
};

} // namespace zelm::webview
