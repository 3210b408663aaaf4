#pragma once

#include <optional>
#include <string_view>

namespace zelm {

// The conversation filter of "list_imessage_conversations".
enum class ConversationType { all, direct, group };

// "all", "direct", "group".
std::string_view rawValue(ConversationType type);
// Exactly one of the three raw texts (letter case counts); none otherwise.
std::optional<ConversationType> conversationTypeFromRawValue(std::string_view raw);

} // namespace zelm
