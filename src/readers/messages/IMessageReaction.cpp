/*
 * Turns one reaction into a JSON object and reads it back under the same keys. The type travels as
 * a plain string and is not compared here with the names the header lists, so another name passes
 * through unchanged.
 */
#include "readers/messages/IMessageReaction.h"

namespace zelm {

using namespace jsonfields;

AnyCodable IMessageReaction::toJsonValue() const
{
    Object obj;
    obj.emplace("type", type);
    setOptional(obj, "senderIdentifier", senderIdentifier);
    setOptional(obj, "senderName", senderName);
    obj.emplace("isFromMe", isFromMe);
    return AnyCodable(std::move(obj));
}

IMessageReaction IMessageReaction::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    IMessageReaction r;
    r.type = requiredString(obj, "type", path);
    r.senderIdentifier = optionalString(obj, "senderIdentifier", path);
    r.senderName = optionalString(obj, "senderName", path);
    r.isFromMe = requiredBool(obj, "isFromMe", path);
    return r;
}

} // namespace zelm
