#pragma once

#include "readers/messages/IMessageAttachmentContent.h"

#include <QString>

class QFile;

#include <cstdint>
#include <optional>
#include <string>

namespace zelm {

// Finds the file of an attachment from the path the Messages database
// stores, and hands it over only when it lies inside the configured
// attachments folder (symbolic links followed). The database was written on
// a Mac: a path into that Mac's Library/Messages/Attachments is looked up in
// the configured folder, wherever that is here.
class AttachmentLocator {
public:
    // What the catalogue promises for image attachments ("up to 5MB").
    static constexpr std::int64_t maxImageBytes = 5 * 1024 * 1024;

    // `home` stands for "~"; `attachmentsFolder` confines every file.
    AttachmentLocator(QString home, QString attachmentsFolder);

    // Sets `out.filePath` and `out.sizeBytes`, or `out.skippedReason`
    // ("file_not_found", "outside_attachments_folder", "file_too_large",
    // "not_an_image"); `out.isImage` must be set.
    void locate(const std::optional<std::string> &storedPath, IMessageAttachmentContent &out) const;

    // How openConfined() went.
    enum class OpenResult { opened, unreadable, outsideFolder };
    // Opens `path` (a path locate() handed out) for reading, again confined
    // to `attachmentsFolder`: the file may have been swapped for a link
    // since it was located. A link as the file itself is not followed, and
    // the file that was opened must lie inside the folder. `file` is left
    // closed unless the answer is `opened`.
    static OpenResult openConfined(QFile &file, const QString &path, const QString &attachmentsFolder);

private:
    // The stored path as a path on this computer (may not exist).
    QString localPath(const QString &stored) const;

    QString m_home;
    QString m_folder;
};

} // namespace zelm
