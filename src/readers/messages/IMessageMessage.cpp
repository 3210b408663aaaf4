/*
 * Turns one message, with its attachments and reactions, into a JSON object and reads it back. The
 * lists are optional as a whole, and their elements use the JSON conversions of their own types,
 * so a change to either of those types changes this format too.
 */
#include "readers/messages/IMessageMessage.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageMessage::toJsonValue() const
{
    Object obj;
    obj.emplace("id", id);
    setOptional(obj, "text", text);
    obj.emplace("isFromMe", isFromMe);
    setOptional(obj, "senderIdentifier", senderIdentifier);
    setOptional(obj, "senderName", senderName);
    obj.emplace("date", date);
    // A field of its own, not worked out from the list below: a message can say true here while
    // attachments is unset.
    obj.emplace("hasAttachments", hasAttachments);
    obj.emplace("isRead", isRead);
    setOptional(obj, "attachments", attachments);
    setOptional(obj, "reactions", reactions);
    setOptional(obj, "replyToId", replyToId);
    return AnyCodable(std::move(obj));
}

IMessageMessage IMessageMessage::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageMessage r;
    r.id = requiredString(obj, "id", path);
    r.text = optionalString(obj, "text", path);
    r.isFromMe = requiredBool(obj, "isFromMe", path);
    r.senderIdentifier = optionalString(obj, "senderIdentifier", path);
    r.senderName = optionalString(obj, "senderName", path);
    r.date = requiredString(obj, "date", path);
    r.hasAttachments = requiredBool(obj, "hasAttachments", path);
    r.isRead = requiredBool(obj, "isRead", path);
    // An unset list and an empty list are different values of this field, and the defaulted
    // operator== tells them apart.
    r.attachments = optionalRecord<std::vector<IMessageAttachmentMeta>>(obj, "attachments", path);
    r.reactions = optionalRecord<std::vector<IMessageReaction>>(obj, "reactions", path);
    r.replyToId = optionalString(obj, "replyToId", path);
    return r;
}

} // namespace zelm
