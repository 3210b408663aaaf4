/*
 * Builds the page of conversations in two stages: first which chats are on it and in what order,
 * then the details of just those chats. The filters become one WHERE text over the alias `c`, used
 * both to collect the eligible chats and by the look-up. With many eligible chats the order comes
 * from a walk over the newest messages, which may give up; the look-up then settles it. The detail
 * rows arrive in no promised order and are put back into the page's order at the end.
 */
#include "readers/messages/ConversationListing.h"

#include "readers/GraphemeText.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/AppleDate.h"
#include "readers/messages/AttributedBodyParser.h"
#include "readers/messages/ChatKind.h"
#include "readers/messages/ConversationIdentifier.h"
#include "readers/sqlite/SqliteStatement.h"

#include <algorithm>
#include <unordered_map>

namespace zelm {

namespace {

// Unread messages are found through an index on is_read and then mapped to
// their chats: the cost follows the number of unread messages.
constexpr const char *unreadChats = "SELECT cmj2.chat_id FROM message m2\n"
                                    "CROSS JOIN chat_message_join cmj2 ON cmj2.message_id = m2.ROWID\n"
                                    "WHERE m2.is_read = 0 AND m2.is_from_me = 0";

// Answers the next free index, which is `index` itself without a person, so the caller can bind
// its own values after the filter's.
int bindPerson(SqliteStatement &stmt, const ConversationIdentifier *person, int index = 1)
{
    return person ? person->bindTo(stmt, index) : index;
}

} // namespace

// The schema is held by reference and the other two as plain pointers, so all must outlive this
// object. `resolver` may be null; contact names are then not looked up.
ConversationListing::ConversationListing(sqlite3 *db, const MessagesSchema &schema, ContactResolver *resolver)
    : m_db(db), m_schema(schema), m_resolver(resolver)
{
}

std::string ConversationListing::truncatePreview(std::string_view text, qsizetype maxLength)
{
    // The ellipsis comes on top of the limit: with a limit of 100, a text of 100 characters stays
    // as it is, and one of 101 becomes its first 100 plus the ellipsis.
    if (GraphemeText::count(text) <= maxLength)
        return std::string(text);
    return GraphemeText::left(text, maxLength) + "\u2026";
}

std::vector<IMessageConversation> ConversationListing::list(int limit, ConversationType type, bool unreadOnly,
                                                            const ConversationIdentifier *person)
{
    std::vector<std::string> conditions;
    // Only this condition carries placeholders. One added with values of its own would need
    // binding in both queries that use `where`.
    if (person)
        conditions.push_back(person->chatCondition("c"));
    // The expression comes wrapped in parentheses, so NOT covers the whole of it and not just its
    // first comparison.
    if (type == ConversationType::direct)
        conditions.push_back("NOT " + ChatKind::isGroupSql("c"));
    else if (type == ConversationType::group)
        conditions.push_back(ChatKind::isGroupSql("c"));
    if (unreadOnly)
        conditions.push_back(std::string("c.ROWID IN (") + unreadChats + ")");
    std::string where;
    for (std::size_t i = 0; i < conditions.size(); ++i)
        where += (i ? " AND " : "WHERE ") + conditions[i];

    // The same answer as one grouped pass over every message, at a cost that
    // follows the page: first which chats and in what order, then their
    // details.
    std::unordered_set<std::int64_t> eligible;
    {
        SqliteStatement stmt(m_db, "SELECT c.ROWID FROM chat c " + where);
        bindPerson(stmt, person);
        while (stmt.step())
            eligible.insert(stmt.int64(0));
    }
    // A few chats are looked up one by one; many are found by the walk.
    std::optional<std::vector<ChatOrder>> order;
    if (eligible.size() > 256)
        order = newestByWalk(eligible, limit);
    if (!order)
        order = newestByLookup(where, person, limit);
    // Nothing matched, or the limit was 0; the detail query is then not needed.
    if (order->empty())
        return {};

    // The unread counts are materialized so that they are worked out once rather than per chat; a
    // chat without unread messages has no row there and gets 0. The preview comes from the message
    // with the highest ROWID in the chat. Without an attributedBody column a NULL takes its place,
    // which keeps the column numbers read below the same.
    const std::string sql =
        "WITH unread AS MATERIALIZED (\n"
        "    SELECT chat_id, COUNT(*) as cnt FROM (" +
        std::string(unreadChats) +
        ")\n"
        "    GROUP BY chat_id\n"
        ")\n"
        "SELECT\n"
        "    c.ROWID,\n"
        "    c.chat_identifier,\n"
        "    c.display_name,\n"
        "    " +
        ChatKind::isGroupSql("c") +
        " as is_group,\n"
        "    (SELECT COUNT(*) FROM chat_handle_join WHERE chat_id = c.ROWID) as participant_count,\n"
        "    last_msg.text as last_message_text,\n"
        "    " +
        std::string(m_schema.hasAttributedBody ? "last_msg.attributedBody" : "NULL") +
        " as last_message_body,\n"
        "    COALESCE(unread.cnt, 0) as unread_count\n"
        "FROM chat c\n"
        "LEFT JOIN unread ON unread.chat_id = c.ROWID\n"
        "LEFT JOIN message last_msg ON last_msg.ROWID = (\n"
        "    SELECT cmj3.message_id FROM chat_message_join cmj3 JOIN message m3 ON m3.ROWID = cmj3.message_id\n"
        "    WHERE cmj3.chat_id = c.ROWID ORDER BY cmj3.message_id DESC LIMIT 1)\n"
        "WHERE c.ROWID IN (" +
        sqlPlaceholders(order->size()) + ")";
    SqliteStatement stmt(m_db, sql);
    int index = 1;
    for (const auto &o : *order)
        stmt.bindInt64(index++, o.chatId);

    // IN does not keep the order of its list, so the rows are collected by chat id and lined up
    // with `order` afterwards.
    std::unordered_map<std::int64_t, IMessageConversation> byChat;
    while (stmt.step()) {
        IMessageConversation c;
        const std::int64_t chatId = stmt.int64(0);
        c.conversationId = std::to_string(chatId);
        c.phoneOrEmail = stmt.text(1).value_or("");
        c.displayName = stmt.text(2);
        if (m_resolver)
            c.contactName = m_resolver->resolve(c.phoneOrEmail);
        c.isGroup = stmt.int64(3) == 1;
        // A chat with no rows in chat_handle_join still reports one participant.
        c.participantCount = std::max<std::int64_t>(stmt.int64(4), 1);
        // The text column wins whenever it is not NULL. The body is parsed only in its place, and
        // when no plausible text is found in it the preview stays unset.
        if (auto text = stmt.text(5)) {
            c.lastMessagePreview = truncatePreview(*text, 100);
        } else if (const auto body = stmt.bytes(6); !stmt.isNull(6) && !body.empty()) {
            if (auto parsed = AttributedBodyParser::parseAttributedBody(body))
                c.lastMessagePreview = truncatePreview(*parsed, 100);
        }
        c.unreadCount = stmt.int64(7);
        byChat.emplace(chatId, std::move(c));
    }
    std::vector<IMessageConversation> out;
    out.reserve(order->size());
    for (const auto &o : *order) {
        auto it = byChat.find(o.chatId);
        if (it == byChat.end())
            continue;
        // A chat without messages has no latest date, and its date field is left alone.
        if (o.latestDate)
            it->second.lastMessageDate = AppleDate::formatAppleDate(*o.latestDate);
        out.push_back(std::move(it->second));
    }
    return out;
}

// The newest chats among `eligible`, by walking the messages newest first
// (the date index) until `limit` chats have shown up: the first message seen
// of a chat is its latest. None when that would not settle the order
// cheaply (too many messages to step over, or chats left whose latest date
// is not positive, which order among the chats without messages).
std::optional<std::vector<ConversationListing::ChatOrder>>
ConversationListing::newestByWalk(const std::unordered_set<std::int64_t> &eligible, int limit)
{
    if (!m_schema.hasDateIndex)
        return std::nullopt;
    // In SQLite, CROSS JOIN fixes the join order: messages stay the outer loop, so rows can come
    // straight from the date index and the walk can stop early without sorting them all.
    SqliteStatement walk(m_db, "SELECT cmj.chat_id, m.date FROM message m\n"
                               "CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID\n"
                               "WHERE m.date > 0 ORDER BY m.date DESC");
    // With 300 eligible chats a limit of 20 asks for 20, and a limit of 500 asks for 300. In the
    // second case every eligible chat must turn up before the walk succeeds.
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(limit), eligible.size());
    constexpr int budget = 50000;
    std::vector<ChatOrder> out;
    std::unordered_set<std::int64_t> seen;
    // A step is one pair of message and chat, whether or not the chat is eligible. Running out of
    // rows or of budget drops the partial list, because the chats still to be placed would be
    // missing from it.
    for (int steps = 0; out.size() < wanted; ++steps) {
        if (steps == budget || !walk.step())
            return std::nullopt;
        const std::int64_t chat = walk.int64(0);
        if (eligible.contains(chat) && seen.insert(chat).second)
            out.push_back({chat, walk.int64(1)});
    }
    return out;
}

