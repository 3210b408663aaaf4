#pragma once

#include "core/json/AnyCodable.h"

#include <optional>
#include <string>

namespace zelm::devicetools {

struct ActionResponse {
    bool success = false;
    std::optional<std::string> error;
    bool operator==(const ActionResponse &) const = default;
};

// The {"success", "error"} answer of the service's backend calls: success
// only for the boolean true; a string "error" is the reason; anything but an
// object is (false, "Invalid response format").
inline ActionResponse parseActionResponse(const AnyCodable &value)
{
    const AnyCodable::Object *obj = value.object();
    if (!obj)
        return {false, std::string("Invalid response format")};
    ActionResponse r;
    if (const AnyCodable *success = value.find("success"))
        r.success = success->boolean().value_or(false);
    if (const AnyCodable *error = value.find("error"); error && error->string())
        r.error = *error->string();
    return r;
}

} // namespace zelm::devicetools
