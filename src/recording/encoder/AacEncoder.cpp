/*
 * Encodes a PCM WAV into AAC in an .m4a file, blocking the thread that runs it. One Encoder does
 * one encode: it loads FFmpeg, opens the WAV, creates the output and sets up the codec, then pumps
 * chunks through resampler, FIFO, codec and muxer. That order matters, because steps use the
 * objects that earlier ones left in the shared Encode holder. Output goes to a .part file, which
 * gets its final name only after a top-level moov box is found in it. Steps fail by throwing, and
 * the holder's destructor then does the cleanup.
 */
#include "recording/encoder/AacEncoder.h"

#include "core/Worker.h"
#include "recording/encoder/FfmpegLibraries.h"
#include "recording/encoder/WavReader.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/TelemetryOutput.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zelm::recording {

// The text behind what() is built here once, from the kind and message, so m_kind and m_message
// must stay declared before m_what. The pointer what() returns lives as long as the exception.
EncodingError::EncodingError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(localizedDescription().toUtf8())
{
}

QString EncodingError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::ExportFailed:
        return QStringLiteral("Audio encoding failed: ") + m_message;
    case Kind::InvalidM4A:
        return QStringLiteral("Audio encoding produced invalid M4A: ") + m_message;
    }
    return m_message;
}

namespace {

// Frames read from the WAV per pass. A frame is one sample for each channel, so a stereo chunk
// holds 16384 samples.
constexpr qint64 chunkFrames = 8192;

// Gives FFmpeg's text with the number behind it, so a code that has only a generic text can still
// be told apart.
QString avError(const FfmpegFunctions &ff, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff.av_strerror(code, text, sizeof text);
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text)).arg(code);
}

// Called as the encode moves from step to step, so that a later report shows how far it got.
void addStepBreadcrumb(telemetry::CrashReporter &reporter, const QString &step, const QVariantMap &data = {})
{
    telemetry::Breadcrumb crumb;
    crumb.level = telemetry::Breadcrumb::Level::Info;
    crumb.category = QStringLiteral("audio.encode");
    crumb.message = step;
    crumb.data = data;
    reporter.addBreadcrumb(crumb);
}

// The rate the AAC encoder accepts that is nearest above `rate` (the
// format has a fixed set of rates), or `rate` itself when it is one.
int encoderRate(const AVCodec *codec, int rate)
{
    // The list ends with a zero entry. A codec that gives no list is taken to accept the rate as
    // it is.
    const int *rates = codec->supported_samplerates;
    if (!rates)
        return rate;
    int above = 0;
    int highest = 0;
    for (; *rates; ++rates) {
        if (*rates == rate)
            return rate;
        if (*rates > rate && (above == 0 || *rates < above))
            above = *rates;
        highest = std::max(highest, *rates);
    }
    // With 44100 and 48000 in the list, 44000 gives 44100. 50000 has nothing above it and falls
    // back to the highest, 48000.
    return above != 0 ? above : highest;
}

// Everything one encode holds. Whatever way the encode ends, the
// destructor frees it and removes the unfinished output file.
struct Encode {
    // Set once FFmpeg is loaded; nothing of FFmpeg's is held before.
    const FfmpegFunctions *av = nullptr;
    // Set before the file exists, so a failure at any later point still removes what was written.
    // While it is empty the destructor deletes nothing.
    QString partPath;
    AVFormatContext *muxer = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    // Set once the file has its final name. Until then the destructor treats the output as
    // unfinished.
    bool committed = false;

    Encode() = default;
    // The raw pointers have a single owner; a copy would free them a second time.
    Encode(const Encode &) = delete;
    Encode &operator=(const Encode &) = delete;
    ~Encode()
    {
        // FFmpeg's own functions do the freeing, so without a loaded table there is neither a way
        // nor a need to release. This closes the output before the file is removed below.
        if (av)
            release();
        if (!committed && !partPath.isEmpty())
            QFile::remove(partPath);
    }

    // Valid only after av has been set by a successful load.
    const FfmpegFunctions &ff() const { return *av; }

    // Works from any stage of a half-finished setup, since FFmpeg's free functions used here
    // accept a pointer to null and the FIFO is checked first. The result of closing is dropped,
    // because a destructor has no one to report it to.
    void release()
    {
        closeOutput();
        ff().av_packet_free(&packet);
        ff().av_frame_free(&frame);
        if (fifo)
            ff().av_audio_fifo_free(fifo);
        ff().swr_free(&resampler);
        ff().avcodec_free_context(&codec);
    }

