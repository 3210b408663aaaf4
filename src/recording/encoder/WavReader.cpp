/*
 * Reads a WAV in three steps that must be called in order: open(), readFormat(), then readFrames()
 * until it returns 0 or -1. readFormat() walks the RIFF chunks, checks the fmt chunk and leaves
 * the file positioned on the first byte of sample data. readFrames() reads on from there and
 * counts the frames delivered, so nothing else may move the file position in between. Failures
 * store a message that errorString() returns.
 */
#include "recording/encoder/WavReader.h"

#include "recording/wav/RiffChunkWalk.h"

#include <QtEndian>

#include <cstring>

namespace zelm::recording {

namespace {

constexpr quint16 formatPcm = 0x0001;
constexpr quint16 formatExtensible = 0xFFFE;
// The KSDATAFORMAT_SUBTYPE_PCM GUID after its leading format code.
constexpr unsigned char pcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Far above any capture device; a larger value is a damaged header.
constexpr quint32 maxSampleRate = 768000;

// The bytes are read through an untyped pointer, so p needs no alignment.
quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

} // namespace

// The constant false lets a caller store the message and leave in one return statement.
bool WavReader::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool WavReader::open()
{
    if (!m_file.open(QIODevice::ReadOnly))
        return fail(m_file.errorString());
    return true;
}

// Expects the file to stand at the chunk's body. m_format is written only after the checks have
// passed, so a rejected chunk leaves it untouched.
bool WavReader::readFmtChunk(quint32 size)
{
    if (size < 16)
        return fail(QStringLiteral("fmt chunk of %1 bytes is too short").arg(size));
    // 40 bytes cover the extensible layout. Anything beyond may stay unread, because the walk
    // seeks to an explicit offset for each chunk header.
    const QByteArray fmt = m_file.read(qMin<qint64>(size, 40));
    if (fmt.size() < 16)
        return fail(QStringLiteral("fmt chunk is cut short"));
    const char *p = fmt.constData();
    quint16 tag = le16(p);
    const quint16 channels = le16(p + 2);
    const quint32 rate = le32(p + 4);
    const quint16 blockAlign = le16(p + 12);
    const quint16 bits = le16(p + 14);
    // The extensible layout keeps the real format code at byte 24, followed by the 14 bytes of
    // GUID tail at 26 to 39, hence the 40 bytes required. The tail is compared first, since the
    // code has its PCM meaning only under that GUID.
    if (tag == formatExtensible) {
        if (fmt.size() < 40)
            return fail(QStringLiteral("extensible fmt chunk is too short"));
        if (std::memcmp(p + 26, pcmGuidTail, sizeof pcmGuidTail) != 0)
            return fail(QStringLiteral("unsupported sub-format"));
        tag = le16(p + 24);
    }
    if (tag != formatPcm)
        return fail(QStringLiteral("format %1 is not PCM").arg(tag));
    if (bits != 16)
        return fail(QStringLiteral("%1-bit samples, expected 16").arg(bits));
    if (channels < 1 || channels > 2)
        return fail(QStringLiteral("%1 channels, expected 1 or 2").arg(channels));
    if (rate == 0 || rate > maxSampleRate)
        return fail(QStringLiteral("sample rate %1 Hz").arg(rate));
    // Two bytes per 16-bit sample: mono must declare 2, stereo 4. readFrames() relies on this to
    // turn frames into bytes.
    if (blockAlign != channels * 2)
        return fail(QStringLiteral("block size %1 does not match %2 channels").arg(blockAlign).arg(channels));
    m_format.sampleRate = int(rate);
    m_format.channels = channels;
    m_format.blockAlign = blockAlign;
    return true;
}

bool WavReader::readFormat()
{
    char header[12];
    if (m_file.read(header, 12) != 12)
        return fail(QStringLiteral("file is shorter than a RIFF header"));
    if (!RiffChunkWalk::isRiffWave(QByteArrayView(header, 12)))
        return fail(QStringLiteral("not a RIFF WAVE file"));

    // Chunks are walked up to the file's end; each header read leaves the
    // file at its chunk's body.
    RiffChunkWalk chunks(m_file.size(), [this](std::int64_t offset, char *chunk) {
        // Eight bytes are the chunk's four-character id and its 32-bit size.
        return m_file.seek(offset) && m_file.read(chunk, 8) == 8;
    });
    bool haveFmt = false;
    while (const std::optional<RiffChunk> chunk = chunks.next()) {
        if (chunk->is("fmt ")) {
            if (haveFmt)
                return fail(QStringLiteral("more than one fmt chunk"));
            if (!readFmtChunk(chunk->size))
                return false;
            haveFmt = true;
        } else if (chunk->is("data")) {
            // The walk stops at the data chunk, so a fmt chunk behind it would not be seen.
            if (!haveFmt)
                return fail(QStringLiteral("data chunk before fmt chunk"));
            m_format.dataOffset = chunk->bodyOffset();
            m_format.dataBytes = chunk->size;
            // The frame count and the file position are reset together, as readFrames() takes them
            // to agree.
            m_framesRead = 0;
            if (!m_file.seek(m_format.dataOffset))
                return fail(m_file.errorString());
            return true;
        }
    }
    // Tells a read error apart from a walk that reached the end without finding the data chunk.
    if (chunks.failed())
        return fail(QStringLiteral("could not read chunk at byte %1: %2").arg(chunks.position()).arg(m_file.errorString()));
    return fail(haveFmt ? QStringLiteral("no data chunk") : QStringLiteral("no fmt chunk"));
}

// The caller's buffer must hold maxFrames * channels samples. A maxFrames of zero or less returns
// 0, just like the end of the data.
qint64 WavReader::readFrames(qint16 *samples, qint64 maxFrames)
{
    // frames() rounds down, so a partial last frame is left out: 1003 data bytes at 4 bytes per
    // frame give 250 frames.
    const qint64 left = m_format.frames() - m_framesRead;
    const qint64 want = qMin(left, maxFrames);
    if (want <= 0)
        return 0;
    const qint64 bytes = want * m_format.blockAlign;
    const qint64 got = m_file.read(reinterpret_cast<char *>(samples), bytes);
    if (got < 0) {
        m_error = m_file.errorString();
        return -1;
    }
    // The count of bytes present adds the earlier frames to this read: 100 frames of 4 bytes
    // already read and 30 bytes now are reported as 430.
    if (got < bytes) {
        m_error = QStringLiteral("the data ends early (%1 of %2 bytes present)")
                      .arg(m_framesRead * m_format.blockAlign + got)
                      .arg(m_format.dataBytes);
        return -1;
    }
    const qint64 count = want * m_format.channels;
    // Swaps the samples in place; on little-endian hosts the file's order is already right and
    // this is compiled out.
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        qFromLittleEndian<qint16>(samples, count, samples);
    m_framesRead += want;
    return want;
}

} // namespace zelm::recording
