#pragma once

#include "core/Clock.h"
#include "recording/capture/AudioBufferHook.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class UserDefaults;
}
namespace zelm::platform {
class AudioCaptureStream;
class AudioDevices;
} // namespace zelm::platform
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

class RecorderTap;
class RecordingRegistry;
class SystemAudioPlayer;
class WavWriter;

// Records the default microphone, optionally mixed with the system's own
// sound, into "<id>.wav" (16-bit mono at the input's rate) and keeps the
// elapsed time without pauses. Main thread; buffers are processed and the
// per-buffer hook is called on the capture thread.
class AudioRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(bool systemAudioEnabled READ systemAudioEnabled NOTIFY systemAudioEnabledChanged)
public:
    enum class State { idle, recording, paused };
    Q_ENUM(State)

    static constexpr double maxDuration = 5400.0;
    static constexpr Duration tickInterval = std::chrono::milliseconds(250);

    struct Dependencies {
        platform::AudioDevices *devices = nullptr;
        RecordingRegistry *registry = nullptr;
        Scheduler *scheduler = nullptr;
        UserDefaults *defaults = nullptr;
        telemetry::CrashReporter *crashReporter = nullptr;
        // Empty: the default input.
        QByteArray inputDeviceId;
    };

    struct StopResult {
        QString id;
        QUrl url;
        double durationMs = 0;
        // The file could not be written to the end (a full disk, say): it
        // holds `durationMs` of audio, less than was recorded.
        bool truncated = false;
        // Why, when truncated.
        QString writeError;
        // The input went away before the stop (microphone unplugged, sound
        // server gone): `durationMs` is what reached the file.
        bool inputLost = false;
    };

    // Unset dependencies fall back to the application's own (system audio
    // devices, the local recording store, scheduler, standard defaults,
    // crash reporter).
    explicit AudioRecorder(QObject *parent = nullptr);
    explicit AudioRecorder(Dependencies dependencies, QObject *parent = nullptr);
    ~AudioRecorder() override;

    State state() const { return m_state; }
    double duration() const { return m_duration; }
    bool systemAudioEnabled() const { return m_systemAudioEnabled; }
    // Where system-audio buffers enter the mix while a recording with system
    // audio runs; null otherwise.
    std::shared_ptr<SystemAudioPlayer> systemAudioPlayerNode() const { return m_player; }
    // True while a recording is set up (recording or paused).
    bool isSetUp() const { return bool(m_stream); }
    // The recording's input ended on its own; the file grows no more.
    bool inputLost() const { return m_inputLost; }
    std::optional<QString> recordingId() const { return m_recordingId; }

    // Throws RecordingError (recordingFailed). Must not be called while
    // a recording is set up.
    QUrl startRecording(bool withSystemAudio);
    void pause();
    // False when the input could not be restarted: the recorder stays
    // paused, says so in the log and through resumeFailed.
    bool resume();
    std::optional<StopResult> stopRecording();
    void cancelRecording();

    float inputGain() const;
    void setInputGain(float gain);
    void refreshInputGain();
    // The gain the recording under way takes now; none without one.
    std::optional<float> appliedInputGain() const;

    // Replacing a hook waits for a call in progress on the capture thread;
    // afterwards the old hook is never called again.
    void setOnAudioBuffer(AudioBufferHook hook);
    bool hasOnAudioBuffer() const;
    void setOnMaxDurationReached(std::function<void()> hook);

Q_SIGNALS:
    void stateChanged(zelm::recording::AudioRecorder::State state);
    void durationChanged(double duration);
    void systemAudioEnabledChanged(bool enabled);
    void onAudioBufferChanged();
    void onMaxDurationReachedChanged();
    void resumeFailed(const QString &error);
    // The input of the recording under way ended without a stop (the
    // microphone was removed, the sound server went away): nothing more
    // reaches the file, though the state stays until someone stops.
    void inputEnded(const QString &error);
    // A write to the file of the recording under way failed (the disk is
    // full, the file too large): the file ends with what was written before,
    // though the state stays until someone stops.
    void writeFailed(const QString &error);

private:
    void setState(State state);
    void setDuration(double duration);
    void setSystemAudioEnabled(bool enabled);
    void startTimer();
    void stopTimer();
    void tick();
    double elapsedSeconds() const;
    void tearDownGraph();
    void resetState();
    void breadcrumb(const QString &message, const QVariantMap &data = {});
    void onInputEnded(const QString &id, const QString &error);
    void onWriteFailed(const QString &id, const QString &error);

    Dependencies m_deps;
    std::unique_ptr<RecordingRegistry> m_ownRegistry;
    State m_state = State::idle;
    double m_duration = 0;
    std::shared_ptr<AudioBufferHookSlot> m_onAudioBuffer = std::make_shared<AudioBufferHookSlot>();
    std::function<void()> m_onMaxDurationReached;
    bool m_systemAudioEnabled = false;
    std::shared_ptr<SystemAudioPlayer> m_player;
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
    std::shared_ptr<RecorderTap> m_tap;
    int m_sampleRate = 0;
    std::shared_ptr<WavWriter> m_writer;
    std::optional<QString> m_filePath;
    std::optional<QString> m_recordingId;
    std::unique_ptr<ScopedTimer> m_timer;
    std::optional<MonotonicTime> m_startTime;
    Duration m_pausedDuration{0};
    std::optional<MonotonicTime> m_pauseStart;
    bool m_inputLost = false;
    bool m_writeFailed = false;
};

// "2.0", "1.25", "20000.0": a number as the log lines write it.
QString decimalText(double value);

} // namespace zelm::recording
