#pragma once

#include "platform/audio/AudioCapture.h"

namespace zelm::platform {

// Inputs through Qt Multimedia (QMediaDevices, QAudioSource on a capture
// thread of its own); the other applications' sound through the sound
// server's per-stream monitors (PulseAppsMonitor).
class QtAudioDevices final : public AudioDevices {
public:
    QStringList inputDeviceNames() const override;
    std::unique_ptr<AudioCaptureStream> openInput(AudioFramesCallback onFrames, AudioStreamEndedCallback onEnded,
                                                  const QByteArray &deviceId) override;
    std::unique_ptr<AudioCaptureStream> openOutputMonitor(AudioFramesCallback onFrames,
                                                          AudioStreamEndedCallback onEnded) override;
};

} // namespace zelm::platform
