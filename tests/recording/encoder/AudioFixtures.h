#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelm::test {

// Builds RIFF WAVE files chunk by chunk, so a test can lay them out the way
// other writers do (extra chunks, odd sizes, wrong sizes).
class WavBuilder {
public:
    // A 16-bit PCM "fmt " chunk body (16 bytes).
    static QByteArray pcmFormat(int sampleRate, int channels, int bits = 16, int formatTag = 1);
    // The 40-byte WAVE_FORMAT_EXTENSIBLE body for 16-bit PCM.
    static QByteArray extensibleFormat(int sampleRate, int channels);
    // `frames` frames of a sine at `hz` (every channel the same), amplitude 0.5.
    static QByteArray sine(int sampleRate, int channels, qint64 frames, double hz = 440.0);

    WavBuilder &chunk(const char id[4], const QByteArray &body);
    // A chunk whose size field says `declaredSize` whatever the body holds.
    WavBuilder &chunkWithSize(const char id[4], quint32 declaredSize, const QByteArray &body);
    // The RIFF size field; by default the true size.
    WavBuilder &riffSize(quint32 size);
    QByteArray bytes() const;
    bool write(const QString &path) const;

    // The canonical layout: "fmt " then "data".
    static QByteArray canonical(int sampleRate, int channels, const QByteArray &pcm);

private:
    QByteArray m_body;
    std::optional<quint32> m_riffSize;
};

// What ffprobe says of a file's first audio stream.
struct ProbedAudio {
    QString codec;
    QString profile;
    QString formatName;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
};
std::optional<ProbedAudio> ffprobe(const QString &path, QString *error);

// What libavformat and the AAC decoder make of a file.
struct DecodedAudio {
    bool isAac = false;
    int profile = -1;
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;
    // First channel, after the decoder.
    std::vector<float> samples;
};
std::optional<DecodedAudio> decodeWithLibav(const QString &path, QString *error);

// Runs a tool to its end; false with its stderr in `error` otherwise.
bool runTool(const QString &program, const QStringList &arguments, QString *error);

} // namespace zelm::test
