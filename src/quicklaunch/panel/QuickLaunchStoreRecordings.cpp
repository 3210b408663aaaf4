/*
 * Turns the store's entries into launcher rows, resolving each file path through the store and
 * converting times to Qt types and seconds. The recoverability check decides whether an entry's
 * partial mark survives into its row, so the list and the check must agree.
 */
#include "quicklaunch/panel/QuickLaunchStoreRecordings.h"

#include "recording/store/LocalRecordingStore.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>

namespace zelm::quicklaunch {

bool isRecoverableInLauncher(const recording::LocalRecording &recording, const recording::LocalRecordingStore &store)
{
    if (recording.uploadStatus == recording::LocalRecording::UploadStatus::Uploading)
        return false;
    const QString path = QFileInfo(store.resolveFileURL(recording).toLocalFile()).absoluteFilePath();
    // The trailing slash makes the prefix match stop at a folder boundary: root "/data/rec/"
    // rejects "/data/rec-old/a.wav". cleanPath folds ".." first, so "/data/rec/../a.wav" is
    // compared as "/data/a.wav" and fails.
    const QString root = QDir(store.storageRoot()).absolutePath() + QLatin1Char('/');
    return !path.isEmpty() && QDir::cleanPath(path).startsWith(root);
}

std::vector<QuickLaunchRecording> quickLaunchRecordings(const recording::LocalRecordingStore &store)
{
    std::vector<QuickLaunchRecording> out;
    for (const recording::LocalRecording &r : store.recordings()) {
        QuickLaunchRecording row;
        row.id = r.id;
        row.title = QStringLiteral("Recording");
        row.createdAt = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(r.createdAt.time_since_epoch()).count());
        row.durationSeconds = r.durationMs / 1000.0;
        // A partial entry that is uploading or lies outside the store folder is still listed, but
        // as not partial.
        row.isPartial = r.isPartial && isRecoverableInLauncher(r, store);
        row.uploadStatus = recording::uploadStatusText(r.uploadStatus);
        row.filePath = store.resolveFileURL(r).toLocalFile();
        row.partialReason = r.partialReason;
        row.errorMessage = r.errorMessage;
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace zelm::quicklaunch
