/*
 * Converts one lookup answer to and from JSON; the name goes through the optional helpers both
 * ways, so an identifier nobody matched still makes a valid answer.
 */
#include "readers/contacts/ContactMatch.h"

namespace zelm {

using namespace jsonfields;

AnyCodable ContactMatch::toJsonValue() const
{
    Object obj;
    obj.emplace("identifier", identifier);
    setOptional(obj, "name", name);
    return AnyCodable(std::move(obj));
}

ContactMatch ContactMatch::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    ContactMatch r;
    r.identifier = requiredString(obj, "identifier", path);
    r.name = optionalString(obj, "name", path);
    return r;
}

} // namespace zelm
