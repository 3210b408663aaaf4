#pragma once

#include "readers/messages/IMessageAttachmentContent.h"

#include <QString>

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

private:
    // The stored path as a path on this computer (may not exist).
    QString localPath(const QString &stored) const;

    QString m_home;
    QString m_folder;
};

} // namespace zelm
