/*
 * Synthesises a short two-tone tick as 16-bit mono samples and plays it on the default audio
 * output. The same samples fill a WAV image and the sink-backed player, which feeds them to the
 * sink without a header. One player is kept in the service root: the first play, or an earlier
 * prepare, makes it, and that outcome, failure included, stands for later plays. The overload
 * taking a player does the restarting and the error logging.
 */
#include "voice/VoiceControlClick.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelm::voice {

namespace {

const Logger logger("voice-control-click");

constexpr int sampleRate = 44100;
// 1058 / 44100 s is about 24 ms; at two bytes a sample that makes 2116 bytes of PCM.
constexpr int sampleCount = 1058;

void appendLE32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLE16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

class SinkSound final : public VoiceControlSoundPlaying {
public:
    SinkSound(const QAudioDevice &device, const QAudioFormat &format) : m_sink(device, format)
    {
        m_sink.setVolume(0.7);
        m_pcm = VoiceControlClick::samples();
        // QBuffer keeps a pointer to the array, not a copy, so m_pcm must stay alive and unchanged
        // while the buffer reads it.
        m_buffer.setBuffer(&m_pcm);
    }
    bool isPlaying() const override { return m_sink.state() == QAudio::ActiveState; }
    bool stop() override
    {
        m_sink.stop();
        m_buffer.close();
        return true;
    }
    bool play() override
    {
        // Reopening puts the read position back at 0; without it a replay would begin where the
        // last one stopped reading.
        m_buffer.close();
        if (!m_buffer.open(QIODevice::ReadOnly))
            return false;
        m_sink.start(&m_buffer);
        return m_sink.error() == QAudio::NoError;
    }

private:
    QAudioSink m_sink;
    QByteArray m_pcm;
    QBuffer m_buffer;
};

// The process's click, made on first use on the main thread and owned by the
// root, so the sink goes with the services, before the application.
struct SharedClick {
    std::unique_ptr<VoiceControlSoundPlaying> sound;
    bool tried = false;
    // No output device at all: the click is silent, which is no failure.
    bool silent = false;
};

SharedClick &sharedClick()
{
    return ServiceRoot::current().instance<SharedClick>([] { return std::make_unique<SharedClick>(); });
}

} // namespace

QByteArray VoiceControlClick::samples()
{
    QByteArray out;
    out.reserve(sampleCount * 2);
    for (int i = 0; i < sampleCount; ++i) {
        const double t = double(i) / sampleRate;
        // Linear rise over the first millisecond, about 44 samples, so the tick starts from zero
        // without a jump.
        const double attack = std::min(t / 0.001, 1.0);
        const double envelope = std::exp(t * -260.0) * attack;
        // Squared fall: 1 at i = 0, 0.25 at i = 529 and almost 0 at the last sample, so the end is
        // not cut off.
        const double fade = std::pow(1.0 + double(i) / -double(sampleCount), 2);
        const double shape = fade * envelope;
        const double tone = std::sin(t * 2 * std::numbers::pi * 1180) + std::sin(t * 2 * std::numbers::pi * 2370) * 0.35;
        const double value = (tone * shape) * 5000;
        // The partials sum to at most 1.35, so values stay within 6750 either way and fit qint16.
        appendLE16(out, quint16(qint16(std::trunc(value))));
    }
    return out;
}

QByteArray VoiceControlClick::image()
{
    const QByteArray pcm = samples();
    QByteArray out;
    out.reserve(44 + pcm.size());
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 2116 + 36 = 2152 of 2160.
    appendLE32(out, quint32(pcm.size() + 36));
    out.append("WAVEfmt ", 8);
    appendLE32(out, 16);
    appendLE16(out, 1);
    appendLE16(out, 1);
    appendLE32(out, sampleRate);
    appendLE32(out, sampleRate * 2);
    appendLE16(out, 2);
    appendLE16(out, 16);
    out.append("data", 4);
    appendLE32(out, quint32(pcm.size()));
    out.append(pcm);
    return out;
}

std::unique_ptr<VoiceControlSoundPlaying> VoiceControlClick::makeSound()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return nullptr;
    return std::make_unique<SinkSound>(device, format);
}

void VoiceControlClick::prepare()
{
    SharedClick &click = sharedClick();
    if (click.tried)
        return;
    // Set before the attempt, so neither a missing device nor a refused format is tried again.
    click.tried = true;
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        click.silent = true;
        logger.info(QStringLiteral("No sound output: the Live Talk control click stays silent"));
        return;
    }
    click.sound = makeSound();
}

bool VoiceControlClick::play()
{
    prepare();
    if (sharedClick().silent)
        return false;
    return play(sharedClick().sound.get());
}

bool VoiceControlClick::play(VoiceControlSoundPlaying *player)
{
    if (!player) {
        logger.error(QStringLiteral("Could not decode the Live Talk control click"));
        return false;
    }
    if (player->isPlaying())
        player->stop();
    if (player->play())
        return true;
    logger.error(QStringLiteral("Could not play the Live Talk control click"));
    return false;
}

} // namespace zelm::voice
