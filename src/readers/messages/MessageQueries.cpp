#include "readers/messages/MessageQueries.h"

#include "readers/messages/AttachmentLocator.h"
#include "readers/messages/MessagePage.h"
#include "readers/messages/MessageTextMatch.h"
#include "readers/sqlite/SqliteStatement.h"

#include <QString>

#include <algorithm>
#include <string_view>

namespace zelm {

namespace {

// Rows that only carry a reaction are not messages of their own.
constexpr const char *excludeReactionRows =
    " AND (m.associated_message_type IS NULL OR m.associated_message_type = 0 OR m.associated_message_type < 2000 OR "
    "m.associated_message_type > 3006)";

// The image types the device tools can upload, in any letter case.
bool isSupportedImage(const std::string &mimeType)
{
    constexpr std::string_view supported[] = {"image/png",  "image/jpeg", "image/gif",
                                              "image/webp", "image/heic", "image/heif"};
    const std::string lower = QString::fromStdString(mimeType).toLower().toStdString();
    return std::find(std::begin(supported), std::end(supported), lower) != std::end(supported);
}

constexpr const char *senderAndChatJoins =
    "JOIN chat c ON cmj.chat_id = c.ROWID\nLEFT JOIN handle h ON m.handle_id = h.ROWID\n";

} // namespace

MessageQueries::MessageQueries(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver)
    : m_db(db), m_schema(schema), m_resolver(resolver)
{
}

std::vector<IMessageMessage> MessageQueries::messagesOf(std::int64_t chat, int limit, Filter filter, bool unreadOnly,
                                                        std::optional<bool> hasAttachments)
{
    // The conversation's messages are walked newest first. Where the join
    // table keeps each message's date (the Messages app keeps it equal to
    // message.date), its (chat, date) index gives that order directly, so a
    // page costs the same in a conversation of any length.
    const bool byJoinDate = m_schema.hasJoinMessageDate;
    std::string sql = MessagePage::selectList(m_schema) +
                      "FROM chat_message_join cmj\nCROSS JOIN message m ON m.ROWID = cmj.message_id\n" +
                      senderAndChatJoins + "WHERE cmj.chat_id = ?";
    if (m_schema.hasAssociatedMessageType)
        sql += excludeReactionRows;
    if (filter.before)
        sql += byJoinDate ? " AND cmj.message_date < ? AND m.date < ?" : " AND m.date < ?";
    if (filter.since)
        sql += byJoinDate ? " AND cmj.message_date > ? AND m.date > ?" : " AND m.date > ?";
    if (unreadOnly)
        sql += " AND m.is_read = 0 AND m.is_from_me = 0";
    if (hasAttachments)
        sql += " AND m.cache_has_attachments = ?";
    sql += byJoinDate ? " ORDER BY cmj.message_date DESC, m.date DESC LIMIT ?" : " ORDER BY m.date DESC LIMIT ?";

    SqliteStatement stmt(m_db, sql);
    int index = 1;
    stmt.bindInt64(index++, chat);
    for (const auto &bound : {filter.before, filter.since}) {
        if (!bound)
            continue;
        stmt.bindInt64(index++, *bound);
        if (byJoinDate)
            stmt.bindInt64(index++, *bound);
    }
    if (hasAttachments)
        stmt.bindInt(index++, *hasAttachments ? 1 : 0);
    stmt.bindInt(index, limit);

    MessagePage page(m_db, m_schema, m_resolver);
    page.readAll(stmt);
    return page.takeMessages();
}

// The date from which on the newest `recentWindow` messages lie, read from
// the date index; none without one, or when the table is smaller.
std::optional<std::int64_t> MessageQueries::recentWindowStart()
{
    if (!m_schema.hasDateIndex)
        return std::nullopt;
    SqliteStatement stmt(m_db, "SELECT date FROM message WHERE date IS NOT NULL ORDER BY date DESC LIMIT 1 OFFSET ?");
    stmt.bindInt(1, recentWindow - 1);
    if (!stmt.step())
        return std::nullopt;
    return stmt.int64(0);
}

std::vector<IMessageSearchResult> MessageQueries::search(const std::string &query, int limit,
                                                         std::optional<std::int64_t> chat, Filter filter)
{
    std::string condition = std::string(MessageTextMatch::sqlFunction) + "(m.text, " +
                             (m_schema.hasAttributedBody ? "m.attributedBody" : "NULL") + ", ?)";
    if (m_schema.hasAssociatedMessageType)
        condition += excludeReactionRows;
    if (chat)
        condition += " AND cmj.chat_id = ?";
    if (filter.before)
        condition += " AND m.date < ?";
    if (filter.since)
        condition += " AND m.date > ?";
    const auto bindCondition = [&](SqliteStatement &stmt, int index = 1) {
        stmt.bindText(index++, query);
        if (chat)
            stmt.bindInt64(index++, *chat);
        if (filter.before)
            stmt.bindInt64(index++, *filter.before);
        if (filter.since)
            stmt.bindInt64(index++, *filter.since);
        return index;
    };
    const std::string selectList = MessagePage::selectList(m_schema);
    MessagePage page(m_db, m_schema, m_resolver);

    // Within one conversation, its messages are the outer loop.
    if (chat) {
        SqliteStatement stmt(m_db, selectList +
                                       "FROM chat_message_join cmj\nCROSS JOIN message m ON m.ROWID = cmj.message_id\n" +
                                       senderAndChatJoins + "WHERE " + condition + " ORDER BY m.date DESC LIMIT ?");
        stmt.bindInt(bindCondition(stmt), limit);
        page.readAll(stmt);
        return page.takeSearchResults();
    }

    // Across all of them the newest matching messages are picked first and
    // only those are joined to their conversations: from the newest
    // messages alone when enough of them match (a common word), else by one
    // sequential pass over the message table (row look-ups in date order
    // over the whole table would touch it at random).
    std::vector<std::int64_t> candidates;
    const auto candidateCount = static_cast<std::size_t>(limit) * 2;
    if (const auto windowStart = recentWindowStart()) {
        SqliteStatement recent(m_db, "SELECT m.ROWID FROM message m\nWHERE m.date >= ? AND " + condition +
                                         " ORDER BY m.date DESC LIMIT ?");
        recent.bindInt64(1, *windowStart);
        recent.bindInt(bindCondition(recent, 2), static_cast<int>(candidateCount));
        while (recent.step())
            candidates.push_back(recent.int64(0));
        if (candidates.size() < candidateCount)
            candidates.clear();
    }
    if (candidates.empty()) {
        SqliteStatement pick(m_db, "SELECT m.ROWID FROM message m NOT INDEXED\nWHERE " + condition +
                                       " ORDER BY m.date DESC LIMIT ?");
        pick.bindInt(bindCondition(pick), static_cast<int>(candidateCount));
        while (pick.step())
            candidates.push_back(pick.int64(0));
    }
    if (candidates.empty())
        return {};
    {
        SqliteStatement picked(m_db, selectList +
                                         "FROM message m\nCROSS JOIN chat_message_join cmj ON m.ROWID = cmj.message_id\n" +
                                         senderAndChatJoins + "WHERE m.ROWID IN (" +
                                         sqlPlaceholders(candidates.size()) + ") ORDER BY m.date DESC LIMIT ?");
        int index = 1;
        for (std::int64_t id : candidates)
            picked.bindInt64(index++, id);
        picked.bindInt(index, limit);
        page.readAll(picked);
    }

    // Messages without a conversation fall out in the join; when that left
    // the page short while more matches may lie beyond the candidates, the
    // whole search runs as one statement instead.
    if (candidates.size() == candidateCount && page.size() < static_cast<std::size_t>(limit)) {
        SqliteStatement whole(m_db, selectList +
                                        "FROM message m NOT INDEXED\nCROSS JOIN chat_message_join cmj ON m.ROWID = "
                                        "cmj.message_id\n" +
                                        senderAndChatJoins + "WHERE " + condition + " ORDER BY m.date DESC LIMIT ?");
        whole.bindInt(bindCondition(whole), limit);
        page.clear();
        page.readAll(whole);
    }
    return page.takeSearchResults();
}

std::vector<IMessageAttachmentContent> MessageQueries::attachmentsOf(std::int64_t message,
                                                                    const AttachmentLocator &locator)
{
    SqliteStatement stmt(m_db, "SELECT a.ROWID, a.filename, a.transfer_name, a.mime_type, a.total_bytes\n"
                               "FROM message_attachment_join maj\n"
                               "JOIN attachment a ON maj.attachment_id = a.ROWID\n"
                               "WHERE maj.message_id = ?");
    stmt.bindInt64(1, message);

    std::vector<IMessageAttachmentContent> out;
    while (stmt.step()) {
        IMessageAttachmentContent a;
        a.attachmentId = std::to_string(stmt.int64(0));
        a.fileName = stmt.text(2);
        a.mimeType = stmt.text(3);
        a.totalBytes = stmt.isNull(4) ? 0 : stmt.int64(4);
        a.isImage = a.mimeType && isSupportedImage(*a.mimeType);
        locator.locate(stmt.text(1), a);
        out.push_back(std::move(a));
    }
    return out;
}

} // namespace zelm
