#pragma once

#include <string>
#include <string_view>

namespace zelm {

// Group or one-to-one, decided once for the listing's "isGroup", its
// "direct" and "group" filters and the choice among a person's chats.
// Messages stores style 43 for a group and 45 for a one-to-one chat; a chat
// of any other style is a group when it has more than one participant.
struct ChatKind {
    static constexpr int groupStyle = 43;
    static constexpr int oneToOneStyle = 45;

    // An SQL expression over the chat table aliased `chat`: 1 for a group,
    // 0 otherwise (never NULL).
    static std::string isGroupSql(std::string_view chat);
};

} // namespace zelm
