#include "recording/speech/SpeechRecognitionWorker.h"

#include "recording/speech/SpeechAudioQueue.h"
#include "recording/speech/SpeechDecoder.h"
#include "recording/speech/SpeechResampler.h"

#include <algorithm>
#include <exception>
#include <optional>

#include <pthread.h>

namespace zelm::recording {

namespace {
// Short slices, so an utterance's end is seen even in long capture buffers.
constexpr std::size_t sliceSamples = SpeechResampler::targetRate / 10;
const QString prefix = QStringLiteral("[SpeechAnalyzerHelper] ");
} // namespace

SpeechRecognitionWorker::SpeechRecognitionWorker(std::unique_ptr<SpeechDecoder> decoder,
                                                 std::shared_ptr<SpeechAudioQueue> queue, Sink sink, Console console)
    : m_decoder(std::move(decoder)), m_queue(std::move(queue)), m_sink(std::move(sink)), m_console(std::move(console))
{
}

SpeechRecognitionWorker::~SpeechRecognitionWorker()
{
    m_queue->abort();
    join();
}

void SpeechRecognitionWorker::start()
{
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "zelm-speech");
        run();
    });
}

void SpeechRecognitionWorker::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void SpeechRecognitionWorker::run()
{
    try {
        std::optional<SpeechResampler> resampler;
        std::vector<qint16> converted;
        std::int64_t counter = 0;
        while (auto chunk = m_queue->pop()) {
            ++counter;
            const int rate = chunk->sampleRate;
            if (counter == 1)
                m_console(prefix + QStringLiteral("First buffer: frames=%1, rate=%2, format=int16")
                                       .arg(chunk->samples.size())
                                       .arg(QString::number(double(rate), 'f', 1)));
            if (!resampler || resampler->inputRate() != rate) {
                // A device that changes format mid-session gets a fresh
                // converter; the old one's tail is decoded first.
                if (resampler) {
                    converted.clear();
                    resampler->flush(converted);
                    decode(converted);
                }
                resampler.emplace(rate);
                if (rate != SpeechResampler::targetRate)
                    m_console(prefix + QStringLiteral("Converter: %1 Hz mono int16 → %2 Hz mono int16, created=true")
                                           .arg(rate)
                                           .arg(SpeechResampler::targetRate));
            }
            converted.clear();
            resampler->process(chunk->samples.data(), qsizetype(chunk->samples.size()), converted);
            if (rate != SpeechResampler::targetRate && counter % 200 == 1)
                m_console(prefix + QStringLiteral("Buffer #%1").arg(counter));
            decode(converted);
        }
        if (m_queue->isAborted())
            return;
        if (resampler) {
            converted.clear();
            resampler->flush(converted);
            decode(converted);
        }
        endUtterance();
    } catch (const std::exception &error) {
        m_console(prefix + QStringLiteral("Analyzer error: ") + QString::fromUtf8(error.what()));
    }
    if (!m_queue->isAborted())
        m_sink(Event::finished, QString());
}

void SpeechRecognitionWorker::decode(const std::vector<qint16> &samples)
{
    for (std::size_t at = 0; at < samples.size(); at += sliceSamples) {
        if (m_queue->isAborted())
            return;
        m_decoder->process(samples.data() + at, std::min(sliceSamples, samples.size() - at));
        const bool inSpeech = m_decoder->inSpeech();
        if (inSpeech) {
            const QString hypothesis = m_decoder->hypothesis();
            if (hypothesis != m_lastHypothesis) {
                m_lastHypothesis = hypothesis;
                m_sink(Event::hypothesis, hypothesis);
            }
        } else if (m_wasInSpeech) {
            endUtterance();
        }
        m_wasInSpeech = inSpeech;
    }
}

void SpeechRecognitionWorker::endUtterance()
{
    const QString text = m_decoder->endUtterance();
    m_wasInSpeech = false;
    if (!text.isEmpty())
        m_sink(Event::final, text);
    else if (!m_lastHypothesis.isEmpty())
        m_sink(Event::hypothesis, QString());
    m_lastHypothesis.clear();
}

} // namespace zelm::recording
