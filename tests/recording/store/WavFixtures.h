/*
 * Makes small mono 16-bit WAV files in memory, saves and loads them, and has outside tools examine
 * them. Samples from tone() go into crashedWav(), which puts the format chunk and a data header
 * with zero sizes in front; a caller that wants a finished file then sets the sizes with
 * putLE32(). For checks, probe() runs ffprobe through runTool() and parses its text.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <optional>

namespace zelm::recording::test {

// Overwrites four bytes that must already exist, low byte first: 8036 is 0x1f64 and is stored as
// 64 1f 00 00.
inline void putLE32(QByteArray &bytes, qsizetype at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

inline std::uint32_t le32(const QByteArray &bytes, qsizetype at)
{
    std::uint32_t v = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0xff would otherwise widen
    // to 0xffffffff and spoil the bytes above it.
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

inline QByteArray chunk(const char id[4], const QByteArray &body)
{
    QByteArray out(id, 4);
    out.append(QByteArray(4, '\0'));
    putLE32(out, 4, std::uint32_t(body.size()));
    out.append(body);
    // Chunks start on even offsets, so an odd body gets a pad byte that the size field leaves out.
    if (body.size() % 2)
        out.append('\0');
    return out;
}

inline QByteArray fmtChunk(std::uint32_t sampleRate)
{
    QByteArray body(16, '\0');
    body[0] = 1; // PCM
    body[2] = 1; // mono
    putLE32(body, 4, sampleRate);
    // Bytes per second, one channel of two bytes: 16000 Hz gives 32000.
    putLE32(body, 8, sampleRate * 2);
    body[12] = 2;  // block align
    body[14] = 16; // bits per sample
    return chunk("fmt ", body);
}

// `seconds` of a 440 Hz tone as 16-bit mono PCM.
inline QByteArray tone(std::uint32_t sampleRate, double seconds)
{
    // Rounds down to whole frames of two bytes each, so the result has an even length and needs no
    // pad byte.
    const auto frames = qsizetype(sampleRate * seconds);
    QByteArray pcm(frames * 2, '\0');
    for (qsizetype i = 0; i < frames; ++i) {
        const auto s = std::int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / sampleRate));
        pcm[2 * i] = char(s & 0xff);
        pcm[2 * i + 1] = char((s >> 8) & 0xff);
    }
    return pcm;
}

// A WAV as the recorder leaves it when the process dies: header written at
// the start with both sizes still 0, audio appended after it. `extra` goes
// between "fmt " and "data".
inline QByteArray crashedWav(std::uint32_t sampleRate, const QByteArray &pcm, const QByteArray &extra = {})
{
    // The length is given because the zero bytes would otherwise end the string early.
    QByteArray out("RIFF\0\0\0\0WAVE", 12);
    out.append(fmtChunk(sampleRate));
    out.append(extra);
    out.append(QByteArray("data\0\0\0\0", 8));
    out.append(pcm);
    return out;
}

// Replaces an existing file, but its folder must exist. A short write gives false, just as a
// failed open does.
inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened and an empty one both give an empty array.
inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool haveTool(const char *name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

inline std::optional<QString> runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot be started, runs longer than 30 s, crashes or returns a nonzero code
    // gives nullopt.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What ffprobe makes of a WAV: the stream's sample count and rate, read
// from the header sizes.
struct ProbedAudio {
    qint64 samples = 0;
    int sampleRate = 0;
};

inline std::optional<ProbedAudio> probe(const QString &path)
{
    auto out = runTool(QStringLiteral("ffprobe"),
                       {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
                        QStringLiteral("-show_entries"), QStringLiteral("stream=sample_rate,duration_ts"),
                        QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
    if (!out)
        return std::nullopt;
    ProbedAudio a;
    // Each line is "key=value". Unknown keys are skipped, and a missing key or a value that is no
    // number leaves 0 in its field.
    for (const QString &line : out->split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("sample_rate"))
            a.sampleRate = value.toInt();
        else if (key == QLatin1String("duration_ts"))
            a.samples = value.toLongLong();
    }
    return a;
}

} // namespace zelm::recording::test
