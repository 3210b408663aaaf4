/*
 * Creates a WAV file and keeps its header in step with the audio after it. m_dataBytes is the
 * single record of how much audio counts: append writes behind it, moves it forward and then
 * rewrites the two size fields from it. Every write names its own offset, so patching the header
 * does not disturb where the next audio goes. Closing cuts the file to the length m_dataBytes
 * gives.
 */
#include "recording/capture/WavWriter.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "samples are written in host order");

namespace zelm::recording {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Loops because pwrite may take fewer bytes than asked or be interrupted by a signal. On failure a
// part of the data may already be in the file, so callers must not count it.
bool writeAll(int fd, const void *data, std::size_t size, qint64 offset, QString *error)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = systemError(errno);
            return false;
        }
        // Treated as a failure, as retrying a write that makes no progress could loop forever.
        if (n == 0) {
            if (error)
                *error = QStringLiteral("no space left to write");
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

void put32(unsigned char *at, std::uint32_t value)
{
    qToLittleEndian<std::uint32_t>(value, at);
}

void put16(unsigned char *at, std::uint16_t value)
{
    qToLittleEndian<std::uint16_t>(value, at);
}

} // namespace

std::unique_ptr<WavWriter> WavWriter::create(const QString &path, int sampleRate, QString *error)
{
    if (sampleRate <= 0) {
        if (error)
            *error = QStringLiteral("invalid sample rate");
        return nullptr;
    }
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the open fail when the path already exists, in one step with creating it.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return nullptr;
    }
    unsigned char header[headerBytes];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 while there is no audio.
    put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1); // PCM
    put16(header + 22, 1); // mono
    put32(header + 24, std::uint32_t(sampleRate));
    // Bytes per second, two for each mono sample: 48000 Hz gives 96000.
    put32(header + 28, std::uint32_t(sampleRate) * 2);
    put16(header + 32, 2);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    // The unfinished file is removed, otherwise O_EXCL would refuse a later try at the same path.
    if (!writeAll(fd, header, sizeof header, 0, error)) {
        ::close(fd);
        ::unlink(native.constData());
        return nullptr;
    }
    return std::unique_ptr<WavWriter>(new WavWriter(fd, sampleRate));
}

WavWriter::~WavWriter()
{
    close();
}

bool WavWriter::append(const std::int16_t *samples, qsizetype count, QString *error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("the file is closed");
        return false;
    }
    if (count <= 0)
        return true;
    const qint64 bytes = qint64(count) * 2;
    // Checked before anything is written, so a buffer that doesn't fit is refused whole.
    if (m_dataBytes + bytes > maxDataBytes) {
        if (error)
            *error = QStringLiteral("the file has reached the largest size a WAV file can describe");
        return false;
    }
    // Audio goes before the sizes: if it fails, the header still describes only the earlier audio,
    // and the next append starts at the same offset.
    if (!writeAll(m_fd, samples, std::size_t(bytes), headerBytes + m_dataBytes, error))
        return false;
    m_dataBytes += bytes;
    if (writeSizes(error))
        return true;
    // The header would not say so: the buffer is not in the file.
    m_dataBytes -= bytes;
    // One of the two sizes may already have been written, so both are put back. No error is
    // passed, which keeps the first failure's text for the caller.
    writeSizes(nullptr);
    return false;
}

bool WavWriter::writeSizes(QString *error)
{
    unsigned char riff[4];
    unsigned char data[4];
    // 480 samples are 960 bytes, giving a RIFF size of 996 and a data size of 960. The limit in
    // append keeps both within 32 bits.
    put32(riff, std::uint32_t(36 + m_dataBytes));
    put32(data, std::uint32_t(m_dataBytes));
    return writeAll(m_fd, riff, 4, 4, error) && writeAll(m_fd, data, 4, 40, error);
}

void WavWriter::close()
{
    // Lets the destructor run after an explicit close.
    if (m_fd < 0)
        return;
    // Sizes are current after every append; drop anything past the audio a
    // failed append may have left behind.
    if (::ftruncate(m_fd, off_t(headerBytes + m_dataBytes)) != 0) {
        // The sizes in the header still describe the audio; readers stop there.
    }
    ::close(m_fd);
    m_fd = -1;
}

} // namespace zelm::recording
