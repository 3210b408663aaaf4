#pragma once

#include "readers/JsonFields.h"

#include <string>
#include <vector>

namespace zelm {

// One person found by name.
struct ContactEntry {
    std::string name;                // display name; may be empty
    std::vector<std::string> phones; // as entered, in stored order
    std::vector<std::string> emails;

    AnyCodable toJsonValue() const;
    static ContactEntry fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const ContactEntry &) const = default;
};

} // namespace zelm