    // Closes the file and frees the muxer, returning the close status. Clearing the muxer makes a
    // second call do nothing and return 0, which happens when the destructor runs after finish()
    // has already closed the output.
    int closeOutput()
    {
        int result = 0;
        if (muxer) {
            // The I/O context was opened separately by avio_open, and freeing the format context
            // does not close it.
            if (muxer->pb)
                result = ff().avio_closep(&muxer->pb);
            ff().avformat_free_context(muxer);
            muxer = nullptr;
        }
        return result;
    }
};

class Encoder {
public:
    Encoder(const QString &wavPath, const CancellationToken &cancel, telemetry::CrashReporter &reporter,
            FfmpegLibraries &ffmpeg)
        : m_wavPath(wavPath), m_cancel(cancel), m_reporter(reporter), m_ffmpeg(ffmpeg), m_wav(wavPath)
    {
    }

    QString run();

private:
    [[noreturn]] void exportFailed(const QString &message) { throw EncodingError::exportFailed(message); }
    const FfmpegFunctions &ff() const { return *m_out.av; }
    void loadFfmpeg();
    void openInput();
    void createOutput();
    void setUpEncoder();
    void transcode();
    void finish();
    // Moves what the resampler has into the FIFO (`in` null: drains it).
    void resample(const qint16 *in, int frames);
    // Encodes whole encoder frames from the FIFO; with `flush` also the rest
    // and then the encoder's delayed output.
    void encodeFromFifo(bool flush);
    void send(AVFrame *frame);

    // The paths are fixed for the whole run. The cancel token, reporter and libraries are held by
    // reference and must outlive the encoder.
    QString m_wavPath;
    QString m_m4aPath;
    const CancellationToken &m_cancel;
    telemetry::CrashReporter &m_reporter;
    FfmpegLibraries &m_ffmpeg;
    WavReader m_wav;
    Encode m_out;
    // Input frames handled so far, at the WAV's own rate. It marks the position in error messages
    // and appears in the success line.
    qint64 m_total = 0;
    // Samples handed to the codec so far, at the codec's rate, which serves as the timestamp of
    // the next frame. After a rate change it differs from m_total.
    qint64 m_samplesSent = 0;
    // One pointer per channel into m_planeStore, in the form FFmpeg takes planar audio. The
    // vectors there must not be resized once these are set.
    std::vector<std::uint8_t *> m_planes;
    std::vector<std::vector<float>> m_planeStore;
};

// Runs the steps in their fixed order and returns the path of the finished M4A. Old outputs are
// removed before the first cancellation check, so even an encode cancelled at once leaves no
// earlier M4A to be mistaken for its result.
QString Encoder::run()
{
    m_m4aPath = AudioEncoder::m4aPath(m_wavPath);
    m_out.partPath = m_m4aPath + QStringLiteral(".part");
    // An older M4A (or the remains of an encode cut short) is never sent.
    QFile::remove(m_m4aPath);
    QFile::remove(m_out.partPath);
    m_cancel.throwIfCancelled();

    loadFfmpeg();
    openInput();
    createOutput();
    setUpEncoder();
    transcode();
    finish();

    // The check reads the file back from disk, so it has to come after finish() has closed the
    // output and its buffered bytes are written.
    if (!AudioEncoder::validateMoovAtom(m_out.partPath)) {
        const qint64 size = QFileInfo(m_out.partPath).size();
        telemetry::printLine(QStringLiteral("[AudioEncoder] FFmpeg produced M4A without moov atom (size: %1)").arg(size));
        m_reporter.captureMessage(QStringLiteral("M4A missing moov atom after FFmpeg encode"),
                                  {{QStringLiteral("subsystem"), QStringLiteral("recording")}},
                                  {{QStringLiteral("fileSize"), size}, {QStringLiteral("method"), QStringLiteral("ffmpeg")}});
        throw EncodingError::invalidM4A(QStringLiteral("Missing moov atom after FFmpeg encode"));
    }
    // Last chance to cancel: past this point the M4A takes its final name and the encode counts as
    // done.
    m_cancel.throwIfCancelled();
    // The M4A appears under its name only once it is complete.
    QFile part(m_out.partPath);
    // QFile::rename refuses to replace an existing file, which is another reason the old M4A is
    // removed at the start.
    if (!part.rename(m_m4aPath))
        exportFailed(QStringLiteral("Finalize failed: ") + part.errorString());
    m_out.committed = true;
    telemetry::printLine(QStringLiteral("[AudioEncoder] FFmpeg encode succeeded: %1 frames").arg(m_total));
    return m_m4aPath;
}

