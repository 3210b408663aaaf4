#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"

#include <QString>

#include <vector>

namespace zelm::quicklaunch {

// What the launcher's content drives and reads besides its model and data
// source: the recorder as the panel shows it, the microphone prompt and the
// screen captures. Required: the view is made with one (the panel's), so its
// recording rows, prompt and capture buttons always act. Main thread.
class QuickLaunchViewActions {
public:
    virtual ~QuickLaunchViewActions() = default;

    virtual RecorderState recorderState() const = 0;
    // Seconds recorded so far, paused time excluded.
    virtual double recordingDuration() const = 0;
    virtual std::vector<QuickLaunchRecording> recordings() const = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancelRecording() = 0;
    virtual void retryUpload(const QString &id) = 0;
    virtual void discardRecording(const QString &id) = 0;

    virtual bool microphoneGranted() const = 0;
    virtual void startRecordingAfterMicrophonePermission() = 0;
    virtual void dismissMicrophonePermission() = 0;
    virtual void openMicrophoneSettings() = 0;

    virtual void captureFullScreen() = 0;
    virtual void captureSelection() = 0;
};

} // namespace zelm::quicklaunch
