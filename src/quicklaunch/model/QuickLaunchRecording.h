#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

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
enum class CaptureMode { fullScreen, selection };

// What one screen capture gave.
struct CaptureOutcome {
    std::optional<QImage> image;
    bool cancelled = false;
    QString error;
};

} // namespace zelm::quicklaunch
