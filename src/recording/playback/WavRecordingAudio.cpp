/*
 * Streams the data chunk of a WAV file to the default audio output. The opener reads the header,
 * trims the data size to whole frames present on disk, and builds a player. While no sink exists,
 * the position is a saved byte offset; while one does, it is the offset the sink started from plus
 * the time it has processed. Playing builds a new source and sink from the saved offset; pausing,
 * seeking and stopping tear both down and then store the next offset.
 */
#include "recording/playback/WavRecordingAudio.h"

#include "recording/encoder/WavReader.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <cmath>

namespace zelm::recording {

namespace {

// The data chunk of the file as a sequential source, from a start offset.
class PcmFileSource final : public QIODevice {
public:
    PcmFileSource(const QString &path, qint64 dataOffset, qint64 dataBytes)
        : m_file(path), m_dataOffset(dataOffset), m_dataBytes(dataBytes)
    {
    }

    bool openAt(qint64 offset)
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
            return false;
        // Offsets count from the start of the data chunk, not of the file; one outside the chunk
        // is pulled to its nearest end.
        m_offset = std::clamp<qint64>(offset, 0, m_dataBytes);
        if (!isOpen())
            open(QIODevice::ReadOnly);
        return true;
    }
    qint64 offset() const { return m_offset; }
    bool atDataEnd() const { return m_offset >= m_dataBytes; }
    bool isSequential() const override { return true; }
    // A sequential device has to add the base class's count, which covers bytes already read into
    // QIODevice's own buffer.
    qint64 bytesAvailable() const override { return (m_dataBytes - m_offset) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Seeks for each read, so the position depends on m_offset alone: with data starting at 44
        // and 100 bytes already handed over, the next read begins at file position 144.
        const qint64 want = std::min(maxSize, m_dataBytes - m_offset);
        if (want <= 0 || !m_file.seek(m_dataOffset + m_offset))
            return 0;
        const qint64 got = m_file.read(data, want);
        if (got <= 0) {
            // The file is shorter than its header says: stop there.
            m_dataBytes = m_offset;
            return 0;
        }
        m_offset += got;
        return got;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_dataOffset;
    // Lowered to m_offset when a read comes back empty, which makes atDataEnd() true and lets the
    // player treat a short file as finished.
    qint64 m_dataBytes;
    qint64 m_offset = 0;
};

class WavSinkAudio final : public RecordingAudio {
public:
    WavSinkAudio(const QString &path, const WavFormat &format, qint64 dataBytes)
        : m_path(path), m_format(format), m_dataBytes(dataBytes)
    {
        m_audioFormat.setSampleRate(format.sampleRate);
        m_audioFormat.setChannelCount(format.channels);
        m_audioFormat.setSampleFormat(QAudioFormat::Int16);
    }
    ~WavSinkAudio() override { stop(); }

    double duration() const override { return bytesToSeconds(m_dataBytes); }

    double currentTime() const override
    {
        if (!m_sink)
            return bytesToSeconds(m_pausedAt);
        // Everything handed over: at the end, so a new play starts over.
        if (m_sink->state() != QAudio::ActiveState && m_source && m_source->atDataEnd())
            return duration();
        // The sink's time counts from its own start, so the starting offset is added. At 44100 Hz
        // with 4-byte frames, a start at byte 352800 is 2 s; after 1.5 s processed the position is
        // 3.5 s.
        const double played = double(m_sink->processedUSecs()) / 1e6;
        return std::min(bytesToSeconds(m_startedAt) + played, duration());
    }

    void setCurrentTime(double seconds) override
    {
        // Asked before stopSink(), since without a sink isPlaying() is false. The new position is
        // stored after it, because stopSink() overwrites m_pausedAt.
        const bool wasPlaying = isPlaying();
        stopSink();
        m_pausedAt = secondsToBytes(seconds);
        if (wasPlaying)
            play();
    }

