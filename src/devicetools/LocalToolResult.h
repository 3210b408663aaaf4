#pragma once

#include "core/json/AnyCodable.h"

#include <optional>
#include <string>
#include <utility>

namespace zelm::devicetools {

// What every tool run on this machine answers, and what the result
// submission carries: success, an optional data object and an optional error
// text. Error codes live only inside the readers' envelopes.
struct LocalToolResult {
    bool success = false;
    std::optional<AnyCodable::Object> data;
    std::optional<std::string> error;

    static LocalToolResult ok(AnyCodable::Object data) { return {true, std::move(data), std::nullopt}; }
    static LocalToolResult failure(std::string error) { return {false, std::nullopt, std::move(error)}; }

    bool operator==(const LocalToolResult &) const = default;
};

} // namespace zelm::devicetools
