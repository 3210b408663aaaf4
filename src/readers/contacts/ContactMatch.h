#pragma once

#include "readers/JsonFields.h"

#include <optional>
#include <string>

namespace zelm {

// The answer for one looked-up phone number or e-mail address.
struct ContactMatch {
    std::string identifier;          // exactly as the caller passed it
    std::optional<std::string> name; // none when nobody matched or the name is empty

    AnyCodable toJsonValue() const;
    static ContactMatch fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const ContactMatch &) const = default;
};

} // namespace zelm