// Storing the table in m_out is what makes ff() usable for the later steps and lets the destructor
// release their objects. On failure it stays null and error points at the cause.
void Encoder::loadFfmpeg()
{
    const platform::SharedLibraryError *error = nullptr;
    m_out.av = m_ffmpeg.load(&error);
    if (m_out.av)
        return;
    telemetry::printLine(QStringLiteral("[AudioEncoder] FFmpeg unavailable: ") + error->message());
    exportFailed(QStringLiteral("FFmpeg unavailable: ") + error->message());
}

void Encoder::openInput()
{
    // Only the file name is recorded, not the folder it lies in.
    addStepBreadcrumb(m_reporter, QStringLiteral("open"), {{QStringLiteral("file"), QFileInfo(m_wavPath).fileName()}});
    if (!m_wav.open())
        exportFailed(QStringLiteral("Could not open WAV file: ") + m_wav.errorString());
    addStepBreadcrumb(m_reporter, QStringLiteral("getFileDataFormat"));
    if (!m_wav.readFormat())
        exportFailed(QStringLiteral("Could not read WAV format: ") + m_wav.errorString());
    addStepBreadcrumb(m_reporter, QStringLiteral("inputFormat"),
                      {{QStringLiteral("sampleRate"), double(m_wav.format().sampleRate)},
                       {QStringLiteral("channels"), uint(m_wav.format().channels)}});
}

// Opens the .part file for writing but gives the muxer the final name as its url. That string must
// come from FFmpeg's allocator, since the format context frees it together with itself.
void Encoder::createOutput()
{
    addStepBreadcrumb(m_reporter, QStringLiteral("createOutput"));
    // "ipod" is FFmpeg's muxer for .m4a (MPEG-4 audio, "M4A " brand).
    int status = ff().avformat_alloc_output_context2(&m_out.muxer, nullptr, "ipod", nullptr);
    if (status < 0 || !m_out.muxer)
        exportFailed(QStringLiteral("Could not create M4A file: ") + avError(ff(), status));
    // The "file:" prefix keeps a ':' in the path from naming a protocol.
    const QByteArray url = "file:" + QFile::encodeName(m_out.partPath);
    // The muxer checks the name it writes for its extension; that is the
    // final one, the file only moves there when complete.
    m_out.muxer->url = ff().av_strdup(("file:" + QFile::encodeName(m_m4aPath)).constData());
    status = ff().avio_open(&m_out.muxer->pb, url.constData(), AVIO_FLAG_WRITE);
    if (status < 0)
        exportFailed(QStringLiteral("Could not create M4A file: ") + avError(ff(), status));
}

