#pragma once

// Strict decoding and ordered encoding shared by every generated record and
// enumeration. Decoding reads an already parsed AnyCodable tree.

#include "core/json/AnyCodable.h"
#include "core/json/JsonWriter.h"

#include <array>
#include <concepts>
#include <type_traits>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::coding {

// Specialised by the generated code for each string enumeration.
template <class E>
struct EnumTraits;

template <class E>
concept StringEnum = requires {
    EnumTraits<E>::name;
    EnumTraits<E>::rawValues;
};

template <StringEnum E>
constexpr std::string_view rawValue(E value)
{
    return EnumTraits<E>::rawValues[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match; empty for anything else.
template <StringEnum E>
constexpr std::optional<E> fromRawValue(std::string_view raw)
{
    const auto &values = EnumTraits<E>::rawValues;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] == raw)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// Decoding reads either a borrowed tree (`const AnyCodable &`, values are
// copied out) or an owned one (`AnyCodable &&`, strings and dynamic values
// are moved out). The overload a caller picks says which; record decoders
// are written once over the source type `A`: `const AnyCodable &` borrows,
// plain `AnyCodable` owns.
template <class A>
concept DecodeSource = std::same_as<A, const AnyCodable &> || std::same_as<A, AnyCodable>;

template <class A>
inline constexpr bool ownsSource = !std::is_reference_v<A>;

// A member of the source, passed on with the source's ownership.
template <DecodeSource A>
decltype(auto) passOn(std::conditional_t<ownsSource<A>, AnyCodable, const AnyCodable> &value)
{
    if constexpr (ownsSource<A>)
        return std::move(value);
    else
        return static_cast<const AnyCodable &>(value);
}

[[noreturn]] void throwTypeMismatch(const Path &path, std::string_view expected, const AnyCodable &found);
[[noreturn]] void throwValueNotFound(const Path &path, std::string_view expected);

template <class T>
struct Codec {
    // Generated records.
    static T decode(const AnyCodable &v, Path &path) { return T::decode(v, path); }
    static T decode(AnyCodable &&v, Path &path) { return T::decode(std::move(v), path); }
    static void encode(const T &v, JsonWriter &w, Path &path) { v.encode(w, path); }
};

template <>
struct Codec<std::string> {
    static std::string decode(const AnyCodable &v, Path &path) { return *checked(v, path); }
    static std::string decode(AnyCodable &&v, Path &path)
    {
        checked(v, path);
        return std::move(*v.string());
    }
    static void encode(const std::string &v, JsonWriter &w, Path &) { w.string(v); }

private:
    static const std::string *checked(const AnyCodable &v, Path &path)
    {
        if (const std::string *s = v.string())
            return s;
        if (v.isNull())
            throwValueNotFound(path, "String");
        throwTypeMismatch(path, "String", v);
    }
};

template <>
struct Codec<double> {
    static double decode(const AnyCodable &v, Path &path)
    {
        if (auto d = v.number())
            return *d;
        if (v.isNull())
            throwValueNotFound(path, "Double");
        throwTypeMismatch(path, "Double", v);
    }
    static void encode(double v, JsonWriter &w, Path &path)
    {
        if (!w.number(v))
            throwEncoding(path, "Unable to encode a non-finite Double in JSON");
    }
};

template <>
struct Codec<bool> {
    static bool decode(const AnyCodable &v, Path &path)
    {
        if (auto b = v.boolean())
            return *b;
        if (v.isNull())
            throwValueNotFound(path, "Bool");
        throwTypeMismatch(path, "Bool", v);
    }
    static void encode(bool v, JsonWriter &w, Path &) { w.boolean(v); }
};

template <>
struct Codec<AnyCodable> {
    static AnyCodable decode(const AnyCodable &v, Path &) { return v; }
    static AnyCodable decode(AnyCodable &&v, Path &) { return std::move(v); }
    static void encode(const AnyCodable &v, JsonWriter &w, Path &path) { v.encode(w, path); }
};

template <>
struct Codec<AnyCodable::Object> {
    static AnyCodable::Object decode(const AnyCodable &v, Path &path) { return *checked(v, path); }
    static AnyCodable::Object decode(AnyCodable &&v, Path &path)
    {
        checked(v, path);
        return std::move(*v.object());
    }
    static void encode(const AnyCodable::Object &v, JsonWriter &w, Path &path)
    {
        w.beginObject();
        for (const auto &[k, e] : v) {
            w.key(k);
            path.push_back({k, -1});
            e.encode(w, path);
            path.pop_back();
        }
        w.endObject();
    }

private:
    static const AnyCodable::Object *checked(const AnyCodable &v, Path &path)
    {
        if (const auto *o = v.object())
            return o;
        if (v.isNull())
            throwValueNotFound(path, "Dictionary");
        throwTypeMismatch(path, "Dictionary", v);
    }
};

template <StringEnum E>
struct Codec<E> {
    static E decode(const AnyCodable &v, Path &path)
    {
        const std::string *s = v.string();
        if (!s) {
            if (v.isNull())
                throwValueNotFound(path, EnumTraits<E>::name);
            throwTypeMismatch(path, "String", v);
        }
        if (auto e = fromRawValue<E>(*s))
            return *e;
        throwDecoding(DecodingError::Kind::DataCorrupted, path,
                      "Cannot initialize " + std::string(EnumTraits<E>::name) + " from invalid String value " + *s);
    }
    static void encode(E v, JsonWriter &w, Path &) { w.string(rawValue(v)); }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> decode(const AnyCodable &v, Path &path) { return decodeFrom<const AnyCodable &>(v, path); }
    static std::vector<T> decode(AnyCodable &&v, Path &path) { return decodeFrom<AnyCodable>(v, path); }
    static void encode(const std::vector<T> &v, JsonWriter &w, Path &path)
    {
        w.beginArray();
        path.push_back({});
        for (std::size_t i = 0; i < v.size(); ++i) {
            path.back().index = static_cast<std::int64_t>(i);
            Codec<T>::encode(v[i], w, path);
        }
        path.pop_back();
        w.endArray();
    }

private:
    template <DecodeSource A>
    static std::vector<T> decodeFrom(std::conditional_t<ownsSource<A>, AnyCodable, const AnyCodable> &v, Path &path)
    {
        auto *arr = v.array();
        if (!arr) {
            if (v.isNull())
                throwValueNotFound(path, "Array");
            throwTypeMismatch(path, "Array", v);
        }
        std::vector<T> out;
        out.reserve(arr->size());
        path.push_back({});
        for (std::size_t i = 0; i < arr->size(); ++i) {
            path.back().index = static_cast<std::int64_t>(i);
            out.push_back(Codec<T>::decode(passOn<A>((*arr)[i]), path));
        }
        path.pop_back();
        return out;
    }
};

// Record member access, in the generated decoders' field order. With an
// owned source the object is mutable, so members can be moved out.
template <DecodeSource A>
using SourceValue = std::conditional_t<ownsSource<A>, AnyCodable, const AnyCodable>;
template <DecodeSource A>
using SourceObject = std::conditional_t<ownsSource<A>, AnyCodable::Object, const AnyCodable::Object>;

const AnyCodable::Object &expectObject(const AnyCodable &v, Path &path, std::string_view typeName);
AnyCodable::Object &expectObject(AnyCodable &v, Path &path, std::string_view typeName);

// A required member: absent is keyNotFound, null is valueNotFound (except for
// AnyCodable fields, where null is a value).
template <class T, DecodeSource A = const AnyCodable &>
T decodeRequired(SourceObject<A> &obj, std::string_view key, Path &path)
{
    path.push_back({key, -1});
    auto it = obj.find(key);
    if (it == obj.end())
        throwDecoding(DecodingError::Kind::KeyNotFound, path, "No value associated with key \"" + std::string(key) + "\"");
    if constexpr (!std::is_same_v<T, AnyCodable>) {
        if (it->second.isNull())
            throwDecoding(DecodingError::Kind::ValueNotFound, path, "Expected a value for key \"" + std::string(key) + "\" but found null");
    }
    T out = Codec<T>::decode(passOn<A>(it->second), path);
    path.pop_back();
    return out;
}

// An optional member: absent and null both give no value; anything else must
// decode.
template <class T, DecodeSource A = const AnyCodable &>
std::optional<T> decodeOptional(SourceObject<A> &obj, std::string_view key, Path &path)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->second.isNull())
        return std::nullopt;
    path.push_back({key, -1});
    std::optional<T> out(Codec<T>::decode(passOn<A>(it->second), path));
    path.pop_back();
    return out;
}

