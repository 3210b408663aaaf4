#pragma once

#include "core/Clock.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zelm::recording {

// One recording kept on disk until the service has confirmed its upload.
// The audio file is always `<Recordings folder>/<id>.wav`; `fileURL` is
// written for readers of the stored queue but never used to find the file.
struct LocalRecording {
    enum class UploadStatus { Recording, Pending, Uploading, Failed };

    QString id;
    QString fileURL;
    double sampleRate = 44100;
    double durationMs = 0;
    WallTime createdAt{};
    UploadStatus uploadStatus = UploadStatus::Recording;
    std::optional<QString> errorMessage;
    std::int64_t retryCount = 0;
    bool isPartial = false;
    std::optional<QString> partialReason;
    std::optional<QString> transcription;
    std::optional<QString> uploadedRecordingId;

    bool operator==(const LocalRecording &) const = default;

    static constexpr const char *recoveredReason = "Recovered after unexpected shutdown";
    static constexpr const char *interruptedMessage = "Upload was interrupted";
};

// "recording", "pending", "uploading", "failed".
QString uploadStatusText(LocalRecording::UploadStatus status);
std::optional<LocalRecording::UploadStatus> uploadStatusFromText(const QString &text);

// A recording id is a file's base name, so only letters, digits, '-' and '_'
// (1 to 128 of them) are accepted: no separators, no "..".
bool isPlainRecordingId(const QString &id);

// Seconds since 2001-01-01T00:00:00Z, as the stored "createdAt" holds them.
double referenceDateSeconds(WallTime time);
WallTime fromReferenceDateSeconds(double seconds);

} // namespace zelm::recording
