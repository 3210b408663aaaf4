#pragma once

#include "readers/JsonFields.h"

#include <cstdint>
#include <optional>
#include <string>

// The parameter records of the four Messages tools, decoded strictly from
// the agent's input object (keys not listed are ignored).
namespace zelm::IMessageTools {

struct ListConversationsParams {
    std::optional<std::int64_t> limit;            // "limit"
    std::optional<std::string> type;              // "type"
    std::optional<bool> unreadOnly;               // "unread_only"
    std::optional<std::string> contactIdentifier; // "contact_identifier"

    static ListConversationsParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

struct GetMessagesParams {
    std::string conversationId;         // "conversation_id", required
    std::optional<std::int64_t> limit;  // "limit"
    std::optional<std::string> before;  // "before"
    std::optional<std::string> since;   // "since"
    std::optional<bool> unreadOnly;     // "unread_only"
    std::optional<bool> hasAttachments; // "has_attachments"

    static GetMessagesParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

struct SearchMessagesParams {
    std::string query;                         // "query", required
    std::optional<std::int64_t> limit;         // "limit"
    std::optional<std::string> conversationId; // "conversation_id"
    std::optional<std::string> before;         // "before"
    std::optional<std::string> since;          // "since"

    static SearchMessagesParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

struct GetAttachmentsParams {
    std::string messageId; // "message_id", required

    static GetAttachmentsParams fromJsonValue(const AnyCodable &value, coding::Path &path);
    AnyCodable toJsonValue() const;
};

// Decodes a record from the tool's parameter bytes; throws
// coding::DecodingError.
template <class T>
T decodeParams(std::string_view bytes)
{
    coding::Path path;
    return T::fromJsonValue(jsonfields::parse(bytes), path);
}

} // namespace zelm::IMessageTools
