/*
 * Converts the parameter records of the contacts tools from JSON values and back, with the same
 * keys in both directions.
 */
#include "readers/contacts/ContactsTools.h"

namespace zelm::ContactsTools {

using namespace jsonfields;

SearchContactsParams SearchContactsParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    SearchContactsParams p;
    p.query = requiredString(obj, "query", path);
    // An absent limit stays empty here; the default is filled in where the search is started.
    p.limit = optionalInteger(obj, "limit", path);
    return p;
}

AnyCodable SearchContactsParams::toJsonValue() const
{
    Object obj;
    obj.emplace("query", query);
    setOptional(obj, "limit", limit);
    return AnyCodable(std::move(obj));
}

LookupContactsParams LookupContactsParams::fromJsonValue(const AnyCodable &value, coding::Path &path)
{
    const Object &obj = object(value, path);
    LookupContactsParams p;
    p.identifiers = requiredStringArray(obj, "identifiers", path);
    return p;
}

AnyCodable LookupContactsParams::toJsonValue() const
{
    Object obj;
    // Qualified, because inside this member the plain name would find the member toJsonValue and
    // not the helper.
    obj.emplace("identifiers", jsonfields::toJsonValue(identifiers));
    return AnyCodable(std::move(obj));
}

} // namespace zelm::ContactsTools
