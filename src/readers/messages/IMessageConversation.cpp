/*
 * Turns a conversation into a JSON object and reads it back, field by field under the same keys.
 * Fields held as std::optional go through the optional helpers in both directions, the rest
 * through plain emplace and the required helpers.
 */
#include "readers/messages/IMessageConversation.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageConversation::toJsonValue() const
{
    Object obj;
    // Key styles are mixed: conversation_id and phone_or_email are snake_case, the others
    // camelCase. Making them uniform would change the JSON that readers of this record see.
    obj.emplace("conversation_id", conversationId);
    setOptional(obj, "displayName", displayName);
    obj.emplace("phone_or_email", phoneOrEmail);
    setOptional(obj, "contactName", contactName);
    obj.emplace("isGroup", isGroup);
    obj.emplace("participantCount", participantCount);
    setOptional(obj, "lastMessagePreview", lastMessagePreview);
    setOptional(obj, "lastMessageDate", lastMessageDate);
    obj.emplace("unreadCount", unreadCount);
    return AnyCodable(std::move(obj));
}

IMessageConversation IMessageConversation::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageConversation r;
    r.conversationId = requiredString(obj, "conversation_id", path);
    r.displayName = optionalString(obj, "displayName", path);
    r.phoneOrEmail = requiredString(obj, "phone_or_email", path);
    r.contactName = optionalString(obj, "contactName", path);
    r.isGroup = requiredBool(obj, "isGroup", path);
    // The struct's default of 1 does not stand in for the key here, as the value comes from a
    // required read.
    r.participantCount = requiredInteger(obj, "participantCount", path);
    r.lastMessagePreview = optionalString(obj, "lastMessagePreview", path);
    r.lastMessageDate = optionalString(obj, "lastMessageDate", path);
    r.unreadCount = requiredInteger(obj, "unreadCount", path);
    return r;
}

} // namespace zelm
