#pragma once

#include "platform/audio/AudioCapture.h"
#include "recording/capture/AudioBufferHook.h"

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

// The sound server could not give us the system's output; the text is the
// server's own.
class SystemAudioCaptureError : public std::runtime_error {
public:
    explicit SystemAudioCaptureError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Captures what the computer plays, without this application's own sound,
// as 48 kHz mono float buffers, delivered in order on one thread of its own. Main
// thread, apart from the hook.
class SystemAudioCapture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
public:
    using BufferHook = std::function<void(const float *samples, qsizetype frames)>;

    static constexpr platform::AudioStreamFormat captureFormat{48000, 1};

    explicit SystemAudioCapture(platform::AudioDevices *devices = nullptr,
                                telemetry::CrashReporter *crashReporter = nullptr, QObject *parent = nullptr);
    ~SystemAudioCapture() override;

    bool isCapturing() const { return m_capturing; }

    // Throws SystemAudioCaptureError; nothing when already capturing.
    void startCapture();
    // Stops and forgets the hook; nothing when not capturing.
    void stopCapture();

    // Called on the capture thread with buffers the receiver may keep (it
    // copies them). Replacing waits for a call in progress.
    void setOnAudioBuffer(BufferHook hook);
    bool hasOnAudioBuffer() const;

Q_SIGNALS:
    void isCapturingChanged(bool capturing);

private:
    void streamEnded();
    void setCapturing(bool capturing);
    void breadcrumb(const QString &message);

    platform::AudioDevices *m_devices;
    telemetry::CrashReporter *m_crashReporter;
    std::shared_ptr<HookSlot<const float *, qsizetype>> m_hook = std::make_shared<HookSlot<const float *, qsizetype>>();
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
    bool m_capturing = false;
};

} // namespace zelm::recording
