#pragma once

#include "readers/messages/IMessageAttachmentMeta.h"
#include "readers/messages/IMessageReaction.h"
#include "readers/JsonFields.h"

#include <optional>
#include <string>
#include <vector>

namespace zelm {

// One message of a conversation.
struct IMessageMessage {
    std::string id; // the message ROWID in decimal
    std::optional<std::string> text;
    bool isFromMe = false;
    std::optional<std::string> senderIdentifier;
    std::optional<std::string> senderName;
    std::string date; // ISO 8601; "" when the database holds no time
    bool hasAttachments = false;
    bool isRead = false;
    std::optional<std::vector<IMessageAttachmentMeta>> attachments;
    std::optional<std::vector<IMessageReaction>> reactions;
    std::optional<std::string> replyToId;

    AnyCodable toJsonValue() const;
    static IMessageMessage fromJsonValue(const AnyCodable &value, coding::Path &path);
    bool operator==(const IMessageMessage &) const = default;
};

} // namespace zelm
