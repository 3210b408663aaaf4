/*
 * Reads typed members out of a parsed JSON object and throws a DecodingError with the path to the
 * faulty member. The readers first settle whether the member is there, through required or member,
 * then pass the value on for the type check. Optional readers treat an absent member and a null
 * alike, as no value. The caller's path is extended only on the way to a throw, or pushed and
 * popped around a nested decode.
 */
#include "readers/JsonFields.h"

namespace zelm::jsonfields {

using coding::DecodingError;
using coding::throwDecoding;

namespace {

[[noreturn]] void typeMismatch(const Path &path, std::string_view expected, const AnyCodable &found)
{
    throwDecoding(DecodingError::Kind::TypeMismatch, path,
                  "Expected to decode " + std::string(expected) + " but found " + found.jsonTypeName() + " instead.");
}

// The member, or null pointer when absent. Pushes the key onto the path.
const AnyCodable *member(const Object &obj, std::string_view key)
{
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->second;
}

// Keeps absent and null apart: {} gives KeyNotFound, {"q":null} gives ValueNotFound. The returned
// reference points into obj and lasts only as long as that object.
const AnyCodable &required(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable *v = member(obj, key);
    if (!v) {
        // The key is pushed only when a throw follows, so a successful read leaves the path as it
        // was.
        path.push_back({key, -1});
        throwDecoding(DecodingError::Kind::KeyNotFound, path,
                      "No value associated with key \"" + std::string(key) + "\".");
    }
    if (v->isNull()) {
        path.push_back({key, -1});
        throwDecoding(DecodingError::Kind::ValueNotFound, path,
                      "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    }
    return *v;
}

std::string asString(const AnyCodable &v, std::string_view key, Path &path)
{
    if (const std::string *s = v.string())
        return *s;
    path.push_back({key, -1});
    typeMismatch(path, "String", v);
}

std::int64_t asInteger(const AnyCodable &v, std::string_view key, Path &path)
{
    if (auto i = v.integer())
        return *i;
    path.push_back({key, -1});
    // When integer() gives nothing but doubleValue() does, the value is a number that is no whole
    // count, such as 2.5, and is reported as corrupt data. Other kinds fall through to the type
    // mismatch.
    if (v.doubleValue()) {
        throwDecoding(DecodingError::Kind::DataCorrupted, path,
                      "Parsed JSON number does not fit in Int: a count must be a whole number.");
    }
    typeMismatch(path, "Int", v);
}

bool asBool(const AnyCodable &v, std::string_view key, Path &path)
{
    if (auto b = v.boolean())
        return *b;
    path.push_back({key, -1});
    typeMismatch(path, "Bool", v);
}

} // namespace

const Object &object(const AnyCodable &value, Path &path, std::string_view typeName)
{
    if (const Object *o = value.object())
        return *o;
    // Null has its own error kind, so it is tested before the general mismatch.
    if (value.isNull())
        throwDecoding(DecodingError::Kind::ValueNotFound, path,
                      "Expected " + std::string(typeName) + " value but found null instead.");
    typeMismatch(path, typeName, value);
}

AnyCodable parse(std::string_view bytes)
{
    if (bytes.empty())
        throwDecoding(DecodingError::Kind::DataCorrupted, {}, "The given data was not valid JSON: the input is empty.");
    return AnyCodable::fromJson(bytes);
}

std::string requiredString(const Object &obj, std::string_view key, Path &path)
{
    return asString(required(obj, key, path), key, path);
}

std::optional<std::string> optionalString(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable *v = member(obj, key);
    if (!v || v->isNull())
        return std::nullopt;
    return asString(*v, key, path);
}

std::int64_t requiredInteger(const Object &obj, std::string_view key, Path &path)
{
    return asInteger(required(obj, key, path), key, path);
}

std::optional<std::int64_t> optionalInteger(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable *v = member(obj, key);
    if (!v || v->isNull())
        return std::nullopt;
    return asInteger(*v, key, path);
}

bool requiredBool(const Object &obj, std::string_view key, Path &path)
{
    return asBool(required(obj, key, path), key, path);
}

std::optional<bool> optionalBool(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable *v = member(obj, key);
    if (!v || v->isNull())
        return std::nullopt;
    return asBool(*v, key, path);
}

std::vector<std::string> requiredStringArray(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable &v = required(obj, key, path);
    // The key goes on before the elements are decoded, so a failure in the third one is reported
    // under this member at index 2. pop_back restores the caller's path on success.
    path.push_back({key, -1});
    std::vector<std::string> out = Decoder<std::vector<std::string>>::decode(v, path);
    path.pop_back();
    return out;
}

const AnyCodable &requiredValue(const Object &obj, std::string_view key, Path &path)
{
    return required(obj, key, path);
}

const AnyCodable *optionalValue(const Object &obj, std::string_view key)
{
    const AnyCodable *v = member(obj, key);
    return v && !v->isNull() ? v : nullptr;
}

std::string Decoder<std::string>::decode(const AnyCodable &value, Path &path)
{
    if (const std::string *s = value.string())
        return *s;
    if (value.isNull())
        throwDecoding(DecodingError::Kind::ValueNotFound, path, "Expected String value but found null instead.");
    typeMismatch(path, "String", value);
}

} // namespace zelm::jsonfields
