#pragma once

#include <QDateTime>
#include <QString>

namespace zelm::quicklaunch {

// One entry of the local recording queue as the launcher shows it.
struct QuickLaunchRecording {
    QString id;
    QString title;
    QDateTime createdAt;
    double durationSeconds = 0;
    bool isPartial = false;
    // "recording", "pending", "uploading", "failed", ...
    QString uploadStatus;
    QString filePath;
    // The queue's own words for this entry, shown as they are (an empty text
    // too); absent: the launcher's default sentence.
    std::optional<QString> partialReason;
    // The last upload error.
    std::optional<QString> errorMessage;
};

enum class RecorderState { idle, recording, paused };
enum class MicrophoneAccess { granted, denied, unknown };

} // namespace zelm::quicklaunch
