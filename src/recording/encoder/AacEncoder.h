#pragma once

#include "core/Coro.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::recording {

class FfmpegLibraries;

// Why a recording's WAV could not be turned into an M4A. Every case is
// answered the same way: the caller uploads the WAV instead.
class EncodingError : public std::exception {
public:
    enum class Kind {
        // "Audio encoding failed: " + message
        ExportFailed,
        // "Audio encoding produced invalid M4A: " + message
        InvalidM4A,
    };

    static EncodingError exportFailed(const QString &message) { return EncodingError(Kind::ExportFailed, message); }
    static EncodingError invalidM4A(const QString &message) { return EncodingError(Kind::InvalidM4A, message); }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    // The user-facing text.
    QString localizedDescription() const;
    bool shouldFallBackToWAV() const { return true; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    EncodingError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    QByteArray m_what;
};

// Turns a finished recording (RIFF WAVE, 16-bit PCM, mono or stereo, any
// rate) into AAC-LC in an MPEG-4 audio file beside it, with FFmpeg.
class AudioEncoder {
public:
    AudioEncoder() = delete;

    // "<folder>/abc.wav" -> "<folder>/abc.m4a".
    static QString m4aPath(const QString &wavPath);

    // Encodes on the shared worker pool and resumes on the caller's thread
    // with the M4A's path. Throws EncodingError when the WAV can't be encoded
    // or FFmpeg can't be loaded (FFmpeg is opened on the first encode, not at
    // start; no M4A is left behind then), and Cancelled when `cancel` fires first
    // (the partial output is removed). The WAV is never changed.
    static QCoro::Task<QString> encodeToAAC(QString wavPath, CancellationToken cancel = {});

    // The same work, blocking. Worker threads only: on the application's
    // main thread it throws std::logic_error before touching any file.
    static QString encodeToAACSync(const QString &wavPath, const CancellationToken &cancel,
                                   telemetry::CrashReporter &reporter);
    // The same with FFmpeg from `ffmpeg` rather than the process's own.
    static QString encodeToAACSync(const QString &wavPath, const CancellationToken &cancel,
                                   telemetry::CrashReporter &reporter, FfmpegLibraries &ffmpeg);

    // Whether the file's top-level boxes include "moov" (a playable MPEG-4
    // file). Never throws.
    static bool validateMoovAtom(const QString &path);
    static bool validateMoovAtom(const QByteArray &contents);
};

} // namespace zelm::recording
