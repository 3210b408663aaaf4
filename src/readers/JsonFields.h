#pragma once

#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Strict JSON member access for the readers' records and tool parameters:
// a count must be an integral JSON number, a flag a JSON boolean, a text a
// JSON string. Optional members may be absent or null; required ones must be
// present and non-null. Failures throw coding::DecodingError with the path.
namespace zelm::jsonfields {

using Object = AnyCodable::Object;
using coding::Path;

const Object &object(const AnyCodable &value, Path &path, std::string_view typeName = "Dictionary");
// Parses the bytes as JSON; throws dataCorrupted for anything else (an
// empty buffer included).
AnyCodable parse(std::string_view bytes);

std::string requiredString(const Object &obj, std::string_view key, Path &path);
std::optional<std::string> optionalString(const Object &obj, std::string_view key, Path &path);
std::int64_t requiredInteger(const Object &obj, std::string_view key, Path &path);
std::optional<std::int64_t> optionalInteger(const Object &obj, std::string_view key, Path &path);
bool requiredBool(const Object &obj, std::string_view key, Path &path);
std::optional<bool> optionalBool(const Object &obj, std::string_view key, Path &path);
std::vector<std::string> requiredStringArray(const Object &obj, std::string_view key, Path &path);
// A required member of any kind (nested record, array): throws when absent
// or null.
const AnyCodable &requiredValue(const Object &obj, std::string_view key, Path &path);
// An optional member: null pointer when absent or null.
const AnyCodable *optionalValue(const Object &obj, std::string_view key);

// Generic conversions used by the result envelope.
inline AnyCodable toJsonValue(const std::string &text) { return AnyCodable(text); }
inline AnyCodable toJsonValue(std::int64_t value) { return AnyCodable(value); }
inline AnyCodable toJsonValue(bool value) { return AnyCodable(value); }

template <class T>
requires requires(const T &t) { t.toJsonValue(); }
AnyCodable toJsonValue(const T &value) { return value.toJsonValue(); }

template <class T>
AnyCodable toJsonValue(const std::vector<T> &values)
{
    AnyCodable::Array out;
    out.reserve(values.size());
    for (const auto &v : values)
        out.push_back(toJsonValue(v));
    return AnyCodable(std::move(out));
}

template <class T>
struct Decoder {
    static T decode(const AnyCodable &value, Path &path) { return T::fromJsonValue(value, path); }
};

template <>
struct Decoder<std::string> {
    static std::string decode(const AnyCodable &value, Path &path);
};

template <class T>
struct Decoder<std::vector<T>> {
    static std::vector<T> decode(const AnyCodable &value, Path &path)
    {
        const AnyCodable::Array *arr = value.array();
        if (!arr) {
            if (value.isNull())
                coding::throwDecoding(coding::DecodingError::Kind::ValueNotFound, path,
                                      "Expected Array value but found null instead.");
            coding::throwDecoding(coding::DecodingError::Kind::TypeMismatch, path,
                                  std::string("Expected to decode Array but found ") + value.jsonTypeName() +
                                      " instead.");
        }
        std::vector<T> out;
        out.reserve(arr->size());
        path.push_back({});
        for (std::size_t i = 0; i < arr->size(); ++i) {
            path.back().index = static_cast<std::int64_t>(i);
            out.push_back(Decoder<T>::decode((*arr)[i], path));
        }
        path.pop_back();
        return out;
    }
};

template <class T>
T requiredRecord(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable &v = requiredValue(obj, key, path);
    path.push_back({key, -1});
    T out = Decoder<T>::decode(v, path);
    path.pop_back();
    return out;
}

template <class T>
std::optional<T> optionalRecord(const Object &obj, std::string_view key, Path &path)
{
    const AnyCodable *v = optionalValue(obj, key);
    if (!v)
        return std::nullopt;
    path.push_back({key, -1});
    std::optional<T> out(Decoder<T>::decode(*v, path));
    path.pop_back();
    return out;
}

// Sets `key` only when the optional holds a value: absent optionals are left
// out of the object, never written as null.
template <class T>
void setOptional(Object &obj, const char *key, const std::optional<T> &value)
{
    if (value)
        obj.insert_or_assign(key, toJsonValue(*value));
}

} // namespace zelm::jsonfields
