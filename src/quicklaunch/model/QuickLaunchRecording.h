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
};

enum class RecorderState { idle, recording, paused };
enum class MicrophoneAccess { granted, denied, unknown };

} // namespace zelm::quicklaunch
