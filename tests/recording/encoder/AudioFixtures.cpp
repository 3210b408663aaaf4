/*
 * Builds WAV data in memory for tests and reads audio files back in two ways, through the ffprobe
 * program and through libav in this process. The builder gathers chunks in one buffer in the order
 * of the calls, and the RIFF header is put in front only when the bytes are asked for. Both
 * readers return nothing and fill `error` on failure, so a test can print the reason.
 */
#include "AudioFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <numbers>

namespace zelm::test {

namespace {

// WAV numbers are little-endian whatever the host is, so each one goes through a small byte buffer
// instead of being copied from memory.
void putLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}
void putLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray WavBuilder::pcmFormat(int sampleRate, int channels, int bits, int formatTag)
{
    QByteArray fmt;
    putLe16(fmt, quint16(formatTag));
    putLe16(fmt, quint16(channels));
    putLe32(fmt, quint32(sampleRate));
    // Bytes per second, then bytes per frame: 48000 Hz stereo at 16 bits gives 192000 and 4. Both
    // must agree with the rate, channels and bits around them.
    putLe32(fmt, quint32(sampleRate * channels * bits / 8));
    putLe16(fmt, quint16(channels * bits / 8));
    putLe16(fmt, quint16(bits));
    return fmt;
}

QByteArray WavBuilder::extensibleFormat(int sampleRate, int channels)
{
    QByteArray fmt = pcmFormat(sampleRate, channels, 16, 0xFFFE);
    // Counts the bytes after this field: 2 + 4 + 2 + 14 = 22. With the 16 bytes of the plain
    // format and the field itself, the body comes to 40.
    putLe16(fmt, 22);                                  // cbSize
    putLe16(fmt, 16);                                  // valid bits
    putLe32(fmt, channels == 1 ? 0x4 : 0x3);           // channel mask
    putLe16(fmt, 1);                                   // PCM sub-format...
    // The length is passed because the bytes begin with zeros, where an append of a plain C string
    // would stop at once.
    fmt.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return fmt;
}

QByteArray WavBuilder::sine(int sampleRate, int channels, qint64 frames, double hz)
{
    QByteArray pcm;
    pcm.reserve(frames * channels * 2);
    for (qint64 i = 0; i < frames; ++i) {
        // The phase comes from the frame number, not from a running sum, so rounding errors do not
        // build up over a long tone.
        const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * double(i) / sampleRate);
        // Samples are interleaved, one per channel for each frame. The cast through qint16 keeps
        // the sign bits: a peak of 0.5 becomes 16384, a trough -16384.
        for (int c = 0; c < channels; ++c)
            putLe16(pcm, quint16(qint16(std::lround(v * 32767))));
    }
    return pcm;
}

WavBuilder &WavBuilder::chunk(const char id[4], const QByteArray &body)
{
    return chunkWithSize(id, quint32(body.size()), body);
}

WavBuilder &WavBuilder::chunkWithSize(const char id[4], quint32 declaredSize, const QByteArray &body)
{
    m_body.append(id, 4);
    putLe32(m_body, declaredSize);
    m_body.append(body);
    // Chunks start on even offsets. The pad byte follows the real body length and is not counted
    // in the declared size: an honest 5-byte body declares 5 and takes 8 + 5 + 1 = 14 bytes.
    if (body.size() % 2 == 1)
        m_body.append('\0');
    return *this;
}

WavBuilder &WavBuilder::riffSize(quint32 size)
{
    m_riffSize = size;
    return *this;
}

QByteArray WavBuilder::bytes() const
{
    QByteArray out("RIFF");
    // The size leaves out "RIFF" and itself but counts "WAVE", hence the 4. A canonical file with
    // 100 bytes of samples has a body of 24 + 108 = 132, so the field says 136 and the file is 144
    // bytes long.
    putLe32(out, m_riffSize.value_or(quint32(4 + m_body.size())));
    out.append("WAVE");
    out.append(m_body);
    return out;
}

