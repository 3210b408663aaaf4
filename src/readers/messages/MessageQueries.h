#pragma once

#include "readers/messages/IMessageAttachmentContent.h"
#include "readers/messages/IMessageMessage.h"
#include "readers/messages/IMessageSearchResult.h"
#include "readers/messages/MessagesSchema.h"

#include <cstdint>
#include <optional>
#include <vector>

struct sqlite3;

namespace zelm {

class AttachmentLocator;
class ContactResolver;

// The messages of one conversation, and the search. Dates are Messages
// dates (nanoseconds since 2001); bounds are exclusive. Throws SqliteError.
class MessageQueries {
public:
    // A search across every conversation looks at this many of the newest
    // messages first.
    static constexpr int recentWindow = 10000;

    struct Filter {
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> since;
    };

    MessageQueries(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver);

    // Newest first, without the rows that only carry a reaction.
    std::vector<IMessageMessage> messagesOf(std::int64_t chat, int limit, Filter filter, bool unreadOnly,
                                            std::optional<bool> hasAttachments);
    // The newest messages whose shown text contains `query` (see
    // MessageTextMatch), in `chat` or in every conversation.
    std::vector<IMessageSearchResult> search(const std::string &query, int limit, std::optional<std::int64_t> chat,
                                             Filter filter);

    // The attachments of one message, each with its file when `locator`
    // hands it over.
    std::vector<IMessageAttachmentContent> attachmentsOf(std::int64_t message, const AttachmentLocator &locator);

private:
    std::optional<std::int64_t> recentWindowStart();

    sqlite3 *m_db;
    const MessagesSchema &m_schema;
    ContactResolver *m_resolver;
};

} // namespace zelm
