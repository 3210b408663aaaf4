/*
 * Raises the decoding errors that codecs share and checks that a value is an object before its
 * members are read. expectObject reports null as a missing value and other kinds as a type
 * mismatch.
 */
#include "core/json/Codec.h"

namespace zelm::coding {

void throwTypeMismatch(const Path &path, std::string_view expected, const AnyCodable &found)
{
    throwDecoding(DecodingError::Kind::TypeMismatch, path,
                  "Expected to decode " + std::string(expected) + " but found " + found.jsonTypeName() + " instead.");
}

void throwValueNotFound(const Path &path, std::string_view expected)
{
    throwDecoding(DecodingError::Kind::ValueNotFound, path,
                  "Expected " + std::string(expected) + " value but found null instead.");
}

const AnyCodable::Object &expectObject(const AnyCodable &v, Path &path, std::string_view typeName)
{
    if (const auto *o = v.object())
        return *o;
    if (v.isNull())
        throwValueNotFound(path, typeName);
    throwTypeMismatch(path, typeName, v);
}

AnyCodable::Object &expectObject(AnyCodable &v, Path &path, std::string_view typeName)
{
    // The const overload throws for a non-object, so v.object() below can't be a null pointer.
    expectObject(static_cast<const AnyCodable &>(v), path, typeName);
    return *v.object();
}

} // namespace zelm::coding
