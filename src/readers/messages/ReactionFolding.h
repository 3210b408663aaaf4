#pragma once

#include "readers/messages/IMessageReaction.h"
#include "readers/messages/ReactionRow.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelm {

// Turns the reaction rows of a page into the reactions in force. Pure.
struct ReactionFolding {
    // The guid of the message a reaction points at: after the last "/"
    // ("p:0/GUID"), else after "bp:"; a bare guid is not a reaction target.
    static std::optional<std::string_view> target(std::string_view associated);

    // "love" for 2000 ... "question" for 2005; none for other codes.
    static std::optional<std::string> name(int code);

    // The reactions in force on each message of `guidToRowId`, by its ROWID.
    // Rows are replayed in ROWID order, one state per sender (the user, a
    // handle, or an unknown sender): a code 2000...2999 adds that reaction,
    // 3000 and above remove the one 1000 below. Codes without a name are
    // left out, and so are messages left without reactions. Senders come in
    // order of their first row, each one's reactions in code order; names
    // are not filled in.
    static std::map<std::int64_t, std::vector<IMessageReaction>>
    fold(std::vector<ReactionRow> rows, const std::unordered_map<std::string, std::int64_t> &guidToRowId);
};

} // namespace zelm
