#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QList>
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

// The persisted queue ("macLocalRecordings"): a JSON array of record objects,
// newest first. Records decode one by one: an element that does not decode
// (or names a file outside the Recordings folder) is kept verbatim in
// `unreadable` and written back unchanged, so one bad element never costs
// the others.
struct RecordingQueueContents {
    QList<LocalRecording> recordings;
    QList<QByteArray> unreadable; // compact JSON of each element, in order
    QList<QString> problems;      // one description per unreadable element
    bool wholeValueUnreadable = false; // not a JSON array at all
};

class RecordingQueueCodec {
public:
    static RecordingQueueContents decode(const QByteArray &json);
    // Compact JSON, record keys in declaration order, optional fields without
    // a value left out; the unreadable elements follow the records.
    static QByteArray encode(const QList<LocalRecording> &recordings, const QList<QByteArray> &unreadable = {});

    static QByteArray encodeRecord(const LocalRecording &recording);
};

} // namespace zelm::recording