    bool isPlaying() const override
    {
        if (!m_sink)
            return false;
        const QAudio::State state = m_sink->state();
        if (state == QAudio::ActiveState)
            return true;
        // Idle with data left is an underrun, not the end.
        return state == QAudio::IdleState && m_source && !m_source->atDataEnd();
    }

    void play() override
    {
        if (m_sink) {
            if (isPlaying())
                return;
            // The sink stopped on its own: resume where it stopped, or start
            // over when it played everything.
            const bool playedOut = m_source && m_source->atDataEnd();
            stopSink();
            if (playedOut)
                m_pausedAt = 0;
        }
        // A saved position at the end, left by a pause or a seek there, also starts over.
        if (m_pausedAt >= m_dataBytes)
            m_pausedAt = 0;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull() || !device.isFormatSupported(m_audioFormat))
            return;
        m_source = std::make_unique<PcmFileSource>(m_path, m_format.dataOffset, m_dataBytes);
        if (!m_source->openAt(m_pausedAt)) {
            m_source.reset();
            return;
        }
        m_startedAt = m_source->offset();
        m_sink = std::make_unique<QAudioSink>(device, m_audioFormat);
        // The sink pulls from the source through a plain pointer, so the source has to live until
        // the sink is gone.
        m_sink->start(m_source.get());
        if (m_sink->error() != QAudio::NoError)
            stopSink();
    }

    void pause() override
    {
        const qint64 at = secondsToBytes(currentTime());
        stopSink();
        m_pausedAt = at;
    }

    void stop() override
    {
        stopSink();
        // Has to follow stopSink(), which saves the current position.
        m_pausedAt = 0;
    }

private:
    // The position is read first, as it needs both sink and source; then the sink goes before the
    // source it reads from.
    void stopSink()
    {
        if (m_sink) {
            m_pausedAt = secondsToBytes(currentTime());
            m_sink->stop();
            m_sink.reset();
        }
        m_source.reset();
    }
    double bytesToSeconds(qint64 bytes) const
    {
        const double rate = double(m_format.sampleRate) * m_format.blockAlign;
        return rate > 0 ? double(bytes) / rate : 0;
    }
    qint64 secondsToBytes(double seconds) const
    {
        if (!std::isfinite(seconds) || seconds <= 0)
            return 0;
        // Rounds down to a whole frame, so playback never starts in the middle of a sample or with
        // the channels swapped. At 44100 Hz and 4-byte frames, 0.0001 s is 4.41 frames, which
        // gives 4 frames or 16 bytes.
        const double frames = std::floor(std::min(seconds, duration()) * m_format.sampleRate);
        return std::min<qint64>(qint64(frames) * m_format.blockAlign, m_dataBytes);
    }

    QString m_path;
    WavFormat m_format;
    qint64 m_dataBytes;
    QAudioFormat m_audioFormat;
    qint64 m_pausedAt = 0;
    qint64 m_startedAt = 0;
    std::unique_ptr<PcmFileSource> m_source;
    std::unique_ptr<QAudioSink> m_sink;
};

} // namespace

std::unique_ptr<RecordingAudio> openWavRecordingAudio(const QString &path)
{
    WavReader reader(path);
    if (!reader.open() || !reader.readFormat())
        return nullptr;
    const WavFormat format = reader.format();
    if (format.sampleRate <= 0 || format.channels <= 0 || format.blockAlign <= 0)
        return nullptr;
    // Play what is really there, even when the header claims more.
    const qint64 onDisk = std::max<qint64>(0, QFile(path).size() - format.dataOffset);
    qint64 dataBytes = std::min(format.dataBytes, onDisk);
    // Drops a trailing partial frame: 1003 bytes with 4-byte frames become 1000.
    dataBytes -= dataBytes % format.blockAlign;
    return std::make_unique<WavSinkAudio>(path, format, dataBytes);
}

bool hasAudioOutput()
{
    return !QMediaDevices::audioOutputs().isEmpty();
}

} // namespace zelm::recording
