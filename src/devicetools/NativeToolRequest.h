#pragma once

#include "core/json/AnyCodable.h"

#include <optional>
#include <string>
#include <vector>

namespace zelm::devicetools {

// One tool request the agent queued for this device, as the pending-requests
// query delivers it.
struct NativeToolRequest {
    std::string _id;
    std::string sessionId;
    std::string toolUseEventId;
    std::string toolName;
    AnyCodable::Object input;
    std::optional<std::string> deviceId;
    double createdAt = 0;

    const std::string &id() const { return _id; }

    // Throws coding::DecodingError for a missing required key or a value of
    // the wrong kind.
    static NativeToolRequest fromJsonValue(const AnyCodable &value);
    // The whole delivered list; one bad element fails it.
    static std::vector<NativeToolRequest> listFromJsonValue(const AnyCodable &value);
    AnyCodable toJsonValue() const;

    bool operator==(const NativeToolRequest &) const = default;
};

} // namespace zelm::devicetools
