#pragma once

#include "readers/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelm {

// An attachment as "get_imessage_attachments" returns it. The device-tool
// service reads "attachment_id", "file_name", "mime_type", "is_image",
// "file_path", "size_bytes" and "skipped_reason" to decide what to upload.
struct IMessageAttachmentContent {
    std::string attachmentId;
    std::optional<std::string> fileName;
    std::optional<std::string> mimeType;
    std::int64_t totalBytes = 0;
    bool isImage = false;
    std::optional<std::string> filePath; // resolved, inside the attachments folder
    std::optional<std::int64_t> sizeBytes;
    std::optional<std::string> skippedReason;

    AnyCodable toJsonValue() const;
    static IMessageAttachmentContent fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageAttachmentContent &) const = default;
};

} // namespace zelm
