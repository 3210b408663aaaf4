#pragma once

#include "readers/JsonFields.h"

#include <optional>
#include <string>

namespace zelm {

// One current reaction to a message.
struct IMessageReaction {
    std::string type; // "love", "like", "dislike", "laugh", "emphasize", "question"
    std::optional<std::string> senderIdentifier;
    std::optional<std::string> senderName;
    bool isFromMe = false;

    AnyCodable toJsonValue() const;
    static IMessageReaction fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageReaction &) const = default;
};

} // namespace zelm
