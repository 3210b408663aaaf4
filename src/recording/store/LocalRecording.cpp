/*
 * Converts a recording's status and creation time to and from their stored forms, and checks that
 * an id can serve as a file's base name. The status texts and both date functions must stay exact
 * inverses, or a stored queue would read back changed.
 */
#include "recording/store/LocalRecording.h"

#include <chrono>
#include <cmath>

namespace zelm::recording {

namespace {

using Status = LocalRecording::UploadStatus;

// 2001-01-01T00:00:00Z in Unix seconds.
constexpr std::int64_t referenceDateUnixSeconds = 978'307'200;

} // namespace

QString uploadStatusText(LocalRecording::UploadStatus status)
{
    switch (status) {
    case Status::Recording: return QStringLiteral("recording");
    case Status::Pending: return QStringLiteral("pending");
    case Status::Uploading: return QStringLiteral("uploading");
    case Status::Failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum, which is then written as a failed upload.
    return QStringLiteral("failed");
}

std::optional<LocalRecording::UploadStatus> uploadStatusFromText(const QString &text)
{
    if (text == QLatin1String("recording"))
        return Status::Recording;
    if (text == QLatin1String("pending"))
        return Status::Pending;
    if (text == QLatin1String("uploading"))
        return Status::Uploading;
    if (text == QLatin1String("failed"))
        return Status::Failed;
    // An unknown text gives no value instead of a default, so the caller decides; the match is
    // case-sensitive.
    return std::nullopt;
}

bool isPlainRecordingId(const QString &id)
{
    if (id.isEmpty() || id.size() > 128)
        return false;
    for (QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

double referenceDateSeconds(WallTime time)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    // The epochs are subtracted as whole microseconds before the division, so no digits are lost:
    // Unix 978307201.5 s leaves 1'500'000 us and gives 1.5.
    return double(us - referenceDateUnixSeconds * 1'000'000) / 1e6;
}

WallTime fromReferenceDateSeconds(double seconds)
{
    // Microseconds: what a double of this size carries exactly, so a stored
    // date reads back as the same value.
    const auto us = std::llround(seconds * 1e6) + referenceDateUnixSeconds * 1'000'000;
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(us)));
}

} // namespace zelm::recording
