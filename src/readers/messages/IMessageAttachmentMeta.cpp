/*
 * Turns an attachment's metadata into a JSON object and reads it back. The two directions spell
 * the same keys separately, so a key renamed in one must be renamed in the other, or a written
 * value no longer reads back into an equal one.
 */
#include "readers/messages/IMessageAttachmentMeta.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageAttachmentMeta::toJsonValue() const
{
    Object obj;
    obj.emplace("attachment_id", attachmentId);
    setOptional(obj, "file_name", fileName);
    setOptional(obj, "mime_type", mimeType);
    obj.emplace("total_bytes", totalBytes);
    setOptional(obj, "uti", uti);
    return AnyCodable(std::move(obj));
}

IMessageAttachmentMeta IMessageAttachmentMeta::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageAttachmentMeta r;
    r.attachmentId = requiredString(obj, "attachment_id", path);
    r.fileName = optionalString(obj, "file_name", path);
    r.mimeType = optionalString(obj, "mime_type", path);
    r.totalBytes = requiredInteger(obj, "total_bytes", path);
    r.uti = optionalString(obj, "uti", path);
    return r;
}

} // namespace zelm
