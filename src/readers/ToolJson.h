#pragma once

#include "core/json/AnyCodable.h"
#include "core/json/CodingError.h"

#include <string_view>

// Reading the JSON bytes a device tool of the readers is given (and the
// answers it gives, in tests).
namespace zelm::toolJson {

// Parses the bytes as JSON; throws coding::DecodingError (dataCorrupted) for
// anything else, an empty buffer included.
AnyCodable parse(std::string_view bytes);

// Decodes a record (a generated one of src/readers/schema.json) from the
// bytes; throws coding::DecodingError.
template <class T>
T decode(std::string_view bytes)
{
    coding::Path path;
    return T::decode(parse(bytes), path);
}

} // namespace zelm::toolJson
