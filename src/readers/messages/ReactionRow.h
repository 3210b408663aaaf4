#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelm {

// One row of the message table that adds or removes a reaction.
struct ReactionRow {
    std::int64_t rowId = 0;
    std::string associated; // associated_message_guid: "p:N/<guid>" or "bp:<guid>"
    int type = 0;           // associated_message_type
    bool isFromMe = false;
    std::optional<std::string> senderId; // the sender's handle

    bool operator==(const ReactionRow &) const = default;
};

} // namespace zelm
