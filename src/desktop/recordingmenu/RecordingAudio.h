#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace zelm::desktop {

// A loaded recording the menu's player can play. Times in seconds.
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

// 16-bit PCM WAV through Qt Multimedia's default audio output, streamed from
// the file (never held whole in memory). The file is only read. Without an
// output device the recording still loads; playing then does nothing.
std::unique_ptr<RecordingAudio> openWavRecordingAudio(const QString &path);

} // namespace zelm::desktop
