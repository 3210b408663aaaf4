/*
 * Turns the rows of one statement into message records, then adds what takes further queries.
 * Reading copies columns by position and notes ROWIDs, guids and thread origins on the side;
 * taking the page runs the three enrichments, which find their rows again through those notes, and
 * then empties it. Entry i of m_rows and of m_rowIds describe the same row, so code that adds,
 * drops or reorders rows must change both.
 */
#include "readers/messages/MessagePage.h"

#include "core/Logger.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/AppleDate.h"
#include "readers/messages/AttributedBodyParser.h"
#include "readers/messages/ReactionFolding.h"
#include "readers/messages/ReactionLookup.h"
#include "readers/sqlite/SqliteError.h"
#include "readers/sqlite/SqliteStatement.h"

#include <algorithm>
#include <map>
#include <set>

namespace zelm {

namespace {

const Logger logger("MessagePage");

// Bound IN lists stay well below SQLite's parameter limit.
constexpr std::size_t inListChunk = 500;

// The columns of selectList().
enum Column {
    // Positions, not names, tie these to the select list: a column added or moved there must be
    // added or moved here too.
    rowIdColumn,
    textColumn,
    bodyColumn,
    isFromMeColumn,
    senderColumn,
    dateColumn,
    hasAttachmentsColumn,
    isReadColumn,
    guidColumn,
    threadOriginatorColumn,
    chatIdColumn,
    chatIdentifierColumn,
};

std::optional<std::string> nameOf(ContactResolver *resolver, const std::optional<std::string> &handle)
{
    if (!handle || !resolver)
        return std::nullopt;
    return resolver->resolve(*handle);
}

} // namespace

MessagePage::MessagePage(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver)
    : m_db(db), m_schema(schema), m_resolver(resolver)
{
}

std::string MessagePage::selectList(const MessagesSchema &schema)
{
    // A column the schema lacks is selected as NULL instead of being dropped, so later positions
    // do not shift: without attributedBody, position 2 is NULL and is_from_me is still at 3.
    return std::string("SELECT\n    m.ROWID,\n    m.text,\n    ") +
           (schema.hasAttributedBody ? "m.attributedBody" : "NULL") +
           ",\n    m.is_from_me,\n    h.id as sender_id,\n    m.date,\n    m.cache_has_attachments,\n    m.is_read,\n"
           "    " +
           (schema.hasGuid ? "m.guid" : "NULL") + " as guid,\n    " +
           (schema.hasThreadOriginatorGUID ? "m.thread_originator_guid" : "NULL") +
           " as thread_originator_guid,\n    c.ROWID as chat_id,\n    c.chat_identifier\n";
}

void MessagePage::readAll(SqliteStatement &stmt)
{
    while (stmt.step()) {
        const std::int64_t rowId = stmt.int64(rowIdColumn);
        if (auto guid = stmt.text(guidColumn))
            m_guidToRowId[*guid] = rowId;
        // Kept as a guid for now; addReplyTargets() later turns it into the id of a message.
        if (auto origin = stmt.text(threadOriginatorColumn))
            m_replyTo[rowId] = *origin;
        m_rowIds.push_back(rowId);

        IMessageSearchResult r;
        IMessageMessage &m = r.message;
        m.id = std::to_string(rowId);
        if (auto text = stmt.text(textColumn)) {
            // The body is decoded only when the text column gives nothing, the same order in which
            // the search function looks at the two, so a hit shows the text that matched.
            m.text = std::move(text);
        } else if (const auto body = stmt.bytes(bodyColumn); !stmt.isNull(bodyColumn) && !body.empty()) {
            m.text = AttributedBodyParser::parseAttributedBody(body);
        }
        m.isFromMe = stmt.int64(isFromMeColumn) == 1;
        // The sender is filled in for incoming messages only; on the user's own, identifier and
        // name stay unset.
        if (!m.isFromMe) {
            m.senderIdentifier = stmt.text(senderColumn);
            m.senderName = nameOf(m_resolver, m.senderIdentifier);
        }
        // A NULL date, or one that cannot be formatted, becomes an empty string and the message
        // stays in the page.
        m.date = stmt.isNull(dateColumn) ? "" : AppleDate::formatAppleDate(stmt.int64(dateColumn)).value_or("");
        m.hasAttachments = stmt.int64(hasAttachmentsColumn) == 1;
        // The user's own messages count as read whatever is_read holds.
        m.isRead = stmt.int64(isReadColumn) == 1 || m.isFromMe;
        r.conversationId = std::to_string(stmt.int64(chatIdColumn));
        r.conversationIdentifier = stmt.text(chatIdentifierColumn).value_or("");
        m_rows.push_back(std::move(r));
    }
}

void MessagePage::clear()
{
    // All four go together. A search may clear the page and read a second statement into it;
    // ROWIDs left from the first would then be paired with the wrong rows.
    m_rows.clear();
    m_rowIds.clear();
    m_guidToRowId.clear();
    m_replyTo.clear();
}

std::vector<IMessageMessage> MessagePage::takeMessages()
{
    // Must come before the rows are moved out, as the enrichments write into m_rows.
    complete();
    std::vector<IMessageMessage> out;
    out.reserve(m_rows.size());
    for (auto &r : m_rows)
        out.push_back(std::move(r.message));
    clear();
    return out;
}

std::vector<IMessageSearchResult> MessagePage::takeSearchResults()
{
    complete();
    // A moved-from vector has no promised content, so clear() follows to leave the page empty and
    // reusable.
    std::vector<IMessageSearchResult> out = std::move(m_rows);
    clear();
    return out;
}

void MessagePage::complete()
{
    // The page itself is read: a statement of the enrichment that fails
    // (a damaged table or index, one this database does not have) leaves
    // its part out rather than failing the call.
    const auto enrich = [](const char *part, void (MessagePage::*add)(), MessagePage &page) {
        // Each part has its own try, so a failure in one does not stop the next. Exceptions other
        // than SqliteError still reach the caller.
        try {
            (page.*add)();
        } catch (const SqliteError &e) {
            logger.warning(
                QStringLiteral("Messages %1 left out: %2").arg(QLatin1String(part), QString::fromUtf8(e.what())));
        }
    };
    enrich("attachments", &MessagePage::addAttachments, *this);
    enrich("reactions", &MessagePage::addReactions, *this);
    enrich("reply targets", &MessagePage::addReplyTargets, *this);
}

void MessagePage::addAttachments()
{
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].message.hasAttachments)
            ids.push_back(m_rowIds[i]);
    }
    // Results are gathered here and handed to the rows only after the last chunk, so a query that
    // fails midway leaves no message with part of its attachments.
    std::map<std::int64_t, std::vector<IMessageAttachmentMeta>> found;
    for (std::size_t from = 0; from < ids.size(); from += inListChunk) {
        // The last chunk takes what remains: 1200 ids run as 500, 500 and 200.
        const std::size_t n = std::min(inListChunk, ids.size() - from);
        SqliteStatement stmt(m_db,
                             "SELECT maj.message_id, a.ROWID, a.transfer_name, a.mime_type, a.total_bytes, a.uti\n"
                             "FROM message_attachment_join maj\n"
                             "JOIN attachment a ON maj.attachment_id = a.ROWID\n"
                             "WHERE maj.message_id IN (" +
                                 sqlPlaceholders(n) + ")");
        // SQLite numbers parameters from 1, while k counts from 0 within the chunk.
        for (std::size_t k = 0; k < n; ++k)
            stmt.bindInt64(static_cast<int>(k + 1), ids[from + k]);
        while (stmt.step()) {
            IMessageAttachmentMeta a;
            a.attachmentId = std::to_string(stmt.int64(1));
            a.fileName = stmt.text(2);
            a.mimeType = stmt.text(3);
            a.totalBytes = stmt.isNull(4) ? 0 : stmt.int64(4);
            a.uti = stmt.text(5);
            found[stmt.int64(0)].push_back(std::move(a));
        }
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].message.hasAttachments)
            continue;
        // Copied, not moved: a message that belongs to two conversations can fill two rows with
        // the same ROWID, and both need the list.
        if (auto it = found.find(m_rowIds[i]); it != found.end())
            m_rows[i].message.attachments = it->second;
    }
}

