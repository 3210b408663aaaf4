#pragma once

#include "webview/bridge/CallNativeContext.h"

#include <functional>

class QObject;

namespace zelm::webview {

// The recorder, as the page drives and reads it. Main thread.
class RecorderBridge {
public:
    virtual ~RecorderBridge() = default;

    virtual BridgeRecorderState state() const = 0;
    // Seconds recorded so far, paused time excluded.
    virtual double durationSeconds() const = 0;
    // Recordings cut short that the recovery menu offers.
    virtual bool recoveryAvailable() const = 0;
    // Calls `changed` whenever the state or the recordings awaiting recovery
    // change, until `context` goes.
    virtual void observe(QObject *context, std::function<void()> changed) = 0;
    virtual void startHeadless() = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancel() = 0;
    virtual void hideTranscriptOverlay() = 0;
};

} // namespace zelm::webview