bool WavBuilder::write(const QString &path) const
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes()) == bytes().size();
}

QByteArray WavBuilder::canonical(int sampleRate, int channels, const QByteArray &pcm)
{
    return WavBuilder().chunk("fmt ", pcmFormat(sampleRate, channels)).chunk("data", pcm).bytes();
}

bool runTool(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    // The wait also fails when the program cannot be started; `error` then holds little more than
    // the program's name. The exit status and code mean something only once the wait has
    // succeeded.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

std::optional<ProbedAudio> ffprobe(const QString &path, QString *error)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
                   QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,profile,sample_rate,channels:format=format_name,duration"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        *error = QString::fromUtf8(process.readAllStandardError());
        return std::nullopt;
    }
    // Output that is not JSON gives an empty object, which ends up in the "no audio stream" branch
    // below.
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (streams.isEmpty()) {
        *error = QStringLiteral("no audio stream");
        return std::nullopt;
    }
    const QJsonObject stream = streams.first().toObject();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    ProbedAudio probed;
    probed.codec = stream.value(QStringLiteral("codec_name")).toString();
    probed.profile = stream.value(QStringLiteral("profile")).toString();
    // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
    // number, so these two go through toString() first.
    probed.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
    probed.channels = stream.value(QStringLiteral("channels")).toInt();
    probed.formatName = format.value(QStringLiteral("format_name")).toString();
    probed.duration = format.value(QStringLiteral("duration")).toString().toDouble();
    return probed;
}

std::optional<DecodedAudio> decodeWithLibav(const QString &path, QString *error)
{
    AVFormatContext *input = nullptr;
    // The "file:" prefix keeps a path with a colon in it from being read as a protocol name.
    const QByteArray url = "file:" + QFile::encodeName(path);
    // On failure libav frees the context itself, so this return needs no clean-up.
    if (avformat_open_input(&input, url.constData(), nullptr, nullptr) < 0) {
        *error = QStringLiteral("avformat_open_input failed");
        return std::nullopt;
    }
    DecodedAudio out;
    AVCodecContext *decoder = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // Every return from here on goes through this, which frees what was allocated; the free calls
    // accept a decoder that is still null.
    auto done = [&](std::optional<DecodedAudio> result) {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&input);
        return result;
    };
    if (avformat_find_stream_info(input, nullptr) < 0) {
        *error = QStringLiteral("no stream info");
        return done(std::nullopt);
    }
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        *error = QStringLiteral("no audio stream");
        return done(std::nullopt);
    }
    const AVCodecParameters *par = input->streams[index]->codecpar;
    out.isAac = par->codec_id == AV_CODEC_ID_AAC;
    out.profile = par->profile;
    out.sampleRate = par->sample_rate;
    out.channels = par->ch_layout.nb_channels;
    if (input->duration != AV_NOPTS_VALUE)
        out.duration = double(input->duration) / AV_TIME_BASE;
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    decoder = avcodec_alloc_context3(codec);
    if (!codec || avcodec_parameters_to_context(decoder, par) < 0 || avcodec_open2(decoder, codec, nullptr) < 0) {
        *error = QStringLiteral("no decoder");
        return done(std::nullopt);
    }
    // One packet may give no frame or several, so frames are taken until the decoder has no more
    // to give.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder, frame) == 0) {
            // The native AAC decoder gives planar floats.
            if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const auto *plane = reinterpret_cast<const float *>(frame->extended_data[0]);
                // Planar audio keeps each channel in its own plane, so plane 0 is the first
                // channel alone.
                out.samples.insert(out.samples.end(), plane, plane + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) == 0)
            drain();
        av_packet_unref(packet);
    }
    // A null packet tells the decoder that the input is over, which releases the frames it still
    // holds back.
    avcodec_send_packet(decoder, nullptr);
    drain();
    return done(out);
}

} // namespace zelm::test
