#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <QtGlobal>

namespace zelm::recording {

class SpeechAudioQueue;
class SpeechDecoder;

// The recogniser's own thread for one session: takes buffers from the queue,
// brings them to 16 kHz, decodes, and reports hypotheses and final texts.
// An utterance ends where the voice activity detector hears silence, and at
// the end of input. Nothing is reported after the queue is aborted.
class SpeechRecognitionWorker {
public:
    enum class Event { hypothesis, final, finished };
    // Called on the worker's thread, in order; `finished` comes last, once,
    // after the input ended (not after an abort).
    using Sink = std::function<void(Event, const QString &)>;
    using Console = std::function<void(const QString &)>;

    SpeechRecognitionWorker(std::unique_ptr<SpeechDecoder> decoder, std::shared_ptr<SpeechAudioQueue> queue, Sink sink,
                            Console console);
    // Aborts the queue and waits for the thread.
    ~SpeechRecognitionWorker();
    SpeechRecognitionWorker(const SpeechRecognitionWorker &) = delete;
    SpeechRecognitionWorker &operator=(const SpeechRecognitionWorker &) = delete;

    void start();
    // Waits for the thread to end (after the queue was closed or aborted).
    void join();

private:
    void run();
    void decode(const std::vector<qint16> &samples);
    void endUtterance();

    std::unique_ptr<SpeechDecoder> m_decoder;
    std::shared_ptr<SpeechAudioQueue> m_queue;
    Sink m_sink;
    Console m_console;
    std::thread m_thread;
    bool m_wasInSpeech = false;
    QString m_lastHypothesis;
};

} // namespace zelm::recording
