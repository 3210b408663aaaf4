#pragma once

#include "webview/bridge/CallNativeContext.h"

namespace zelm::webview {

// The recorder, as the page drives and reads it. Main thread.
class RecorderBridge {
public:
    virtual ~RecorderBridge() = default;

    virtual BridgeRecorderState state() const = 0;
    // Seconds recorded so far, paused time excluded.
    virtual double durationSeconds() const = 0;
    virtual void startHeadless() = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancel() = 0;
    virtual void hideTranscriptOverlay() = 0;
};

} // namespace zelm::webview
