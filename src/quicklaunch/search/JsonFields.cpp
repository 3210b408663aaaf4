/*
 * Reads typed values out of decoded JSON objects and throws RecordDecodingError, naming the key,
 * when a value does not fit. The required and optional readers share one lookup that treats a null
 * value as an absent key, so they differ only in what absence means; a wrong type throws in both.
 */
#include "quicklaunch/search/JsonFields.h"

namespace zelm::quicklaunch::fields {

namespace {

// Being noreturn lets the readers dereference right after their checks. A number under "title"
// gives: "title" is not a string.
[[noreturn]] void fail(const char *key, const char *why)
{
    throw RecordDecodingError(std::string("\"") + key + "\" " + why);
}

// The pointer refers into the object and is valid only while that entry exists.
const AnyCodable *present(const AnyCodable::Object &o, const char *key)
{
    auto it = o.find(std::string_view(key));
    if (it == o.end() || it->second.isNull())
        return nullptr;
    return &it->second;
}

} // namespace

// Returns a reference into the value, so the value must outlive its use.
const AnyCodable::Object &object(const AnyCodable &value, const char *record)
{
    if (const AnyCodable::Object *o = value.object())
        return *o;
    throw RecordDecodingError(std::string(record) + " is not an object");
}

QString requiredString(const AnyCodable::Object &o, const char *key)
{
    const AnyCodable *v = present(o, key);
    if (!v)
        fail(key, "is missing");
    if (!v->string())
        fail(key, "is not a string");
    return QString::fromStdString(*v->string());
}

std::optional<QString> optionalString(const AnyCodable::Object &o, const char *key)
{
    const AnyCodable *v = present(o, key);
    if (!v)
        return std::nullopt;
    if (!v->string())
        fail(key, "is not a string");
    return QString::fromStdString(*v->string());
}

bool requiredBool(const AnyCodable::Object &o, const char *key)
{
    const AnyCodable *v = present(o, key);
    if (!v)
        fail(key, "is missing");
    if (!v->boolean())
        fail(key, "is not a boolean");
    return *v->boolean();
}

std::optional<bool> optionalBool(const AnyCodable::Object &o, const char *key)
{
    const AnyCodable *v = present(o, key);
    if (!v)
        return std::nullopt;
    if (!v->boolean())
        fail(key, "is not a boolean");
    return *v->boolean();
}

} // namespace zelm::quicklaunch::fields
