#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string>

namespace zelm::quicklaunch {

// Thrown when a record does not decode: a required key missing or null, or a
// key of the wrong JSON type.
struct RecordDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace fields {

const AnyCodable::Object &object(const AnyCodable &value, const char *record);
QString requiredString(const AnyCodable::Object &o, const char *key);
std::optional<QString> optionalString(const AnyCodable::Object &o, const char *key);
bool requiredBool(const AnyCodable::Object &o, const char *key);
std::optional<bool> optionalBool(const AnyCodable::Object &o, const char *key);

} // namespace fields
} // namespace zelm::quicklaunch
