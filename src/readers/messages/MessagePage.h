#pragma once

#include "readers/messages/IMessageMessage.h"
#include "readers/messages/IMessageSearchResult.h"
#include "readers/messages/MessagesSchema.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace zelm {

class ContactResolver;
class SqliteStatement;

// The messages one query answers: read from rows of the one select list all
// message queries share, then completed with their attachments, current
// reactions and reply targets. Throws SqliteError.
class MessagePage {
public:
    // `resolver` may be null (no names).
    MessagePage(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver);

    // The select list. The query must join message m, handle h (LEFT JOIN on
    // m.handle_id), chat_message_join cmj and chat c.
    static std::string selectList(const MessagesSchema &schema);

    // Appends every row of `stmt`.
    void readAll(SqliteStatement &stmt);
    void clear();
    std::size_t size() const { return m_rows.size(); }

    // The completed page; either empties it.
    std::vector<IMessageMessage> takeMessages();
    std::vector<IMessageSearchResult> takeSearchResults();

private:
    void complete();
    void addAttachments();
    void addReactions();
    void addReplyTargets();

    sqlite3 *m_db;
    const MessagesSchema &m_schema;
    ContactResolver *m_resolver;
    std::vector<IMessageSearchResult> m_rows;
    std::vector<std::int64_t> m_rowIds; // parallel to m_rows
    std::unordered_map<std::string, std::int64_t> m_guidToRowId;
    std::unordered_map<std::int64_t, std::string> m_replyTo; // ROWID -> thread originator guid
};

} // namespace zelm
