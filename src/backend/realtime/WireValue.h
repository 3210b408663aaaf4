#pragma once

// The realtime backend's value encoding. Plain JSON numbers are float64 on the
// wire; 64-bit integers travel as {"$integer": base64}, special floats (NaN,
// infinities, -0) as {"$float": base64}, bytes as {"$bytes": base64}.

#include "core/json/AnyCodable.h"

#include <stdexcept>
#include <string>

namespace zelm {
class JsonWriter;
}

namespace zelm::realtime {

// A wire value that breaks the encoding rules (bad base64, wrong length, a
// finite number inside $float).
class WireFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `value` in the wire encoding. An integer is written as a plain
// number (the backend's functions see it as a float64, as from every other
// client). Throws coding::EncodingError for what JSON cannot carry or for a
// member name starting with "$", which the backend reserves.
void writeWireValue(JsonWriter &writer, const AnyCodable &value);
std::string toWireJson(const AnyCodable &value);

// Turns a parsed wire value into a plain one: $integer gives an integer,
// $float a double, $bytes the standard base64 text of the bytes. Throws
// WireFormatError for any other member name starting with "$".
AnyCodable fromWireValue(const AnyCodable &wire);
// Parses wire JSON text. Throws coding::DecodingError for text that is not
// JSON and WireFormatError for a malformed special value.
AnyCodable parseWireJson(std::string_view json);

// Timestamps: an unsigned 64-bit integer as base64 of its 8 little-endian bytes.
std::string encodeU64(std::uint64_t value);
std::uint64_t decodeU64(std::string_view base64);

} // namespace zelm::realtime
