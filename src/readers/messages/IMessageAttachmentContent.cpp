/*
 * Converts an attachment record to a JSON object and back under the same eight keys, so a key
 * changed in one direction must change in the other. Absent optional fields go through the shared
 * optional helpers both ways.
 */
#include "readers/messages/IMessageAttachmentContent.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageAttachmentContent::toJsonValue() const
{
    Object obj;
    obj.emplace("attachment_id", attachmentId);
    setOptional(obj, "file_name", fileName);
    setOptional(obj, "mime_type", mimeType);
    obj.emplace("total_bytes", totalBytes);
    obj.emplace("is_image", isImage);
    setOptional(obj, "file_path", filePath);
    setOptional(obj, "size_bytes", sizeBytes);
    setOptional(obj, "skipped_reason", skippedReason);
    return AnyCodable(std::move(obj));
}

IMessageAttachmentContent IMessageAttachmentContent::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageAttachmentContent r;
    // The id, total size and image flag are read as required, while the other five fields may be
    // absent. `path` is passed along to each reader.
    r.attachmentId = requiredString(obj, "attachment_id", path);
    r.fileName = optionalString(obj, "file_name", path);
    r.mimeType = optionalString(obj, "mime_type", path);
    r.totalBytes = requiredInteger(obj, "total_bytes", path);
    r.isImage = requiredBool(obj, "is_image", path);
    r.filePath = optionalString(obj, "file_path", path);
    r.sizeBytes = optionalInteger(obj, "size_bytes", path);
    r.skippedReason = optionalString(obj, "skipped_reason", path);
    return r;
}

} // namespace zelm
