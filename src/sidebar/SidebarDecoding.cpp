/*
 * Reads typed values out of parsed JSON for the sidebar's record decoders and turns a mismatch
 * into a SidebarDecodeError that names the field. The field readers go through present, which
 * folds an absent key and an explicit null into one case; required readers then throw, while
 * optional ones return none. The error is meant to be caught where a whole result is read, so one
 * bad field rejects the record.
 */
#include "sidebar/SidebarDecoding.h"

namespace zelm::sidebar::decoding {

namespace {
// Being noreturn, it lets the readers end on this call without a return value. Key "title" with "a
// string" gives "title: expected a string".
[[noreturn]] void fail(std::string_view key, std::string_view expected)
{
    throw SidebarDecodeError(std::string(key) + ": expected " + std::string(expected));
}
} // namespace

const AnyCodable::Object &object(const AnyCodable &value, std::string_view what)
{
    if (const AnyCodable::Object *o = value.object())
        return *o;
    fail(what, "an object");
}

const AnyCodable::Array &array(const AnyCodable &value, std::string_view what)
{
    if (const AnyCodable::Array *a = value.array())
        return *a;
    fail(what, "an array");
}

const AnyCodable *present(const AnyCodable::Object &object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->second.isNull())
        return nullptr;
    // Points into the caller's object, so it must not outlive that object.
    return &found->second;
}

QString requiredString(const AnyCodable::Object &object, std::string_view key)
{
    if (const AnyCodable *v = present(object, key))
        if (const std::string *s = v->string())
            return QString::fromStdString(*s);
    fail(key, "a string");
}

std::optional<QString> optionalString(const AnyCodable::Object &object, std::string_view key)
{
    const AnyCodable *v = present(object, key);
    if (!v)
        return std::nullopt;
    if (const std::string *s = v->string())
        return QString::fromStdString(*s);
    fail(key, "a string or null");
}

bool requiredBool(const AnyCodable::Object &object, std::string_view key)
{
    if (const AnyCodable *v = present(object, key))
        if (const auto b = v->boolean())
            return *b;
    fail(key, "a boolean");
}

std::optional<bool> optionalBool(const AnyCodable::Object &object, std::string_view key)
{
    const AnyCodable *v = present(object, key);
    if (!v)
        return std::nullopt;
    if (const auto b = v->boolean())
        return *b;
    fail(key, "a boolean or null");
}

double requiredNumber(const AnyCodable::Object &object, std::string_view key)
{
    if (const AnyCodable *v = present(object, key))
        if (const auto n = v->number())
            return *n;
    fail(key, "a number");
}

} // namespace zelm::sidebar::decoding
