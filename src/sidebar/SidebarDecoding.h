#pragma once

#include "core/json/AnyCodable.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <string_view>

namespace zelm::sidebar {

// A backend value that is not the record the sidebar expects.
class SidebarDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Field readers over one JSON object: a required field that is absent, null
// or of another type throws; an optional one is none when absent or null and
// throws when of another type.
namespace decoding {
const AnyCodable::Object &object(const AnyCodable &value, std::string_view what);
const AnyCodable::Array &array(const AnyCodable &value, std::string_view what);
QString requiredString(const AnyCodable::Object &object, std::string_view key);
std::optional<QString> optionalString(const AnyCodable::Object &object, std::string_view key);
bool requiredBool(const AnyCodable::Object &object, std::string_view key);
std::optional<bool> optionalBool(const AnyCodable::Object &object, std::string_view key);
double requiredNumber(const AnyCodable::Object &object, std::string_view key);
// The field when present and not null.
const AnyCodable *present(const AnyCodable::Object &object, std::string_view key);
} // namespace decoding

} // namespace zelm::sidebar
