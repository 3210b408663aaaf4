#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace zelm::recording {

// A loaded recording a recovery view can play. Times in seconds. Playing at
// the end starts over from the beginning.
class RecordingAudio {
public:
    virtual ~RecordingAudio() = default;
    virtual double duration() const = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual bool isPlaying() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
};

// Opens the file at `path`; null when it cannot be read as audio.
using RecordingAudioOpener = std::function<std::unique_ptr<RecordingAudio>(const QString &path)>;

} // namespace zelm::recording
