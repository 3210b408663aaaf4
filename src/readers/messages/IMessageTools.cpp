/*
 * Reads the parameters of the four Messages tools from JSON and writes them back. The keys are the
 * snake_case property names of the tool manifest, while the members are camelCase, so these
 * functions are where the two are matched. Defaults are not filled in at this stage: optional
 * parameters are carried as read, and whoever uses them decides what a missing one means.
 */
#include "readers/messages/IMessageTools.h"

namespace zelm::IMessageTools {

using namespace jsonfields;

// No key is required, so an empty object is valid input.
ListConversationsParams ListConversationsParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    ListConversationsParams p;
    p.limit = optionalInteger(obj, "limit", path);
    // Kept as the raw string and not compared here with the known conversation types.
    p.type = optionalString(obj, "type", path);
    p.unreadOnly = optionalBool(obj, "unread_only", path);
    p.contactIdentifier = optionalString(obj, "contact_identifier", path);
    return p;
}

AnyCodable ListConversationsParams::toJsonValue() const
{
    Object obj;
    setOptional(obj, "limit", limit);
    setOptional(obj, "type", type);
    setOptional(obj, "unread_only", unreadOnly);
    setOptional(obj, "contact_identifier", contactIdentifier);
    return AnyCodable(std::move(obj));
}

// Only conversation_id is required; the rest narrow or limit the result.
GetMessagesParams GetMessagesParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    GetMessagesParams p;
    p.conversationId = requiredString(obj, "conversation_id", path);
    p.limit = optionalInteger(obj, "limit", path);
    p.before = optionalString(obj, "before", path);
    p.since = optionalString(obj, "since", path);
    p.unreadOnly = optionalBool(obj, "unread_only", path);
    // Must stay optional, since false asks for messages without attachments and is not the same as
    // leaving the key out.
    p.hasAttachments = optionalBool(obj, "has_attachments", path);
    return p;
}

// Keeps to the keys that fromJsonValue reads, so a parameter added to one belongs in the other as
// well.
AnyCodable GetMessagesParams::toJsonValue() const
{
    Object obj;
    obj.emplace("conversation_id", conversationId);
    setOptional(obj, "limit", limit);
    setOptional(obj, "before", before);
    setOptional(obj, "since", since);
    setOptional(obj, "unread_only", unreadOnly);
    setOptional(obj, "has_attachments", hasAttachments);
    return AnyCodable(std::move(obj));
}

SearchMessagesParams SearchMessagesParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    SearchMessagesParams p;
    p.query = requiredString(obj, "query", path);
    p.limit = optionalInteger(obj, "limit", path);
    // Optional here, though GetMessagesParams requires the same key: a search may span
    // conversations.
    p.conversationId = optionalString(obj, "conversation_id", path);
    p.before = optionalString(obj, "before", path);
    p.since = optionalString(obj, "since", path);
    return p;
}

AnyCodable SearchMessagesParams::toJsonValue() const
{
    Object obj;
    obj.emplace("query", query);
    setOptional(obj, "limit", limit);
    setOptional(obj, "conversation_id", conversationId);
    setOptional(obj, "before", before);
    setOptional(obj, "since", since);
    return AnyCodable(std::move(obj));
}

// The id is read as a string, so a JSON number is not the expected form even though message ids
// are decimal row numbers.
GetAttachmentsParams GetAttachmentsParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    GetAttachmentsParams p;
    p.messageId = requiredString(obj, "message_id", path);
    return p;
}

AnyCodable GetAttachmentsParams::toJsonValue() const
{
    Object obj;
    obj.emplace("message_id", messageId);
    return AnyCodable(std::move(obj));
}

} // namespace zelm::IMessageTools
