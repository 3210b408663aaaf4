#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zelm::platform {

struct AudioStreamFormat {
    int sampleRate = 0;
    int channelCount = 0;
    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
};

// Interleaved 32-bit float frames, called on the stream's own capture thread,
// one call at a time and in capture order. The pointer is valid for the call.
using AudioFramesCallback = std::function<void(const float *interleaved, qsizetype frames)>;
// A stream that the system ended on its own (server gone, device removed);
// any thread.
using AudioStreamEndedCallback = std::function<void(const QString &error)>;

// One open capture stream. Created stopped; confined to the creating thread
// except for the callbacks.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;

    virtual AudioStreamFormat format() const = 0;
    // Begins delivering frames. On failure `error` says why.
    virtual bool start(QString *error) = 0;
    // Holds delivery without closing the stream (pause).
    virtual bool suspend(QString *error) = 0;
    virtual bool resume(QString *error) = 0;
    // Ends delivery. When it returns, no callback is running and none will
    // run again, so whatever the callback touched may be read or released.
    virtual void stop() = 0;
};

// The machine's audio: the default input, and what the default output plays.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;

    // Human-readable names of the inputs, for diagnostics.
    virtual QStringList inputDeviceNames() const = 0;
    // True when any input exists: on Linux that is what "microphone allowed"
    // amounts to, there is no per-application grant.
    virtual bool hasInput() const { return !inputDeviceNames().isEmpty(); }
    // The default input (or the input with `deviceId`). Its format has a rate
    // of 0 when there is no input; never null. `onEnded` (may be empty) is
    // called once when a started stream ends without being stopped: the
    // device went away or the sound server failed.
    virtual std::unique_ptr<AudioCaptureStream> openInput(AudioFramesCallback onFrames,
                                                          AudioStreamEndedCallback onEnded,
                                                          const QByteArray &deviceId = {}) = 0;
    // What the other applications play, without this one's own sound, at
    // 48 kHz, one channel; nothing is delivered while they are silent.
    // Start fails with the sound server's own error when it can't be opened.
    virtual std::unique_ptr<AudioCaptureStream> openOutputMonitor(AudioFramesCallback onFrames,
                                                                  AudioStreamEndedCallback onEnded) = 0;

    // Qt Multimedia for inputs, PulseAudio (or PipeWire's Pulse server) for
    // the other applications' sound.
    static AudioDevices &system();
};

} // namespace zelm::platform
