#pragma once

#include "core/TaskGuard.h"
#include "core/MissingDependencies.h"
#include "recording/capture/AudioRecorder.h"

#include <QCoro/QCoroTask>

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class Scheduler;
}

namespace zelm::recording {

class SpeechTranscriber;
class SystemAudioCapture;

// The one place that records: the checks before a start (live call,
// connectivity, microphone), the start with an optional mix of the
// computer's own sound and live transcription, pause and resume, stop (the
// queue entry is finalised with its transcript and handed to the upload) and
// cancel. Main thread; no operation throws.
class RecordingSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY changed)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY changed)
public:
    enum class Access { granted, denied, unknown };
    enum class LogLevel { warn, error };

    // What the session needs of its neighbours. Every member but `console`
    // is required of the running app (missing() names those left empty); a
    // test may leave a hook empty: it then does nothing (a check then passes).
    struct Dependencies {
        AudioRecorder *recorder = nullptr;
        SpeechTranscriber *transcriber = nullptr;
        // For the hop that starts the start task on a later turn.
        Scheduler *scheduler = nullptr;
        std::function<std::unique_ptr<SystemAudioCapture>()> makeSystemAudioCapture;

        // The upload queue and the channel opened after the upload.
        std::function<void(const QString &id, double durationMs, const std::optional<QString> &transcription)>
            finalizeRecording;
        std::function<void(const QString &id)> startUpload;
        std::function<void(const QString &id)> beginUploadNavigation;

        // Who else uses the microphone, and the network.
        std::function<bool()> isMessaging;
        std::function<bool()> hasVoiceCall;
        std::function<bool()> isConnected;
        // Shown modally; returns once dismissed.
        std::function<void(const QString &text, const QString &informativeText)> showAlert;
        // Tells the user of something that happened to a recording while
        // they may be in another program (a desktop notification).
        // Optional: without it only the log says so.
        std::function<void(const QString &title, const QString &body)> notifyUser;

        // Microphone access on this computer and the permissions model.
        std::function<Access()> checkMicrophone;
        std::function<QCoro::Task<bool>()> requestMicrophoneAccess;
        std::function<void(Access)> storeMicrophoneStatus;
        std::function<void()> promptForMicrophone;
        std::function<void(Access)> storeSystemAudioStatus;
        // After every answer of the transcriber's authorization.
        std::function<void(Access)> storeSpeechRecognitionStatus;

        // The taskbar icon's recording mark.
        std::function<void(bool recording)> setTaskbarRecording;

        std::function<void(const QString &name, const QMap<QString, QString> &metadata)> track;
        std::function<void(const QString &message, LogLevel level)> log;
        std::function<void(const QString &description, const QMap<QString, QString> &tags, const QVariantMap &extras)>
            reportError;
        // Optional: console lines; stdout when empty.
        std::function<void(const QString &line)> console;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("RecordingSession"))
                .require("recorder", recorder)
                .require("transcriber", transcriber)
                .require("makeSystemAudioCapture", makeSystemAudioCapture)
                .require("finalizeRecording", finalizeRecording)
                .require("startUpload", startUpload)
                .require("beginUploadNavigation", beginUploadNavigation)
                .require("isMessaging", isMessaging)
                .require("hasVoiceCall", hasVoiceCall)
                .require("isConnected", isConnected)
                .require("showAlert", showAlert)
                .require("checkMicrophone", checkMicrophone)
                .require("requestMicrophoneAccess", requestMicrophoneAccess)
                .require("storeMicrophoneStatus", storeMicrophoneStatus)
                .require("promptForMicrophone", promptForMicrophone)
                .require("storeSystemAudioStatus", storeSystemAudioStatus)
                .require("storeSpeechRecognitionStatus", storeSpeechRecognitionStatus)
                .require("setTaskbarRecording", setTaskbarRecording)
                .require("track", track)
                .require("log", log)
                .require("reportError", reportError)
                .names();
        }
    };

    explicit RecordingSession(Dependencies dependencies, QObject *parent = nullptr);
    ~RecordingSession() override;

    AudioRecorder &recorder() const { return *m_deps.recorder; }
    SpeechTranscriber &transcriber() const { return *m_deps.transcriber; }

    bool isStarting() const { return m_isStarting; }
    bool isStopping() const { return m_isStopping; }
    // Recording or paused (neither starting nor stopping).
    bool isRecording() const;
    bool canStartRecording() const;
    std::optional<QUuid> menuRecordingID() const { return m_activeStartID; }
    bool hasSystemAudioCapture() const { return bool(m_systemAudioCapture); }

    // The one-action start with every check and prompt.
    void startRecordingWithPermissions();
    // Accepts (true) or refuses a start at once; the start runs on a later
    // turn and calls `onStarted` once recording, or `onFailure` with the
    // error text when the recorder cannot start.
    bool startRecording(std::function<void()> onStarted = {},
                        std::function<void(const QString &error)> onFailure = {});
    void togglePause();
    void stopAndUpload();
    void cancelRecording();

Q_SIGNALS:
    // isStarting, isStopping or the recorder's state changed; emitted once
    // an operation is complete.
    void changed();
    // A stop finished: the entry is finalised and its upload started.
    void recordingQueued(const QString &id);

private:
    QCoro::Task<void> runPermissionRequest();
    void startAfterMicrophoneCheck(Access access);
    QCoro::Task<void> runStart(QUuid id, std::function<void()> onStarted,
                               std::function<void(const QString &)> onFailure);
    bool startSystemAudioCapture(const QUuid &id);
    void abandonPendingStart(const QUuid &id);
    void forwardSystemAudio();
    void systemAudioInterrupted(const QString &error);
    void systemAudioRestored();
    void inputEnded(const QString &error);
    void resumeFailed(const QString &error);
    void writeFailed(const QString &error);
    QCoro::Task<void> runStop(AudioRecorder::StopResult result, std::shared_ptr<SystemAudioCapture> capture,
                              bool systemAudio);
    // Holds the change signal back until an operation is done, so that no
    // listener reads the session half way through it.
    class Publication;
    void publishChange();
    bool isCurrent(const QUuid &id) const { return m_activeStartID == id; }
    void setStarting(bool starting);
    void setStopping(bool stopping);
    void setActiveStartID(std::optional<QUuid> id);
    void setTaskbarRecording(bool recording);
    void track(const QString &name, const QMap<QString, QString> &metadata = {});
    void log(const QString &message, LogLevel level);
    void console(const QString &line);

    Dependencies m_deps;
    std::optional<QUuid> m_activeStartID;
    bool m_isStarting = false;
    bool m_isStopping = false;
    std::shared_ptr<SystemAudioCapture> m_systemAudioCapture;
    int m_publicationDepth = 0;
    bool m_changeHeld = false;
    TaskGuard m_guard;
};

} // namespace zelm::recording
