#pragma once

#include "core/Clock.h"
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
// as 48 kHz mono float buffers, delivered in order on one thread of its own.
// A stream the sound server ends (it restarted, its client was dropped) is
// opened again every `reconnectInterval` until it comes back or the capture
// is stopped; the hook stays meanwhile. Main thread, apart from the hook.
class SystemAudioCapture : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCapturing READ isCapturing NOTIFY isCapturingChanged)
public:
    using BufferHook = std::function<void(const float *samples, qsizetype frames)>;

    static constexpr platform::AudioStreamFormat captureFormat{48000, 1};
    static constexpr Duration reconnectInterval = std::chrono::seconds(2);

    // Unset, the system's audio devices, crash reporter and scheduler.
    explicit SystemAudioCapture(platform::AudioDevices *devices = nullptr,
                                telemetry::CrashReporter *crashReporter = nullptr, Scheduler *scheduler = nullptr,
                                QObject *parent = nullptr);
    ~SystemAudioCapture() override;

    bool isCapturing() const { return m_capturing; }
    // The server ended the stream; it is being opened again.
    bool isInterrupted() const { return m_interrupted; }

    // Throws SystemAudioCaptureError; nothing when already capturing.
    void startCapture();
    // Stops (a reconnection too) and forgets the hook; nothing when neither
    // capturing nor reconnecting.
    void stopCapture();

    // Called on the capture thread with buffers the receiver may keep (it
    // copies them). Replacing waits for a call in progress.
    void setOnAudioBuffer(BufferHook hook);
    bool hasOnAudioBuffer() const;

Q_SIGNALS:
    void isCapturingChanged(bool capturing);
    // The server ended the stream: nothing of the computer's sound arrives
    // until `restored`.
    void interrupted(const QString &error);
    // The stream is open again after an interruption.
    void restored();

private:
    // Opened and started, or null with `error`.
    std::unique_ptr<platform::AudioCaptureStream> openStream(QString *error);
    void streamEnded(quint64 generation, const QString &error);
    void reconnect();
    void setCapturing(bool capturing);
    void breadcrumb(const QString &message);

    platform::AudioDevices *m_devices;
    telemetry::CrashReporter *m_crashReporter;
    std::shared_ptr<HookSlot<const float *, qsizetype>> m_hook = std::make_shared<HookSlot<const float *, qsizetype>>();
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
    // Which stream an end belongs to: a late word of an old one is dropped.
    quint64 m_generation = 0;
    bool m_capturing = false;
    bool m_interrupted = false;
    ScopedTimer m_reconnect;
};

} // namespace zelm::recording
