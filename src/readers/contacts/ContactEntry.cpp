/*
 * Converts one found person to and from a JSON object; the phone and e-mail lists are written even
 * when empty, because reading asks for all three keys as required.
 */
#include "readers/contacts/ContactEntry.h"

namespace zelm {

using namespace jsonfields;

AnyCodable ContactEntry::toJsonValue() const
{
    Object obj;
    obj.emplace("name", name);
    obj.emplace("phones", jsonfields::toJsonValue(phones));
    obj.emplace("emails", jsonfields::toJsonValue(emails));
    return AnyCodable(std::move(obj));
}

ContactEntry ContactEntry::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    ContactEntry r;
    r.name = requiredString(obj, "name", path);
    r.phones = requiredStringArray(obj, "phones", path);
    r.emails = requiredStringArray(obj, "emails", path);
    return r;
}

} // namespace zelm
