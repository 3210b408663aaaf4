/*
 * Wraps a PocketSphinx decoder from loading its model to reading its text. After load, process
 * feeds audio and opens an utterance when needed, hypothesis reads the running guess, and
 * endUtterance closes it and returns the result; the next process begins a new one on the same
 * decoder. m_inUtterance records whether an utterance is open, which keeps the library's start and
 * end calls paired.
 */
#include "recording/speech/SpeechDecoder.h"

#include "recording/speech/SpeechError.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

namespace zelm::recording {

namespace {

// The library's configuration and its log are process-wide: loads go one at
// a time, and its chatter on stderr is switched off before the first.
std::mutex &loadMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString plain(const char *text)
{
    // The library returns null when it has no hypothesis; otherwise the text is copied, as the
    // library owns the string.
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

} // namespace

QString SpeechDecoder::acousticModelPath(const QString &modelDirectory)
{
    return modelDirectory + QStringLiteral("/en-us");
}

QString SpeechDecoder::languageModelPath(const QString &modelDirectory)
{
    return modelDirectory + QStringLiteral("/en-us.lm.bin");
}

QString SpeechDecoder::dictionaryPath(const QString &modelDirectory)
{
    return modelDirectory + QStringLiteral("/cmudict-en-us.dict");
}

bool SpeechDecoder::isModelInstalled(const QString &modelDirectory)
{
    // The acoustic model is a directory, so its mdef file stands for it in the check.
    return QFileInfo(acousticModelPath(modelDirectory) + QStringLiteral("/mdef")).isFile()
        && QFileInfo(languageModelPath(modelDirectory)).isFile() && QFileInfo(dictionaryPath(modelDirectory)).isFile();
}

std::unique_ptr<SpeechDecoder> SpeechDecoder::load(const QString &modelDirectory)
{
    // The library ends the process on some missing files instead of failing.
    if (!isModelInstalled(modelDirectory))
        throw SpeechError(QStringLiteral("The speech model is not installed."));
    std::lock_guard lock(loadMutex());
    static std::once_flag quiet;
    std::call_once(quiet, [] { err_set_logfp(nullptr); });
    // These byte arrays are named so that the pointers passed below stay valid throughout the
    // call.
    const QByteArray hmm = QFile::encodeName(acousticModelPath(modelDirectory));
    const QByteArray lm = QFile::encodeName(languageModelPath(modelDirectory));
    const QByteArray dict = QFile::encodeName(dictionaryPath(modelDirectory));
    // The argument list is variadic and ends at a null, cast so that it is passed as a pointer.
    cmd_ln_t *config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), static_cast<const char *>(nullptr));
    if (!config)
        throw SpeechError(QStringLiteral("The speech recogniser could not be configured."));
    ps_decoder_t *decoder = ps_init(config);
    // The decoder keeps its own reference to the configuration.
    cmd_ln_free_r(config);
    if (!decoder)
        throw SpeechError(QStringLiteral("The speech model could not be loaded."));
    // The constructor is private, which rules out make_unique.
    return std::unique_ptr<SpeechDecoder>(new SpeechDecoder(decoder));
}

SpeechDecoder::~SpeechDecoder()
{
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    ps_free(m_decoder);
}

void SpeechDecoder::process(const qint16 *samples, std::size_t count)
{
    // An empty buffer must not open an utterance.
    if (count == 0)
        return;
    if (!m_inUtterance) {
        ps_start_utt(m_decoder);
        m_inUtterance = true;
    }
    // The two flags mean that the search runs as audio arrives, and that this block is not a
    // complete utterance.
    ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
}

bool SpeechDecoder::inSpeech() const
{
    return m_inUtterance && ps_get_in_speech(m_decoder) != 0;
}

QString SpeechDecoder::hypothesis() const
{
    if (!m_inUtterance)
        return {};
    return plain(ps_get_hyp(m_decoder, nullptr));
}

QString SpeechDecoder::endUtterance()
{
    if (!m_inUtterance)
        return {};
    m_inUtterance = false;
    // Ending the utterance completes the search, so the text is read afterwards and may differ
    // from the last hypothesis.
    ps_end_utt(m_decoder);
    return plain(ps_get_hyp(m_decoder, nullptr));
}

} // namespace zelm::recording
