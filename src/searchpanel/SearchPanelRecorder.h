#pragma once

#include "recording/capture/AudioRecorder.h"

#include <functional>

class QObject;

namespace zelm::searchpanel {

// The app's recording as the search panel shows and drives it: the page's
// clock and state, and its recording actions. Required: the panel is made
// with one, so none of it can be left out. Main thread.
class SearchPanelRecorder {
public:
    virtual ~SearchPanelRecorder() = default;

    virtual recording::AudioRecorder::State state() const = 0;
    // Seconds recorded so far (the page's clock).
    virtual double durationSeconds() const = 0;
    // Recordings cut short that the recovery menu offers.
    virtual bool recoveryAvailable() const = 0;
    // Calls `changed` whenever the state or the recordings awaiting recovery
    // change, until `context` goes.
    virtual void observe(QObject *context, std::function<void()> changed) = 0;

    virtual void startRecording() = 0;
    virtual void togglePause() = 0;
    virtual void stopAndUpload() = 0;
    virtual void cancelRecording() = 0;
    // The transcript window.
    virtual void showTranscript() = 0;
    virtual void hideTranscript() = 0;
};

} // namespace zelm::searchpanel
