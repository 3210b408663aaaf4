/*
 * Makes real speech for tests and plays it into a feeder. speak() has espeak-ng write a WAV into a
 * temporary folder, and readWav() turns its bytes into samples and a rate. A failure on that path
 * yields audio without samples, which feedInBuffers() then turns into no append calls.
 */
#include "SpokenAudio.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>

namespace zelm::recording::test {

namespace {

// Walks the RIFF chunks for "fmt " and "data"; espeak-ng writes plain
// 16-bit mono PCM.
SpokenAudio readWav(const QByteArray &bytes)
{
    SpokenAudio audio;
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return audio;
    qsizetype at = 12;
    int channels = 0;
    int bits = 0;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const auto size = qsizetype(qFromLittleEndian<quint32>(bytes.constData() + at + 4));
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than the file holds is cut to what is there, so the reads
        // below stay inside the buffer.
        const qsizetype available = std::min(size, bytes.size() - body);
        if (id == "fmt " && available >= 16) {
            channels = qFromLittleEndian<quint16>(bytes.constData() + body + 2);
            audio.sampleRate = int(qFromLittleEndian<quint32>(bytes.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(bytes.constData() + body + 14);
        } else if (id == "data") {
            // The format has to come before the data: without a "fmt " chunk both values are still
            // 0 and the audio is refused.
            if (channels != 1 || bits != 16)
                return {};
            audio.samples.resize(std::size_t(available / 2));
            for (std::size_t i = 0; i < audio.samples.size(); ++i)
                audio.samples[i] = qFromLittleEndian<qint16>(bytes.constData() + body + qsizetype(i) * 2);
            return audio;
        }
        // RIFF pads a chunk of odd size: a 5-byte body moves on by 6.
        at = body + size + (size & 1);
    }
    return {};
}

} // namespace

void SpokenAudio::append(const SpokenAudio &more)
{
    // Only samples are taken over. sampleRate stays as it was, so both sides need the same rate.
    samples.insert(samples.end(), more.samples.begin(), more.samples.end());
}

void SpokenAudio::appendSilence(double seconds)
{
    // With sampleRate still 0 this adds nothing.
    samples.resize(samples.size() + std::size_t(seconds * sampleRate), 0);
}

SpokenAudio speak(const QString &text)
{
    // Deletes the folder when it goes out of scope, so the file is read before returning.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("en-us+m3"), QStringLiteral("-s"), QStringLiteral("120"),
                  QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(30'000) || espeak.exitCode() != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readWav(file.readAll());
}

void feedInBuffers(const SpeechFeeder &feeder, const SpokenAudio &audio, double bufferSeconds)
{
    // At 22050 Hz, 0.02 s makes 441 samples. The floor of 1 keeps the loop moving when the product
    // rounds down to 0.
    const auto step = std::max<std::size_t>(1, std::size_t(bufferSeconds * audio.sampleRate));
    for (std::size_t at = 0; at < audio.samples.size(); at += step)
        feeder.append(audio.samples.data() + at, qsizetype(std::min(step, audio.samples.size() - at)),
                      audio.sampleRate);
}

} // namespace zelm::recording::test