void MessagePage::addReactions()
{
    // Reactions are matched to messages by guid, so a page without guids, as when the schema has
    // no such column, has nothing to look up.
    if (m_guidToRowId.empty())
        return;
    auto reactions = ReactionFolding::fold(ReactionLookup(m_db, m_schema).rowsFor(m_guidToRowId), m_guidToRowId);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        auto it = reactions.find(m_rowIds[i]);
        if (it == reactions.end())
            continue;
        // Names are added after folding, so only reactions that are still current are resolved.
        for (auto &r : it->second)
            r.senderName = nameOf(m_resolver, r.senderIdentifier);
        m_rows[i].message.reactions = it->second;
    }
}

void MessagePage::addReplyTargets()
{
    // Thread origins can be present while the guid column is not, and the query below needs that
    // column.
    if (m_replyTo.empty() || !m_schema.hasGuid)
        return;
    std::vector<std::string> guids;
    std::set<std::string> seen;
    for (const auto &[rowId, guid] : m_replyTo) {
        // Several replies often share one origin; each guid is bound once.
        if (seen.insert(guid).second)
            guids.push_back(guid);
    }
    std::unordered_map<std::string, std::int64_t> targets;
    for (std::size_t from = 0; from < guids.size(); from += inListChunk) {
        const std::size_t n = std::min(inListChunk, guids.size() - from);
        // Searches the whole message table, since the message replied to may be older than this
        // page or in none of its rows.
        SqliteStatement stmt(m_db, "SELECT guid, ROWID FROM message WHERE guid IN (" + sqlPlaceholders(n) + ")");
        for (std::size_t k = 0; k < n; ++k)
            stmt.bindText(static_cast<int>(k + 1), guids[from + k]);
        while (stmt.step()) {
            if (auto guid = stmt.text(0))
                targets[*guid] = stmt.int64(1);
        }
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const auto reply = m_replyTo.find(m_rowIds[i]);
        if (reply == m_replyTo.end())
            continue;
        // When the origin is not in the table, replyToId stays unset and the message is still
        // returned.
        if (auto it = targets.find(reply->second); it != targets.end())
            m_rows[i].message.replyToId = std::to_string(it->second);
    }
}

} // namespace zelm