template <class T>
void encodeMember(JsonWriter &w, std::string_view key, const T &value, Path &path)
{
    w.key(key);
    path.push_back({key, -1});
    Codec<T>::encode(value, w, path);
    path.pop_back();
}

template <class T>
void encodeMember(JsonWriter &w, std::string_view key, const std::optional<T> &value, Path &path)
{
    if (value)
        encodeMember(w, key, *value, path);
}

// Whole-value entry points.

// Decodes JSON text as T. A null answer where T is not optional is
// valueNotFound.
template <class T>
T decodeJson(std::string_view json)
{
    Path path;
    return Codec<T>::decode(AnyCodable::fromJson(json), path);
}

template <class T>
T decodeValue(const AnyCodable &value)
{
    Path path;
    return Codec<T>::decode(value, path);
}

// The same from a value the caller gives up: its strings are moved out.
template <class T>
T decodeValue(AnyCodable &&value)
{
    Path path;
    return Codec<T>::decode(std::move(value), path);
}

// Optional results: null is "no value".
template <class T>
std::optional<T> decodeOptionalValue(const AnyCodable &value)
{
    if (value.isNull())
        return std::nullopt;
    return decodeValue<T>(value);
}

template <class T>
std::optional<T> decodeOptionalValue(AnyCodable &&value)
{
    if (value.isNull())
        return std::nullopt;
    return decodeValue<T>(std::move(value));
}

template <class T>
std::string encodeJson(const T &value)
{
    JsonWriter w;
    Path path;
    Codec<T>::encode(value, w, path);
    return w.take();
}

// The client's argument encoding: the compact JSON text of a value.
template <class T>
std::string encodeArgument(const T &value)
{
    return encodeJson(value);
}

} // namespace zelm::coding
