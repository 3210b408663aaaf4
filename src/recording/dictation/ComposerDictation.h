#pragma once

#include "core/TaskGuard.h"
#include "core/MissingDependencies.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace zelm {
class Scheduler;
}
namespace zelm::platform {
class AudioCaptureStream;
class AudioDevices;
} // namespace zelm::platform

namespace zelm::recording {

class DictationPage;
class SpeechFeeder;
class SpeechTranscriber;

// Dictation into the web composer: listens to the microphone with a
// transcriber of its own and sends the page "zelm:dictation" events (started,
// partial, final deltas, stopped, error). Repeated or out-of-order requests
// are tolerated. Main thread; the capture callback only feeds the
// transcriber.
class ComposerDictation : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    enum class State { idle, starting, listening, stopping };
    Q_ENUM(State)

    struct Dependencies {
        SpeechTranscriber *transcriber = nullptr;
        // Requests run on a later turn of it; null: the system scheduler.
        Scheduler *scheduler = nullptr;
        // The microphone; null: the system's devices.
        platform::AudioDevices *devices = nullptr;
        QByteArray inputDeviceId;
        // Optional: microphone access; empty: granted when an input exists.
        std::function<QCoro::Task<bool>()> microphoneAccess;
        // After every answer of the transcriber's authorization.
        std::function<void(bool authorized)> storeSpeechRecognition;
        // Optional: log lines; the "dictation" log when empty.
        std::function<void(const QString &line)> log;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ComposerDictation"))
                .require("transcriber", transcriber)
                .require("storeSpeechRecognition", storeSpeechRecognition)
                .names();
        }
    };

    explicit ComposerDictation(Dependencies dependencies, QObject *parent = nullptr);
    ~ComposerDictation() override;

    State state() const { return m_state; }
    // The web view whose document owns the dictation; null when none.
    QObject *view() const;

    // Begins a dictation reporting to `page` (owned from here). Ignored while
    // a dictation is active, and refused without a page.
    void start(std::unique_ptr<DictationPage> page);
    void stop();
    void cancel();

    static QString stateName(State state);

Q_SIGNALS:
    void stateChanged(zelm::recording::ComposerDictation::State state);

private:
    QCoro::Task<void> runStart(std::uint64_t attempt);
    QCoro::Task<void> runFinish(bool cancelled);
    bool aborted(std::uint64_t attempt);
    void startCapture(std::uint64_t attempt, const SpeechFeeder &feeder);
    // The microphone's stream ended by itself while listening.
    void captureInterrupted(std::uint64_t attempt, const QString &why);
    void stopCapture();
    void fail(const QString &code, const QString &message);
    void emitFinalizedDelta(std::uint64_t attempt, const QString &accumulated);
    void post(const std::optional<QString> &json);
    void setState(State state);
    void log(const QString &line);

    Dependencies m_deps;
    State m_state = State::idle;
    // Every accepted start gets the next attempt; a start sequence or a
    // transcriber callback of an older attempt changes nothing.
    std::uint64_t m_attempt = 0;
    std::unique_ptr<DictationPage> m_page;
    std::unique_ptr<platform::AudioCaptureStream> m_stream;
    QString m_lastEmittedFinalized;
    TaskGuard m_guard;
};

} // namespace zelm::recording
