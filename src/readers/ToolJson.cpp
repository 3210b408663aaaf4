/*
 * Parses raw bytes into an AnyCodable, rejecting an empty buffer with its own message before the
 * parser runs.
 */
#include "readers/ToolJson.h"

namespace zelm::toolJson {

AnyCodable parse(std::string_view bytes)
{
    if (bytes.empty())
        coding::throwDecoding(coding::DecodingError::Kind::DataCorrupted, {},
                              "The given data was not valid JSON: the input is empty.");
    return AnyCodable::fromJson(bytes);
}

} // namespace zelm::toolJson
