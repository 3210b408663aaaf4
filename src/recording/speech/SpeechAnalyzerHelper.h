#pragma once

#include "core/Coro.h"
#include "recording/speech/SpeechFeeder.h"
#include "recording/speech/SpeechRecognitionWorker.h"
#include "recording/speech/SpeechTranscriberOptions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>

namespace zelm::recording {

class SpeechAudioQueue;

// One live transcription session of a SpeechTranscriber, on the main
// thread: loads the recogniser, runs its thread, and hands its results to
// the callbacks in arrival order. Released, it tears itself down like
// cancelSync.
class SpeechAnalyzerHelper : public QObject, public std::enable_shared_from_this<SpeechAnalyzerHelper> {
    Q_OBJECT

public:
    using TextCallback = std::function<void(const QString &)>;

    explicit SpeechAnalyzerHelper(SpeechTranscriberOptions options);
    ~SpeechAnalyzerHelper() override;

    // Loads the model on a worker, then starts the recogniser's thread,
    // which waits for the first buffer. Throws SpeechError when the model
    // does not load. After cancelSync the returned feeder discards audio.
    QCoro::Task<SpeechFeeder> start(TextCallback onFinalized, TextCallback onVolatile);
    // Ends the input, lets the recogniser finish what was fed (its last
    // results reach the callbacks), then waits the grace period.
    QCoro::Task<void> stop();
    // Ends the session at once; nothing more reaches the callbacks.
    void cancelSync();
    // A stop or cancel has begun: a start that finishes now has no session to feed.
    bool isEnding() const { return m_stopping || m_ended.isCancelled(); }

private:
    struct Gate;
    void deliver(SpeechRecognitionWorker::Event event, const QString &text);
    void console(const QString &line) const;

    SpeechTranscriberOptions m_options;
    TextCallback m_onFinalized;
    TextCallback m_onVolatile;
    QString m_accumulated;
    std::shared_ptr<SpeechAudioQueue> m_queue;
    std::unique_ptr<SpeechRecognitionWorker> m_worker;
    std::shared_ptr<Gate> m_finished;
    CancellationToken m_ended;
    bool m_stopping = false;
};

} // namespace zelm::recording
