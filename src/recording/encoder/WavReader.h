#pragma once

#include <QFile>
#include <QString>

#include <QtGlobal>

namespace zelm::recording {

// What the "fmt " and "data" chunks of a 16-bit PCM WAV say.
struct WavFormat {
    int sampleRate = 0;
    int channels = 0;
    // Bytes of one frame (all channels of one sample instant).
    int blockAlign = 0;
    qint64 dataOffset = 0;
    // As declared by the "data" chunk; the file may hold less.
    qint64 dataBytes = 0;
    qint64 frames() const { return blockAlign > 0 ? dataBytes / blockAlign : 0; }
};

// Reads the PCM frames of a RIFF WAVE file: walks its chunks (any order of
// "fmt " and other chunks before "data", odd sizes padded) instead of
// assuming the 44-byte canonical header. Accepts 16-bit integer PCM, mono
// or stereo, plain or WAVE_FORMAT_EXTENSIBLE.
class WavReader {
public:
    explicit WavReader(const QString &path) : m_file(path) {}

    // False with errorString() when the file can't be opened for reading.
    bool open();
    // False with errorString() when the file is not such a WAV.
    bool readFormat();
    const WavFormat &format() const { return m_format; }

    // Reads up to `maxFrames` whole frames (host-endian samples, interleaved)
    // into `samples`. 0 at the end of the data; -1 with errorString() when
    // the data can't be read or ends before its declared size.
    qint64 readFrames(qint16 *samples, qint64 maxFrames);

    QString errorString() const { return m_error; }

private:
    bool fail(const QString &error);
    bool readFmtChunk(quint32 size);

    QFile m_file;
    WavFormat m_format;
    qint64 m_framesRead = 0;
    QString m_error;
};

} // namespace zelm::recording