// The newest chats matching `where`, by one look-up of each chat's latest
// message.
std::vector<ConversationListing::ChatOrder>
ConversationListing::newestByLookup(const std::string &where, const ConversationIdentifier *person, int limit)
{
    // The date copied into the join table, where the schema has it, spares a visit to the message
    // table. Either form gives NULL for a chat without messages.
    const std::string latest =
        m_schema.hasJoinMessageDate
            ? "(SELECT cmj.message_date FROM chat_message_join cmj WHERE cmj.chat_id = c.ROWID "
              "ORDER BY cmj.message_date DESC LIMIT 1)"
            : "(SELECT MAX(m.date) FROM chat_message_join cmj JOIN message m ON cmj.message_id = m.ROWID "
              "WHERE cmj.chat_id = c.ROWID)";
    // A missing date sorts as 0, behind all positive dates.
    SqliteStatement stmt(m_db, "WITH latest AS MATERIALIZED (\n    SELECT c.ROWID as chat_id, " + latest +
                                   " as max_date\n    FROM chat c\n    " + where +
                                   "\n)\nSELECT chat_id, max_date FROM latest ORDER BY COALESCE(max_date, 0) DESC "
                                   "LIMIT ?");
    // The person's values must be bound first, as their placeholders stand before LIMIT in the
    // text. With a tail pattern they take 1 to 5 and the limit goes to 6; without a person the
    // limit is 1.
    stmt.bindInt(bindPerson(stmt, person), limit);
    std::vector<ChatOrder> out;
    // NULL is kept apart from a date of 0, so that list() can tell a chat without messages.
    while (stmt.step())
        out.push_back({stmt.int64(0), stmt.isNull(1) ? std::nullopt : std::optional(stmt.int64(1))});
    return out;
}

} // namespace zelm
