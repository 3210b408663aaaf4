#pragma once

#include <QString>

#include <cstdint>
#include <memory>

namespace zelm::recording {

// Writes a 16-bit mono PCM WAV file: the 44-byte header first, then each
// appended buffer followed by the RIFF and "data" sizes brought up to date.
// The file is therefore a complete WAV after every append: a process killed
// mid-recording loses at most the buffer being written. Not thread-safe: one
// thread appends at a time.
class WavWriter {
public:
    static constexpr qint64 headerBytes = 44;
    // The largest audio size the 32-bit RIFF size can describe.
    static constexpr qint64 maxDataBytes = 0xFFFFFFFFLL - 36;

    // Creates a new file at `path` (an existing file is never overwritten).
    // Null with `error` set when it can't be created.
    static std::unique_ptr<WavWriter> create(const QString &path, int sampleRate, QString *error);
    ~WavWriter();
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // A failed append leaves the file as it was before the call (a partly
    // written buffer is dropped and overwritten by the next one).
    bool append(const std::int16_t *samples, qsizetype count, QString *error);
    qint64 dataBytes() const { return m_dataBytes; }
    int sampleRate() const { return m_sampleRate; }
    bool isOpen() const { return m_fd >= 0; }
    void close();

private:
    WavWriter(int fd, int sampleRate) : m_fd(fd), m_sampleRate(sampleRate) {}
    bool writeSizes(QString *error);

    int m_fd = -1;
    int m_sampleRate = 0;
    qint64 m_dataBytes = 0;
};

} // namespace zelm::recording