// Opens the codec, then the resampler, then the stream. The codec comes first because its frame
// size and stream parameters are known only once it is open, and the header can be written only
// after the stream has those parameters.
void Encoder::setUpEncoder()
{
    addStepBreadcrumb(m_reporter, QStringLiteral("setClientDataFormat"));
    const WavFormat &in = m_wav.format();
    const AVCodec *aac = ff().avcodec_find_encoder_by_name("aac");
    if (!aac)
        exportFailed(QStringLiteral("Could not set client format: no AAC encoder"));
    m_out.codec = ff().avcodec_alloc_context3(aac);
    if (!m_out.codec)
        throw std::bad_alloc();
    AVCodecContext *codec = m_out.codec;
    // The codec's rate can differ from the WAV's; the resampler below bridges the two.
    const int rate = encoderRate(aac, in.sampleRate);
    // Planar float, one buffer per channel, while the WAV delivers interleaved 16-bit samples. The
    // resampler therefore converts even when the rates are equal.
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = rate;
    ff().av_channel_layout_default(&codec->ch_layout, in.channels);
    codec->profile = FF_PROFILE_AAC_LOW;
    // One tick is one sample, so a frame's timestamp is simply the number of samples sent before
    // it.
    codec->time_base = AVRational{1, rate};
    codec->thread_count = 1;
    // For such containers the codec's setup data belongs in the file header instead of the
    // packets. The flag must be set before the codec is opened to have an effect.
    if (m_out.muxer->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int status = ff().avcodec_open2(codec, aac, nullptr);
    if (status < 0)
        exportFailed(QStringLiteral("Could not set client format: ") + avError(ff(), status));

    AVChannelLayout inLayout;
    ff().av_channel_layout_default(&inLayout, in.channels);
    status = ff().swr_alloc_set_opts2(&m_out.resampler, &codec->ch_layout, codec->sample_fmt, rate, &inLayout,
                                 AV_SAMPLE_FMT_S16, in.sampleRate, 0, nullptr);
    // The resampler keeps its own copy of the layout, so this one can go before the status is
    // looked at.
    ff().av_channel_layout_uninit(&inLayout);
    if (status >= 0)
        status = ff().swr_init(m_out.resampler);
    if (status < 0)
        exportFailed(QStringLiteral("Could not set client format: ") + avError(ff(), status));

    // The size is only a starting point of four codec frames; the FIFO grows when a write needs
    // more room.
    m_out.fifo = ff().av_audio_fifo_alloc(codec->sample_fmt, in.channels, codec->frame_size * 4);
    m_out.frame = ff().av_frame_alloc();
    m_out.packet = ff().av_packet_alloc();
    if (!m_out.fifo || !m_out.frame || !m_out.packet)
        throw std::bad_alloc();

    AVStream *stream = ff().avformat_new_stream(m_out.muxer, nullptr);
    if (!stream)
        throw std::bad_alloc();
    // A wish only: writing the header may choose another time base for the stream, which is why
    // send() rescales each packet's timestamps.
    stream->time_base = codec->time_base;
    status = ff().avcodec_parameters_from_context(stream->codecpar, codec);
    if (status >= 0)
        status = ff().avformat_write_header(m_out.muxer, nullptr);
    if (status < 0)
        exportFailed(QStringLiteral("Could not set client format: ") + avError(ff(), status));

    // Room for one chunk after rate conversion.
    const int outCapacity = int(ff().av_rescale_rnd(chunkFrames, rate, in.sampleRate, AV_ROUND_UP)) + 256;
    // From 44000 to 44100, a chunk of 8192 frames becomes at most 8211 after rounding up, so each
    // channel gets 8467 floats. The extra 256 leave room for samples the resampler still held from
    // the chunk before.
    m_planeStore.assign(std::size_t(in.channels), std::vector<float>(std::size_t(outCapacity)));
    for (auto &plane : m_planeStore)
        m_planes.push_back(reinterpret_cast<std::uint8_t *>(plane.data()));
}

// Feeds the whole WAV through in chunks. Cancellation is checked before each read, so it takes
// effect within one chunk.
void Encoder::transcode()
{
    std::vector<qint16> buffer(std::size_t(chunkFrames * m_wav.format().channels));
    addStepBreadcrumb(m_reporter, QStringLiteral("transcodeLoop.begin"));
    qint64 iterations = 0;
    for (;;) {
        m_cancel.throwIfCancelled();
        const qint64 frames = m_wav.readFrames(buffer.data(), chunkFrames);
        // A negative count is a read error and zero is the end of the audio. A WAV with no frames
        // passes straight through to finish().
        if (frames < 0)
            exportFailed(QStringLiteral("Read failed at frame %1: %2").arg(m_total).arg(m_wav.errorString()));
        if (frames == 0)
            break;
        // Only the first chunk leaves a breadcrumb, so a long recording does not push out the
        // earlier ones.
        if (iterations == 0)
            addStepBreadcrumb(m_reporter, QStringLiteral("transcodeLoop.firstWrite"),
                              {{QStringLiteral("frames"), uint(frames)}});
        resample(buffer.data(), int(frames));
        // Emptying the FIFO down to less than one codec frame after each chunk keeps memory use
        // independent of the recording's length.
        encodeFromFifo(false);
        m_total += frames;
        ++iterations;
    }
    addStepBreadcrumb(m_reporter, QStringLiteral("transcodeLoop.end"),
                      {{QStringLiteral("totalFrames"), m_total}, {QStringLiteral("iterations"), iterations}});
}

void Encoder::resample(const qint16 *in, int frames)
{
    const auto *input = reinterpret_cast<const std::uint8_t *>(in);
    const int capacity = int(m_planeStore.front().size());
    // Draining may take several passes when the resampler holds much.
    do {
        // A null input tells the resampler to hand out the samples it has held back for its
        // filter.
        const int produced = ff().swr_convert(m_out.resampler, m_planes.data(), capacity, in ? &input : nullptr,
                                         in ? frames : 0);
        if (produced < 0)
            exportFailed(QStringLiteral("Write failed at frame %1: %2").arg(m_total).arg(avError(ff(), produced)));
        if (produced > 0 && ff().av_audio_fifo_write(m_out.fifo, reinterpret_cast<void **>(m_planes.data()), produced) < produced)
            throw std::bad_alloc();
        // A chunk needs one pass, as the planes were sized for it. Draining goes on until a pass
        // yields nothing.
        if (in || produced == 0)
            break;
    } while (true);
}

// With a frame size of 1024, 2500 queued samples make two frames and leave 452 for the next call.
// With flush those 452 go out as a shorter last frame.
void Encoder::encodeFromFifo(bool flush)
{
    const int frameSize = m_out.codec->frame_size;
    while (ff().av_audio_fifo_size(m_out.fifo) >= frameSize || (flush && ff().av_audio_fifo_size(m_out.fifo) > 0)) {
        AVFrame *frame = m_out.frame;
        // The codec may still hold a reference to the previous buffer, so the frame lets go of it
        // and gets a new one. This also resets the fields, which must be filled in again before
        // the buffer is allocated.
        ff().av_frame_unref(frame);
        frame->nb_samples = std::min(frameSize, ff().av_audio_fifo_size(m_out.fifo));
        frame->format = m_out.codec->sample_fmt;
        frame->sample_rate = m_out.codec->sample_rate;
        int status = ff().av_channel_layout_copy(&frame->ch_layout, &m_out.codec->ch_layout);
        if (status >= 0)
            status = ff().av_frame_get_buffer(frame, 0);
        if (status < 0)
            throw std::bad_alloc();
        if (ff().av_audio_fifo_read(m_out.fifo, reinterpret_cast<void **>(frame->data), frame->nb_samples) < frame->nb_samples)
            exportFailed(QStringLiteral("Write failed at frame %1: audio buffer underrun").arg(m_total));
        // For 1024-sample frames this runs 0, 1024, 2048 and so on.
        frame->pts = m_samplesSent;
        m_samplesSent += frame->nb_samples;
        send(frame);
    }
    // A null frame puts the codec into draining, after which it takes no more input. A flush can
    // therefore happen only once, at the end.
    if (flush)
        send(nullptr);
}

// Hands over one frame, or null to drain, and writes out the packets that are ready. Collecting
// them all before returning keeps the codec able to accept the next frame.
void Encoder::send(AVFrame *frame)
{
    int status = ff().avcodec_send_frame(m_out.codec, frame);
    if (status < 0)
        exportFailed(QStringLiteral("Write failed at frame %1: %2").arg(m_total).arg(avError(ff(), status)));
    AVStream *stream = m_out.muxer->streams[0];
    for (;;) {
        status = ff().avcodec_receive_packet(m_out.codec, m_out.packet);
        // EAGAIN means the codec wants more input first, and EOF that draining is complete.
        // Neither is an error.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return;
        if (status < 0)
            exportFailed(QStringLiteral("Write failed at frame %1: %2").arg(m_total).arg(avError(ff(), status)));
        ff().av_packet_rescale_ts(m_out.packet, m_out.codec->time_base, stream->time_base);
        m_out.packet->stream_index = stream->index;
        status = ff().av_write_frame(m_out.muxer, m_out.packet);
        // av_write_frame leaves the packet with the caller, so it is released here before the
        // status check, on success and failure alike.
        ff().av_packet_unref(m_out.packet);
        if (status < 0)
            exportFailed(QStringLiteral("Write failed at frame %1: %2").arg(m_total).arg(avError(ff(), status)));
    }
}

// Drains in the direction the samples flow, first the resampler into the FIFO, then the FIFO and
// the codec into the muxer. The trailer must come after the last packet and before the file is
// closed.
void Encoder::finish()
{
    addStepBreadcrumb(m_reporter, QStringLiteral("disposeOutput.begin"));
    try {
        resample(nullptr, 0);
        encodeFromFifo(true);
    } catch (const EncodingError &error) {
        // Uses the bare message, so the "Audio encoding failed" prefix is not put in twice. Other
        // exceptions, such as std::bad_alloc, pass through unchanged.
        exportFailed(QStringLiteral("Finalize failed: ") + error.message());
    }
    int status = ff().av_write_trailer(m_out.muxer);
    if (status < 0)
        exportFailed(QStringLiteral("Finalize failed: ") + avError(ff(), status));
    // Closing flushes buffered output, so a write error may show up only here.
    status = m_out.closeOutput();
    if (status < 0)
        exportFailed(QStringLiteral("Finalize failed: ") + avError(ff(), status));
    addStepBreadcrumb(m_reporter, QStringLiteral("disposeOutput.done"));
}

// Walks top-level boxes: `header(offset, bytes)` returns up to 16 bytes
// at `offset`; `length` is the whole size.
template <class ReadHeader>
bool walkForMoov(quint64 length, ReadHeader header)
{
    quint64 offset = 0;
    // Checking the length first keeps the unsigned subtraction from wrapping for input shorter
    // than one box header.
    while (length >= 8 && offset <= length - 8) {
        const QByteArray head = header(offset);
        if (head.size() < 8)
            return false;
        if (std::memcmp(head.constData() + 4, "moov", 4) == 0)
            return true;
        // The size counts the header too. A first box of 32 bytes puts the next header at offset
        // 32.
        quint64 size = qFromBigEndian<quint32>(head.constData());
        quint64 headerSize = 8;
        if (size == 1) {
            // A 64-bit size follows the type.
            if (head.size() < 16)
                return false;
            size = qFromBigEndian<quint64>(head.constData() + 8);
            headerSize = 16;
        } else if (size == 0) {
            // The box runs to the end of the file: nothing follows it.
            return false;
        }
        // A size below its header would stall the walk. Comparing with the bytes left, rather than
        // adding to offset, avoids overflow from a huge 64-bit size.
        if (size < headerSize || size > length - offset)
            return false;
        offset += size;
    }
    return false;
}

} // namespace

