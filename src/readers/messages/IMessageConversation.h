#pragma once

#include "readers/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zelm {

// One conversation (chat) of the Messages database.
struct IMessageConversation {
    std::string conversationId; // chat ROWID in decimal
    std::optional<std::string> displayName;
    std::string phoneOrEmail; // chat_identifier: phone, e-mail or group id
    std::optional<std::string> contactName;
    bool isGroup = false;
    std::int64_t participantCount = 1;
    std::optional<std::string> lastMessagePreview;
    std::optional<std::string> lastMessageDate;
    std::int64_t unreadCount = 0;

    AnyCodable toJsonValue() const;
    static IMessageConversation fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageConversation &) const = default;
};

} // namespace zelm
