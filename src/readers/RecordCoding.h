#pragma once

// What the generated records of schema.json decode with beyond the shared
// record coding: counts (JSON integers) and required members whose errors
// read as full sentences, as the device tools' answers carry them.

#include "core/json/Codec.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelm::coding {

// A count: an integral JSON number. A number with a fraction (or one beyond
// 64 bits) is dataCorrupted rather than a type mismatch.
template <>
struct Codec<std::int64_t> {
    static std::int64_t decode(const AnyCodable &v, Path &path)
    {
        if (auto i = v.integer())
            return *i;
        if (v.doubleValue())
            throwDecoding(DecodingError::Kind::DataCorrupted, path,
                          "Parsed JSON number does not fit in Int: a count must be a whole number.");
        if (v.isNull())
            throwValueNotFound(path, "Int");
        throwTypeMismatch(path, "Int", v);
    }
    static void encode(std::int64_t v, JsonWriter &w, Path &) { w.integer(v); }
};

} // namespace zelm::coding

namespace zelm::readerCoding {

using coding::decodeOptional;

// A required member: absent is keyNotFound, null is valueNotFound, both
// worded as sentences.
template <class T, coding::DecodeSource A = const AnyCodable &>
T decodeRequired(coding::SourceObject<A> &obj, std::string_view key, coding::Path &path)
{
    path.push_back({key, -1});
    auto it = obj.find(key);
    if (it == obj.end())
        coding::throwDecoding(coding::DecodingError::Kind::KeyNotFound, path,
                              "No value associated with key \"" + std::string(key) + "\".");
    if (it->second.isNull())
        coding::throwDecoding(coding::DecodingError::Kind::ValueNotFound, path,
                              "Expected a value for key \"" + std::string(key) + "\" but found null instead.");
    T out = coding::Codec<T>::decode(coding::passOn<A>(it->second), path);
    path.pop_back();
    return out;
}

} // namespace zelm::readerCoding
