#pragma once

#include "readers/messages/ConversationType.h"
#include "readers/messages/IMessageConversation.h"
#include "readers/messages/MessagesSchema.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct sqlite3;

namespace zelm {

class ContactResolver;
class ConversationIdentifier;

// The conversations, newest first (by their latest message; chats without
// messages last). Throws SqliteError.
class ConversationListing {
public:
    ConversationListing(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver);

    // `person`: only the chats with that identifier or participant.
    std::vector<IMessageConversation> list(int limit, ConversationType type, bool unreadOnly,
                                           const ConversationIdentifier *person);

private:
    // At most `maxLength` characters, else the first `maxLength` and "…".
    static std::string truncatePreview(std::string_view text, qsizetype maxLength);

    struct ChatOrder {
        std::int64_t chatId = 0;
        std::optional<std::int64_t> latestDate;
    };
    std::optional<std::vector<ChatOrder>> newestByWalk(const std::unordered_set<std::int64_t> &eligible, int limit);
    std::vector<ChatOrder> newestByLookup(const std::string &where, const ConversationIdentifier *person, int limit);

    sqlite3 *m_db;
    const MessagesSchema &m_schema;
    ContactResolver *m_resolver;
};

} // namespace zelm