// Only the last suffix is replaced: "a.b.wav" becomes "a.b.m4a". A name without one just gets
// ".m4a" added.
QString AudioEncoder::m4aPath(const QString &wavPath)
{
    const QFileInfo info(wavPath);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? wavPath : wavPath.left(wavPath.size() - suffix.size() - 1);
    return base + QStringLiteral(".m4a");
}

// The path and token are taken by value and copied into the job, so neither depends on the
// caller's objects while the worker runs.
QCoro::Task<QString> AudioEncoder::encodeToAAC(QString wavPath, CancellationToken cancel)
{
    telemetry::CrashReporter *reporter = &telemetry::CrashReporter::shared();
    auto work = onWorker([wavPath, cancel, reporter] { return encodeToAACSync(wavPath, cancel, *reporter); });
    QString m4a = co_await work;
    co_return m4a;
}

QString AudioEncoder::encodeToAACSync(const QString &wavPath, const CancellationToken &cancel,
                                      telemetry::CrashReporter &reporter)
{
    return encodeToAACSync(wavPath, cancel, reporter, FfmpegLibraries::process());
}

QString AudioEncoder::encodeToAACSync(const QString &wavPath, const CancellationToken &cancel,
                                      telemetry::CrashReporter &reporter, FfmpegLibraries &ffmpeg)
{
    // Minutes of audio: never on the thread that runs the interface.
    const QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main thread to protect, and the call goes ahead on
    // whatever thread it is on.
    if (app && QThread::currentThread() == app->thread())
        throw std::logic_error("AudioEncoder::encodeToAACSync called on the main thread");
    Encoder encoder(wavPath, cancel, reporter, ffmpeg);
    return encoder.run();
}

bool AudioEncoder::validateMoovAtom(const QByteArray &contents)
{
    // mid() returns fewer bytes near the end of the data, and the walk ends with false when a
    // header is cut short.
    return walkForMoov(quint64(contents.size()),
                       [&contents](quint64 offset) { return contents.mid(qsizetype(offset), 16); });
}

bool AudioEncoder::validateMoovAtom(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads just up to 16 bytes per box and seeks past the contents, so the cost depends on the
    // number of boxes, not on the file's size. A failed seek gives an empty header and so false.
    return walkForMoov(quint64(file.size()), [&file](quint64 offset) {
        if (offset > quint64(std::numeric_limits<qint64>::max()) || !file.seek(qint64(offset)))
            return QByteArray();
        return file.read(16);
    });
}

} // namespace zelm::recording
