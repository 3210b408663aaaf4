/*
 * Turns opened URLs into attachments in two stages: URLs without a usable local path are refused
 * first, then the remaining paths are read in one batch and its results merged in.
 */
#include "app/lifecycle/OpenedFiles.h"

#include <QStringList>
#include <QUuid>

namespace zelm::app {

OpenedFiles OpenedFiles::read(const QList<QUrl> &urls, std::int64_t maxBytes)
{
    OpenedFiles out;
    QStringList paths;
    for (const QUrl &url : urls) {
        // Only local files can be read.
        const QString path = url.isLocalFile() ? url.toLocalFile() : (url.scheme().isEmpty() ? url.path() : QString());
        // An https URL ending in a.png yields no path, so it is refused under the name a.png.
        if (path.isEmpty()) {
            out.refused.push_back({url.fileName(), quicklaunch::RefusedAttachment::Reason::unreadable});
            continue;
        }
        paths << path;
    }
    quicklaunch::ReadAttachments read = quicklaunch::readAttachments(paths, qint64(maxBytes));
    for (const QImage &image : read.images)
        out.images.push_back(QuickLaunchPastedImage{QUuid::createUuid(), image});
    out.files = std::move(read.files);
    // Appended, so the URLs refused above come first.
    out.refused.insert(out.refused.end(), read.refused.begin(), read.refused.end());
    return out;
}

} // namespace zelm::app
