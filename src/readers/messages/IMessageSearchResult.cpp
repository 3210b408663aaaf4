/*
 * Turns a search hit into a JSON object and reads it back, nesting the whole message under one key
 * beside the two strings that place it. The conversation's id is spelled conversationId here but
 * conversation_id in a conversation record, so the keys are not interchangeable.
 */
#include "readers/messages/IMessageSearchResult.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageSearchResult::toJsonValue() const
{
    Object obj;
    obj.emplace("message", message.toJsonValue());
    obj.emplace("conversationId", conversationId);
    obj.emplace("conversationIdentifier", conversationIdentifier);
    return AnyCodable(std::move(obj));
}

IMessageSearchResult IMessageSearchResult::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageSearchResult r;
    r.message = requiredRecord<IMessageMessage>(obj, "message", path);
    r.conversationId = requiredString(obj, "conversationId", path);
    r.conversationIdentifier = requiredString(obj, "conversationIdentifier", path);
    return r;
}

} // namespace zelm
