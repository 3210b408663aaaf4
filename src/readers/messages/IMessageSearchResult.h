#pragma once

#include "readers/messages/IMessageMessage.h"

#include <string>

namespace zelm {

// One search hit with the conversation that holds it.
struct IMessageSearchResult {
    IMessageMessage message;
    std::string conversationId;         // as "conversation_id" of a conversation
    std::string conversationIdentifier; // as "phone_or_email"

    AnyCodable toJsonValue() const;
    static IMessageSearchResult fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageSearchResult &) const = default;
};

} // namespace zelm
