#pragma once

#include "quicklaunch/model/QuickLaunchRecording.h"

#include <QString>

#include <functional>
#include <vector>

namespace zelm::quicklaunch {

// The recording session and the local recording queue as the launcher
// shows and drives them. Required: the panel is made with one, so its
// recording rows always act. Main thread.
class QuickLaunchRecorder {
public:
    virtual ~QuickLaunchRecorder() = default;

    virtual RecorderState state() const = 0;
    virtual double durationSeconds() const = 0;
    virtual bool canStart() const = 0;
    // Accepts (true) or refuses at once; reports later through one of the two.
    virtual bool start(std::function<void()> onStarted, std::function<void(const QString &)> onFailure) = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancel() = 0;

    // The local queue, as the launcher lists it.
    virtual std::vector<QuickLaunchRecording> recordings() const = 0;
    virtual void retryUpload(const QString &id) = 0;
    virtual void discardRecording(const QString &id) = 0;
};

} // namespace zelm::quicklaunch
