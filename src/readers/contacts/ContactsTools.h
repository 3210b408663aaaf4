#pragma once

#include "readers/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The parameter records of the two contacts tools (keys not listed are
// ignored).
namespace zelm::ContactsTools {

struct SearchContactsParams {
    std::string query;                 // "query", required
    std::optional<std::int64_t> limit; // "limit", 20 when absent or null

    static SearchContactsParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

struct LookupContactsParams {
    std::vector<std::string> identifiers; // "identifiers", required

    static LookupContactsParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

} // namespace zelm::ContactsTools
