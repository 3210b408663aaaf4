#pragma once

#include <QString>

#include <cstddef>
#include <memory>

#include <QtGlobal>

struct ps_decoder_s;

namespace zelm::recording {

// The recogniser (PocketSphinx with the en-us model) for one session. Used
// from one thread at a time; loading takes a while and belongs on a worker.
class SpeechDecoder {
public:
    // The model's files under `modelDirectory`.
    static QString acousticModelPath(const QString &modelDirectory);
    static QString languageModelPath(const QString &modelDirectory);
    static QString dictionaryPath(const QString &modelDirectory);
    static bool isModelInstalled(const QString &modelDirectory);

    // Throws SpeechError when the model is missing or does not load.
    static std::unique_ptr<SpeechDecoder> load(const QString &modelDirectory);
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder &) = delete;
    SpeechDecoder &operator=(const SpeechDecoder &) = delete;

    // 16 kHz mono samples; begins an utterance when none is open.
    void process(const qint16 *samples, std::size_t count);
    // Whether the voice activity detector heard speech in the last audio.
    bool inSpeech() const;
    // The current utterance's best guess so far; "" without one.
    QString hypothesis() const;
    // Closes the open utterance and returns its final text ("" when there
    // was none or nothing was recognised).
    QString endUtterance();

private:
    explicit SpeechDecoder(ps_decoder_s *decoder) : m_decoder(decoder) {}

    ps_decoder_s *m_decoder;
    bool m_inUtterance = false;
};

} // namespace zelm::recording
