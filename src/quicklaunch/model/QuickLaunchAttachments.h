#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace zelm::quicklaunch {

// An image pasted into or captured for the launcher.
struct QuickLaunchPastedImage {
    QUuid id;
    QImage image;
};

// A file dropped on or opened with the launcher.
struct QuickLaunchDroppedFile {
    QUuid id;
    QUrl url;
    QString fileName;
    QString mimeType;
    QByteArray data;
};

} // namespace zelm::quicklaunch

#include <QSet>
#include <QStringList>

#include <vector>

namespace zelm::quicklaunch {

// Attachments are read whole into memory and sent with one message: both
// the size of each and their number are bounded.
inline constexpr qint64 maxAttachmentBytes = 20LL * 1024 * 1024;
inline constexpr int maxAttachments = 20;

// What the user is told when attachments beyond `maxAttachments` were left out.
QString attachmentsLeftOutText(int count);
// Keeps the first `maxAttachments` (images first) and drops the rest;
// answers how many were dropped.
int keepWithinAttachmentLimit(std::vector<QuickLaunchPastedImage> &images, std::vector<QuickLaunchDroppedFile> &files);

// A file that could not become an attachment, and why.
struct RefusedAttachment {
    enum class Reason { unreadable, tooLarge };
    QString fileName;
    Reason reason = Reason::unreadable;
};

// What the user is told of files left out: which, and why ("" for none).
QString refusedAttachmentsText(const std::vector<RefusedAttachment> &refused);
// Moves the files over `maxAttachmentBytes` out of `files` into `refused`.
void refuseOversizedFiles(std::vector<QuickLaunchDroppedFile> &files, std::vector<RefusedAttachment> &refused);

struct ReadAttachments {
    std::vector<QImage> images;
    std::vector<QuickLaunchDroppedFile> files;
    // Unreadable, missing or over the size limit, in the order given.
    std::vector<RefusedAttachment> refused;
};

// The extensions (lower case) a drop accepts and the file picker offers.
const QSet<QString> &allowedDropExtensions();
// Those loaded as images; an image that does not decode is a file.
const QSet<QString> &imageDropExtensions();
// The file's extension, lowercased, is one a drop accepts.
bool isAllowedDropFile(const QString &path);

// Blocking file reads: call off the main thread. Files with an image
// extension are decoded; anything else is kept as bytes with the type of
// its extension ("application/octet-stream" when it has none). With
// `checkExtension`, files a drop does not accept are left out silently.
ReadAttachments readAttachments(const QStringList &paths, qint64 maxBytes = maxAttachmentBytes,
                                bool checkExtension = false);

} // namespace zelm::quicklaunch
