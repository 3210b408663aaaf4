/*
 * Answers queries on the Messages SQLite file: it lists conversations, reads and searches
 * messages, and locates attachment files. The ...Sync methods get their connection from
 * openDatabase, which keeps it open together with the detected schema, and build SQL to suit the
 * columns and indexes found. Messages are read into a list and a Page side by side; enrich then
 * uses the Page to add attachments, reactions and reply targets. The connection and schema are
 * shared without a lock here, so calls must come one at a time, as IMessageService arranges with
 * its one-thread queue.
 */
#include "readers/MessagesDatabase.h"

#include "core/Logger.h"
#include "readers/AppleDate.h"
#include "readers/AttributedBodyParser.h"
#include "readers/ContactResolver.h"
#include "readers/GraphemeText.h"
#include "readers/SqliteStatement.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <type_traits>
#include <unordered_set>

namespace zelm {

namespace {

const Logger logger("MessagesDatabase");

// Drops rows of types 2000 to 3006, which fetchReactions reads instead. NULL needs its own test,
// as a comparison with NULL is not true in SQL. The leading AND means this must follow another
// condition.
constexpr const char *excludeReactionRows =
    " AND (m.associated_message_type IS NULL OR m.associated_message_type = 0 OR m.associated_message_type < 2000 OR "
    "m.associated_message_type > 3006)";

// Bound IN lists stay well below SQLite's parameter limit.
constexpr std::size_t inListChunk = 500;

// placeholders(3) gives "?,?,?". The caller must then bind exactly n values.
std::string placeholders(std::size_t n)
{
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += '?';
    }
    return out;
}

// Codes without a name here, such as 2006, give no value, and fetchReactions leaves them out of
// its result.
std::optional<std::string> reactionName(int code)
{
    switch (code) {
    case 2000: return "love";
    case 2001: return "like";
    case 2002: return "dislike";
    case 2003: return "laugh";
    case 2004: return "emphasize";
    case 2005: return "question";
    default: return std::nullopt;
    }
}

// The guid of the message a reaction points at: after the last "/" ("p:0/
// GUID"), else after "bp:"; a bare guid is not a reaction target.
std::optional<std::string_view> reactionTarget(std::string_view associated)
{
    if (const auto slash = associated.rfind('/'); slash != std::string_view::npos)
        return associated.substr(slash + 1);
    if (associated.starts_with("bp:"))
        return associated.substr(3);
    return std::nullopt;
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

// The codes openDatabase reports as a permission problem. They are primary codes, so an extended
// code must be cut to its low byte first. With others, such as SQLITE_BUSY, the connection is
// kept.
bool isNoAccessError(int code)
{
    return code == SQLITE_NOTADB || code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_PERM ||
           code == SQLITE_AUTH || code == SQLITE_CORRUPT;
}

} // namespace

// Where readMessage finds the two columns whose position depends on the query: 8 and 9 for a
// conversation page, 10 and 11 for a search, which selects the chat's id and identifier before
// them.
struct MessagesDatabase::MessageColumns {
    int guid;
    int threadOriginator;
};

// Per-page working data shared by the enrichment steps.
struct MessagesDatabase::Page {
    std::vector<std::int64_t> rowIds; // parallel to the page's messages
    // Reactions name their message by guid, while results are filed by ROWID.
    std::unordered_map<std::string, std::int64_t> guidToRowId;
    std::unordered_map<std::int64_t, std::string> replyMap; // ROWID -> thread originator guid
};

// Members are initialised in declaration order, so the class must declare m_home before
// m_databasePath, which is built from it. The resolver may be null; names then stay unset. No file
// is opened until openDatabase is first called.
MessagesDatabase::MessagesDatabase(QString homeDirectory, ContactResolver *resolver)
    : m_home(std::move(homeDirectory)), m_databasePath((m_home + QLatin1String(databaseSubpath)).toStdString()),
      m_resolver(resolver)
{
}

MessagesDatabase::~MessagesDatabase() = default;

// --- helpers -----------------------------------------------------------------

int MessagesDatabase::clampLimit(std::int64_t limit, std::int64_t max)
{
    // Zero and negative limits become 1. The clamp runs in 64 bits, so a limit such as 5000000000
    // is brought down to max before the cast to int could cut it.
    return static_cast<int>(std::clamp<std::int64_t>(limit, 1, max));
}

// Strips spaces, hyphens and parentheses, so "(555) 010-0199" becomes "5550100199"; a plus sign
// and dots stay. An e-mail address with a hyphen loses it too, which is why the look-ups also try
// the raw identifier.
std::string MessagesDatabase::normalizeIdentifier(std::string_view identifier)
{
    std::string out;
    out.reserve(identifier.size());
    for (char c : identifier) {
        if (c != ' ' && c != '-' && c != '(' && c != ')')
            out.push_back(c);
    }
    return out;
}

// Makes text literal inside a LIKE pattern: "50%_a" becomes "50\%\_a". The backslash is escaped as
// well because it is the escape character itself. The statement must name it with ESCAPE for this
// to work.
std::string MessagesDatabase::escapeLike(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Accepts an optional sign followed by decimal digits and nothing else: "+42" gives 42, while "",
// "-" and "42x" give no value. The number is read as unsigned, so a second sign is refused and the
// range can be tested before converting.
std::optional<std::int64_t> MessagesDatabase::parseRowId(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > maxPositive)
        return std::nullopt;
    // The negative range reaches one further than the positive: 9223372036854775808 is allowed
    // only with a minus sign. It is returned as the minimum directly, because its magnitude does
    // not fit in int64_t and so could not be negated there.
    if (negative && magnitude > maxPositive + 1)
        return std::nullopt;
    if (negative)
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Lengths are in grapheme clusters. The ellipsis comes on top of maxLength: with a limit of 100, a
// text of 101 characters becomes 100 plus the ellipsis, and one of 100 stays as it is.
std::string MessagesDatabase::truncatePreview(std::string_view text, qsizetype maxLength)
{
    if (GraphemeText::count(text) <= maxLength)
        return std::string(text);
    return GraphemeText::left(text, maxLength) + "\u2026";
}

std::optional<std::string> MessagesDatabase::resolveName(const std::optional<std::string> &handle)
{
    if (!handle || !m_resolver)
        return std::nullopt;
    return m_resolver->resolve(*handle);
}

// --- connection and schema ---------------------------------------------------

sqlite3 *MessagesDatabase::openDatabase(std::string &failure)
{
    // An open connection is reused without a new probe or schema check until invalidateConnection
    // closes it.
    if (m_db.isOpen())
        return m_db.handle();

    // Tested first so that a missing file gets its own message; the later failures share the
    // permission text.
    if (!QFileInfo::exists(QString::fromStdString(m_databasePath))) {
        failure = std::string("Cannot access Messages database: ~") + databaseSubpath + " does not exist.";
        return nullptr;
    }
    std::string error;
    SqliteConnection connection = SqliteConnection::openReadOnly(m_databasePath, &error);
    if (!connection.isOpen()) {
        logger.warning(QStringLiteral("Opening the Messages database failed: %1").arg(QString::fromStdString(error)));
        failure = permissionDeniedMessage;
        return nullptr;
    }
    {
        // SQLite opens lazily: a file it cannot read, or one that is not a
        // database, only fails at the first statement.
        SqliteStatement probe(connection.handle(), "SELECT 1 FROM sqlite_master LIMIT 1");
        // A failed prepare already carries the code. After a good one, a step without a row is an
        // error only if it did not end in SQLITE_DONE, so an empty sqlite_master passes. The mask
        // reduces an extended code to the primary one that isNoAccessError compares.
        int code = probe.prepareErrorCode();
        if (probe.ok() && !probe.step() && probe.lastStepResult() != SQLITE_DONE)
            code = probe.lastStepResult() & 0xFF;
        if (isNoAccessError(code)) {
            logger.warning(QStringLiteral("The Messages database cannot be read: %1")
                               .arg(QString::fromUtf8(sqlite3_errstr(code))));
            failure = permissionDeniedMessage;
            return nullptr;
        }
    }
    // Stored only after the probe has passed, so a failed attempt leaves m_db closed and the next
    // call starts afresh. The probe's scope has ended by now, so it no longer uses the connection
    // being moved.
    m_db = std::move(connection);
    if (!m_schema.detected)
        detectSchema(m_db.handle());
    return m_db.handle();
}

void MessagesDatabase::invalidateConnection()
{
    // Detection must run again after reopening, since the file may have other columns or indexes
    // by then.
    m_db.close();
    m_schema.detected = false;
}

std::vector<std::string> MessagesDatabase::tableColumns(sqlite3 *db, std::string_view table)
{
    std::vector<std::string> out;
    SqliteStatement stmt(db, "PRAGMA table_info(" + std::string(table) + ")");
    if (!stmt.ok())
        return out;
    while (stmt.step()) {
        if (auto name = stmt.text(1))
            out.push_back(QString::fromStdString(*name).toLower().toStdString());
    }
    return out;
}

// Records which columns and indexes exist, because a single unknown column would keep a whole
// statement from being prepared. The queries select NULL in place of a missing column, which keeps
// the column positions unchanged.
void MessagesDatabase::detectSchema(sqlite3 *db)
{
    m_schema.detected = true;
    const auto columns = tableColumns(db, "message");
    const auto has = [&](const auto &cols, std::string_view name) {
        return std::find(cols.begin(), cols.end(), name) != cols.end();
    };
    m_schema.hasAttributedBody = has(columns, "attributedbody");
    m_schema.hasAssociatedMessageType = has(columns, "associated_message_type");
    m_schema.hasThreadOriginatorGUID = has(columns, "thread_originator_guid");
    m_schema.hasGuid = has(columns, "guid");
    m_schema.hasAssociatedMessageGuid = has(columns, "associated_message_guid");
    m_schema.hasJoinMessageDate = has(tableColumns(db, "chat_message_join"), "message_date");
    // Only an index whose first column (seqno 0) is the wanted one can seek or sort by that column
    // alone. If the query cannot be prepared the answer is false, and the methods that need no
    // index are used.
    const auto leadsAnIndex = [db](const char *column) {
        SqliteStatement index(db, "SELECT 1 FROM pragma_index_list('message') il, pragma_index_info(il.name) ii\n"
                                  "WHERE ii.seqno = 0 AND ii.name = ? LIMIT 1");
        if (!index.ok())
            return false;
        index.bindText(1, column);
        return index.step();
    };
    m_schema.hasAssociationIndex = leadsAnIndex("associated_message_guid");
    m_schema.hasDateIndex = leadsAnIndex("date");
}

// --- conversation identifiers ------------------------------------------------

namespace {

// The first integer of a one-column query whose text parameters are `values`.
std::optional<std::int64_t> firstRowId(sqlite3 *db, const char *sql, std::initializer_list<std::string> values)
{
    // A failed prepare and a query without rows both give no value, so the caller just moves on to
    // its next look-up.
    SqliteStatement stmt(db, sql);
    if (!stmt.ok())
        return std::nullopt;
    int index = 1;
    for (const auto &value : values)
        stmt.bindText(index++, value);
    if (stmt.step())
        return stmt.int64(0);
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> MessagesDatabase::resolveChatRowId(sqlite3 *db, const std::string &identifier)
{
    // Tries three look-ups from the strictest to the loosest and stops at the first hit: the
    // chat's own identifier, a participant's exact handle ignoring ASCII case, then the end of a
    // phone number. When several chats match, the highest ROWID wins.
    const std::string normalized = normalizeIdentifier(identifier);
    if (auto id = firstRowId(db,
                             "SELECT c.ROWID FROM chat c\n"
                             "WHERE c.chat_identifier = ? OR c.chat_identifier = ?\n"
                             "ORDER BY c.ROWID DESC LIMIT 1",
                             {identifier, normalized}))
        return id;
    if (auto id = firstRowId(db,
                             "SELECT chj.chat_id FROM chat_handle_join chj\n"
                             "JOIN handle h ON chj.handle_id = h.ROWID\n"
                             "WHERE h.id COLLATE NOCASE = ? OR h.id COLLATE NOCASE = ?\n"
                             "ORDER BY chj.chat_id DESC LIMIT 1",
                             {identifier, normalized}))
        return id;
    // Comparing the last ten characters makes a country code irrelevant: "+15550100199" and
    // "5550100199" both search for "%5550100199". Shorter input is not tried, as a short ending
    // could match unrelated handles.
    if (GraphemeText::count(normalized) >= 10 && ContactResolver::isPhoneLike(normalized)) {
        return firstRowId(db,
                          "SELECT chj.chat_id FROM chat_handle_join chj\n"
                          "JOIN handle h ON chj.handle_id = h.ROWID\n"
                          "WHERE h.id LIKE ? ESCAPE '\\'\n"
                          "ORDER BY chj.chat_id DESC LIMIT 1",
                          {"%" + escapeLike(GraphemeText::right(normalized, 10))});
    }
    return std::nullopt;
}

// A decimal conversation id is used as given ("+42" is chat 42); anything
// else is looked up. `resolved` is false when nothing was found.
std::optional<std::string> MessagesDatabase::chatParameter(sqlite3 *db, const std::string &conversationId,
                                                           bool &resolved)
{
    resolved = true;
    // The given text is returned, not the parsed number, and is later bound as text; SQLite
    // converts it when comparing with an integer column. Whether the chat exists is not checked,
    // so an unknown number leads to a page without rows.
    if (parseRowId(conversationId))
        return conversationId;
    if (auto rowId = resolveChatRowId(db, conversationId))
        return decimal(*rowId);
    resolved = false;
    return std::nullopt;
}

// --- listing -----------------------------------------------------------------

// The newest chats among `eligible`, by walking the messages newest first
// (the date index) until `limit` chats have shown up: the first message seen
// of a chat is its latest. None when that would not settle the order
// cheaply (too many messages to step over, or chats left whose latest date
// is not positive, which order among the chats without messages).
std::optional<std::vector<MessagesDatabase::ChatOrder>>
MessagesDatabase::newestChatsByWalk(sqlite3 *db, const std::unordered_set<std::int64_t> &eligible, int limit)
{
    // Without an index led by date, SQLite would have to sort the messages before giving the first
    // row, and stopping early would save little.
    if (!m_schema.hasDateIndex)
        return std::nullopt;
    // CROSS JOIN makes SQLite keep message as the outer loop, so rows can follow the date index.
    SqliteStatement walk(db, "SELECT cmj.chat_id, m.date FROM message m\n"
                             "CROSS JOIN chat_message_join cmj ON cmj.message_id = m.ROWID\n"
                             "WHERE m.date > 0 ORDER BY m.date DESC");
    if (!walk.ok())
        return std::nullopt;
    // With 300 eligible chats and a limit of 20 the target is 20. The minimum matters when fewer
    // chats than the limit are eligible, as the walk could then never reach the limit.
    const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(limit), eligible.size());
    constexpr int budget = 50000;
    std::vector<ChatOrder> out;
    std::unordered_set<std::int64_t> seen;
    for (int steps = 0; out.size() < wanted; ++steps) {
        // The budget counts joined rows, not chats. Running out of budget or rows discards the
        // chats found so far, since a partial list would pass for a complete one;
        // listConversationsSync then uses the look-up.
        if (steps == budget || !walk.step())
            return std::nullopt;
        const std::int64_t chat = walk.int64(0);
        // A chat outside the filter still uses up a step. insert gives false for a chat already
        // listed, which keeps its first and therefore latest date.
        if (eligible.contains(chat) && seen.insert(chat).second)
            out.push_back({chat, walk.int64(1)});
    }
    return out;
}

// The newest chats matching `where`, by one look-up of each chat's latest
// message.
std::optional<std::vector<MessagesDatabase::ChatOrder>>
MessagesDatabase::newestChatsByLookup(sqlite3 *db, const std::string &where, const std::vector<std::string> &binds,
                                      int limit, std::string &error)
{
    // With message_date in the join table, that table alone gives a chat's latest date; otherwise
    // message has to be joined for the maximum. A chat without messages gets NULL either way.
    const std::string latest =
        m_schema.hasJoinMessageDate
            ? "(SELECT cmj.message_date FROM chat_message_join cmj WHERE cmj.chat_id = c.ROWID "
              "ORDER BY cmj.message_date DESC LIMIT 1)"
            : "(SELECT MAX(m.date) FROM chat_message_join cmj JOIN message m ON cmj.message_id = m.ROWID "
              "WHERE cmj.chat_id = c.ROWID)";
    // NULL counts as 0 when sorting, so chats without messages come after those with a positive
    // date, yet max_date itself is still returned as NULL.
    SqliteStatement stmt(db,
                         "WITH latest AS MATERIALIZED (\n    SELECT c.ROWID as chat_id, " + latest +
                             " as max_date\n    FROM chat c\n    " + where +
                             "\n)\nSELECT chat_id, max_date FROM latest ORDER BY COALESCE(max_date, 0) DESC LIMIT ?");
    if (!stmt.ok()) {
        error = stmt.prepareError();
        return std::nullopt;
    }
    int index = 1;
    // Parameters follow the SQL text: first those inside where, then the limit, for which index is
    // left at the right place.
    for (const auto &b : binds)
        stmt.bindText(index++, b);
    stmt.bindInt(index, limit);
    std::vector<ChatOrder> out;
    // NULL becomes no value, so listConversationsSync leaves lastMessageDate unset instead of
    // formatting a zero.
    while (stmt.step())
        out.push_back({stmt.int64(0), stmt.isNull(1) ? std::nullopt : std::optional(stmt.int64(1))});
    return out;
}

IMessageResult<std::vector<IMessageConversation>>
MessagesDatabase::listConversationsSync(std::int64_t limit, ConversationType type, bool unreadOnly,
                                        const std::optional<std::string> &contactIdentifier)
{
    using Result = IMessageResult<std::vector<IMessageConversation>>;
    std::string failure;
    sqlite3 *db = openDatabase(failure);
    if (!db)
        return Result::failure(failure, "PERMISSION_DENIED");
    if (m_resolver)
        m_resolver->loadIfNeeded();

    // Unread messages are found through an index on is_read and then mapped
    // to their chats: the cost follows the number of unread messages.
    constexpr const char *unreadChats = "SELECT cmj2.chat_id FROM message m2\n"
                                        "CROSS JOIN chat_message_join cmj2 ON cmj2.message_id = m2.ROWID\n"
                                        "WHERE m2.is_read = 0 AND m2.is_from_me = 0";
    std::vector<std::string> conditions;
    std::vector<std::string> binds;
    // A contact matches through the chat's identifier or through a participant's handle. The
    // second way also finds group chats, whose own identifier need not be that of a member.
    if (contactIdentifier) {
        const std::string &raw = *contactIdentifier;
        const std::string norm = normalizeIdentifier(raw);
        std::string handles = "h.id COLLATE NOCASE = ? OR h.id COLLATE NOCASE = ?";
        // The order matters: the first pair fills the chat_identifier tests and the second the
        // handle tests. The LIKE pattern added below comes last, as its placeholder does in the
        // SQL.
        binds = {raw, norm, raw, norm};
        // Phone numbers only: the last ten characters of an e-mail address
        // ("xample.com") would match a whole domain.
        if (GraphemeText::count(norm) >= 10 && ContactResolver::isPhoneLike(norm)) {
            handles += " OR h.id LIKE ? ESCAPE '\\'";
            binds.push_back("%" + escapeLike(GraphemeText::right(norm, 10)));
        }
        conditions.push_back("(c.chat_identifier COLLATE NOCASE = ? OR c.chat_identifier COLLATE NOCASE = ? OR "
                             "c.ROWID IN (SELECT chj.chat_id FROM chat_handle_join chj JOIN handle h ON "
                             "chj.handle_id = h.ROWID WHERE " +
                             handles + "))");
    }
    // Styles 43 and 45 count as groups. A chat whose style is NULL passes neither test, because
    // comparing with NULL is not true, so it appears only when no type condition is added.
    if (type == ConversationType::direct)
        conditions.push_back("(c.style != 43 AND c.style != 45)");
    else if (type == ConversationType::group)
        conditions.push_back("(c.style = 43 OR c.style = 45)");
    if (unreadOnly)
        conditions.push_back(std::string("c.ROWID IN (") + unreadChats + ")");
    std::string where;
    // Only the contact condition has placeholders, so binds fits where however the conditions
    // combine. A new condition with parameters must add its values in the same order.
    for (std::size_t i = 0; i < conditions.size(); ++i)
        where += (i ? " AND " : "WHERE ") + conditions[i];
    const int cap = clampLimit(limit, maxConversations);

    // The same answer as one grouped pass over every message, at a cost that
    // follows the page: first which chats and in what order, then their
    // details.
    std::unordered_set<std::int64_t> eligible;
    {
        // The number of chats found here picks the method below, and the walk tests its rows
        // against this set.
        SqliteStatement stmt(db, "SELECT c.ROWID FROM chat c " + where);
        if (!stmt.ok())
            return Result::failure("Database query failed: " + stmt.prepareError(), "QUERY_ERROR");
        int index = 1;
        for (const auto &b : binds)
            stmt.bindText(index++, b);
        while (stmt.step())
            eligible.insert(stmt.int64(0));
    }
    // A few chats are looked up one by one; many are found by the walk.
    std::optional<std::vector<ChatOrder>> order;
    // The walk may also decline, which leaves order without a value, so the look-up takes over in
    // both cases.
    if (eligible.size() > 256)
        order = newestChatsByWalk(db, eligible, cap);
    if (!order) {
        std::string error;
        order = newestChatsByLookup(db, where, binds, cap, error);
        if (!order)
            return Result::failure("Database query failed: " + error, "QUERY_ERROR");
    }
    if (order->empty())
        return Result::ok({});

    const std::string ids = placeholders(order->size());
    // Fetches details for just the chosen chats, so the placeholder list is no longer than cap.
    // Unread messages are counted once for all chats and joined; COALESCE turns a chat without a
    // count into 0.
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
        "    c.style,\n"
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
        ids + ")";
    SqliteStatement stmt(db, sql);
    if (!stmt.ok())
        return Result::failure("Database query failed: " + stmt.prepareError(), "QUERY_ERROR");
    int index = 1;
    for (const auto &o : *order)
        stmt.bindInt64(index++, o.chatId);

    // IN does not keep the order of its list, so rows are parked by chat id and put back into the
    // order found above.
    std::unordered_map<std::int64_t, IMessageConversation> byChat;
    while (stmt.step()) {
        IMessageConversation c;
        const std::int64_t chatId = stmt.int64(0);
        c.conversationId = decimal(chatId);
        c.phoneOrEmail = stmt.text(1).value_or("");
        c.displayName = stmt.text(2);
        c.contactName = resolveName(c.phoneOrEmail);
        const std::int64_t style = stmt.int64(3);
        const std::int64_t participants = stmt.int64(4);
        // More than one participant makes a group whatever the style. The count is at least 1,
        // even for a chat without handle rows.
        c.isGroup = style == 43 || style == 45 || participants > 1;
        c.participantCount = participants > 1 ? participants : 1;
        // Stored text wins; the attributed body is parsed only when text has no value. If neither
        // gives a text the preview stays unset.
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
        // A chat without a detail row, for example one deleted between the two queries, is left
        // out.
        auto it = byChat.find(o.chatId);
        if (it == byChat.end())
            continue;
        if (o.latestDate)
            it->second.lastMessageDate = AppleDate::formatAppleDate(*o.latestDate);
        out.push_back(std::move(it->second));
    }
    return Result::ok(std::move(out));
}

// --- messages ----------------------------------------------------------------

IMessageMessage MessagesDatabase::readMessage(const SqliteStatement &stmt, const MessageColumns &columns, Page &page)
{
    // Turns the current row into a message and notes its ids in page for enrich. Columns 0 to 7
    // must mean the same in each query read this way: ROWID, text, body, is_from_me, sender, date,
    // attachment flag, read flag.
    const std::int64_t rowId = stmt.int64(0);
    if (auto guid = stmt.text(columns.guid))
        page.guidToRowId[*guid] = rowId;
    if (auto origin = stmt.text(columns.threadOriginator))
        page.replyMap[rowId] = *origin;
    // Added for each row, with or without a guid. The caller must append the message for each call
    // too, so that entry i keeps belonging to message i.
    page.rowIds.push_back(rowId);

    IMessageMessage m;
    m.id = decimal(rowId);
    if (auto text = stmt.text(1)) {
        m.text = std::move(text);
    } else if (const auto body = stmt.bytes(2); !stmt.isNull(2) && !body.empty()) {
        m.text = AttributedBodyParser::parseAttributedBody(body);
    }
    m.isFromMe = stmt.int64(3) == 1;
    // Own messages leave the sender unset even when the row has a handle.
    if (!m.isFromMe) {
        m.senderIdentifier = stmt.text(4);
        m.senderName = resolveName(m.senderIdentifier);
    }
    m.date = stmt.isNull(5) ? "" : AppleDate::formatAppleDate(stmt.int64(5)).value_or("");
    m.hasAttachments = stmt.int64(6) == 1;
    // Own messages count as read whatever the column says, which agrees with the unread filters:
    // they skip is_from_me rows.
    m.isRead = stmt.int64(7) == 1 || m.isFromMe;
    return m;
}

IMessageResult<std::vector<IMessageMessage>>
MessagesDatabase::getMessagesSync(const std::string &conversationId, std::int64_t limit,
                                  const std::optional<std::string> &before, const std::optional<std::string> &since,
                                  bool unreadOnly, std::optional<bool> hasAttachments)
{
    using Result = IMessageResult<std::vector<IMessageMessage>>;
    std::string failure;
    sqlite3 *db = openDatabase(failure);
    if (!db)
        return Result::failure(failure, "PERMISSION_DENIED");
    if (m_resolver)
        m_resolver->loadIfNeeded();

    bool resolved = false;
    const auto chat = chatParameter(db, conversationId, resolved);
    // An unknown conversation gives an empty page, not an error.
    if (!resolved)
        return Result::ok({});

    // Turns both bounds into the number form of message.date. A bound without a value adds no
    // condition. The comparisons are strict, so a message exactly on before or since is left out.
    const auto beforeDate = before ? AppleDate::parseISO8601ToApple(*before) : std::nullopt;
    const auto sinceDate = since ? AppleDate::parseISO8601ToApple(*since) : std::nullopt;

    std::string sql = "SELECT\n    m.ROWID,\n    m.text,\n    ";
    sql += m_schema.hasAttributedBody ? "m.attributedBody" : "NULL";
    sql +=
        ",\n    m.is_from_me,\n    h.id as sender_id,\n    m.date,\n    m.cache_has_attachments,\n    m.is_read,\n    ";
    sql += m_schema.hasGuid ? "m.guid" : "NULL";
    sql += " as guid,\n    ";
    sql += m_schema.hasThreadOriginatorGUID ? "m.thread_originator_guid" : "NULL";
    // The conversation's messages are walked newest first. Where the join
    // table keeps each message's date (the Messages app keeps it equal to
    // message.date), its (chat, date) index gives that order directly, so a
    // page costs the same in a conversation of any length.
    const bool byJoinDate = m_schema.hasJoinMessageDate;
    sql += " as thread_originator_guid\nFROM chat_message_join cmj\nCROSS JOIN message m ON m.ROWID = cmj.message_id\n"
           "JOIN chat c ON cmj.chat_id = c.ROWID\nLEFT JOIN handle h ON m.handle_id = h.ROWID\nWHERE ";
    sql += "cmj.chat_id = ?";
    if (m_schema.hasAssociatedMessageType)
        sql += excludeReactionRows;
    // The bound goes on both date columns: on cmj.message_date it can narrow the index range, on
    // m.date it tests the message itself. That makes two placeholders, which the binding below
    // must match.
    if (beforeDate)
        sql += byJoinDate ? " AND cmj.message_date < ? AND m.date < ?" : " AND m.date < ?";
    if (sinceDate)
        sql += byJoinDate ? " AND cmj.message_date > ? AND m.date > ?" : " AND m.date > ?";
    if (unreadOnly)
        sql += " AND m.is_read = 0 AND m.is_from_me = 0";
    // Tests whether a filter was given, not its value: false is a filter too and keeps the
    // messages without attachments.
    if (hasAttachments)
        sql += " AND m.cache_has_attachments = ?";
    sql += byJoinDate ? " ORDER BY cmj.message_date DESC, m.date DESC LIMIT ?" : " ORDER BY m.date DESC LIMIT ?";

    SqliteStatement stmt(db, sql);
    if (!stmt.ok())
        return Result::failure("Database query failed: " + stmt.prepareError(), "QUERY_ERROR");
    // Binding follows the SQL text. With both dates, the join date and the attachment filter, the
    // chat is parameter 1, before is 2 and 3, since is 4 and 5, the flag is 6 and the limit 7.
    int index = 1;
    stmt.bindText(index++, *chat);
    for (const auto &bound : {beforeDate, sinceDate}) {
        if (!bound)
            continue;
        stmt.bindInt64(index++, *bound);
        if (byJoinDate)
            stmt.bindInt64(index++, *bound);
    }
    if (hasAttachments)
        stmt.bindInt(index++, *hasAttachments ? 1 : 0);
    stmt.bindInt(index, clampLimit(limit, maxMessages));

    Page page;
    std::vector<IMessageMessage> out;
    // These are positions in the SELECT above; a column added before guid shifts both.
    const MessageColumns columns{8, 9};
    while (stmt.step())
        out.push_back(readMessage(stmt, columns, page));

    // The pointers are taken only now that out is complete, since a growing vector moves its
    // elements. out must stay unchanged until enrich returns.
    std::vector<IMessageMessage *> refs;
    refs.reserve(out.size());
    for (auto &m : out)
        refs.push_back(&m);
    enrich(db, refs, page);
    return Result::ok(std::move(out));
}

// --- search ------------------------------------------------------------------

// The date from which on the newest `recentWindow` messages lie, read from
// the date index; none without one, or when the table is smaller.
std::optional<std::int64_t> MessagesDatabase::recentWindowStart(sqlite3 *db)
{
    if (!m_schema.hasDateIndex)
        return std::nullopt;
    // The offset leads to the last date inside the window: for a window of 3 and dates 9, 8, 7, 5
    // it skips two and returns 7. With fewer dates no row comes back, and the search goes on
    // without a window.
    SqliteStatement stmt(db, "SELECT date FROM message WHERE date IS NOT NULL ORDER BY date DESC LIMIT 1 OFFSET ?");
    if (!stmt.ok())
        return std::nullopt;
    stmt.bindInt(1, recentWindow - 1);
    if (!stmt.step())
        return std::nullopt;
    return stmt.int64(0);
}

IMessageResult<std::vector<IMessageSearchResult>>
MessagesDatabase::searchMessagesSync(const std::string &query, std::int64_t limit,
                                     const std::optional<std::string> &conversationId,
                                     const std::optional<std::string> &before, const std::optional<std::string> &since)
{
    using Result = IMessageResult<std::vector<IMessageSearchResult>>;
    std::string failure;
    sqlite3 *db = openDatabase(failure);
    if (!db)
        return Result::failure(failure, "PERMISSION_DENIED");
    if (m_resolver)
        m_resolver->loadIfNeeded();

    // A conversation that resolves to nothing does not narrow the search.
    std::optional<std::string> chat;
    if (conversationId) {
        bool resolved = false;
        chat = chatParameter(db, *conversationId, resolved);
    }
    const auto beforeDate = before ? AppleDate::parseISO8601ToApple(*before) : std::nullopt;
    const auto sinceDate = since ? AppleDate::parseISO8601ToApple(*since) : std::nullopt;

    std::string selectList = "SELECT\n    m.ROWID,\n    m.text,\n    ";
    selectList += m_schema.hasAttributedBody ? "m.attributedBody" : "NULL";
    selectList +=
        ",\n    m.is_from_me,\n    h.id as sender_id,\n    m.date,\n    m.cache_has_attachments,\n    m.is_read,\n"
        "    c.ROWID as chat_id,\n    c.chat_identifier,\n    ";
    selectList += m_schema.hasGuid ? "m.guid" : "NULL";
    selectList += " as guid,\n    ";
    selectList += m_schema.hasThreadOriginatorGUID ? "m.thread_originator_guid" : "NULL";
    selectList += " as thread_originator_guid\n";
    const std::string joins = "JOIN chat c ON cmj.chat_id = c.ROWID\nLEFT JOIN handle h ON m.handle_id = h.ROWID\n";

    // A substring match: "%" and "_" in the query are literal.
    std::string filter = m_schema.hasAttributedBody
                             ? "(m.text LIKE ? ESCAPE '\\' OR instr(m.attributedBody, CAST(? AS BLOB)) > 0)"
                             : "m.text LIKE ? ESCAPE '\\'";
    // The appended text begins with AND, as do the conditions after it, so the text match has to
    // stay first.
    if (m_schema.hasAssociatedMessageType)
        filter += excludeReactionRows;
    if (chat)
        filter += " AND cmj.chat_id = ?";
    if (beforeDate)
        filter += " AND m.date < ?";
    if (sinceDate)
        filter += " AND m.date > ?";
    const std::string pattern = "%" + escapeLike(query) + "%";
    // Binds the parameters of filter in the order its text was built and returns the next free
    // index, where the limit goes. The query is bound escaped for LIKE and, when the body column
    // exists, once more unescaped for instr, which has no wildcards. A new condition in filter
    // needs its binding at the same place here.
    const auto bindFilter = [&](SqliteStatement &stmt, int index = 1) {
        stmt.bindText(index++, pattern);
        if (m_schema.hasAttributedBody)
            stmt.bindText(index++, query);
        if (chat)
            stmt.bindText(index++, *chat);
        if (beforeDate)
            stmt.bindInt64(index++, *beforeDate);
        if (sinceDate)
            stmt.bindInt64(index++, *sinceDate);
        return index;
    };
    const int cap = clampLimit(limit, maxSearchResults);

    // Within one conversation, its messages are the outer loop. Across all
    // of them the newest matching messages are picked first and only those
    // are joined to their conversations: from the newest messages alone
    // when enough of them match (a common word), else by one sequential pass
    // over the message table (row look-ups in date order over the whole
    // table would touch it at random).
    std::string sql;
    std::vector<std::int64_t> candidates;
    // Twice the page size leaves room for candidates that drop out for lack of a conversation: a
    // limit of 20 picks 40.
    const auto candidateCount = static_cast<std::size_t>(cap) * 2;
    if (chat) {
        sql = selectList + "FROM chat_message_join cmj\nCROSS JOIN message m ON m.ROWID = cmj.message_id\n" + joins +
              "WHERE " + filter + " ORDER BY m.date DESC LIMIT ?";
    } else {
        if (const auto windowStart = recentWindowStart(db)) {
            SqliteStatement recent(db, "SELECT m.ROWID FROM message m\nWHERE m.date >= ? AND " + filter +
                                           " ORDER BY m.date DESC LIMIT ?");
            if (recent.ok()) {
                // The window start takes parameter 1, so the parameters of filter begin at 2.
                recent.bindInt64(1, *windowStart);
                recent.bindInt(bindFilter(recent, 2), static_cast<int>(candidateCount));
                while (recent.step())
                    candidates.push_back(recent.int64(0));
                // A short list says nothing about matches older than the window, so it is thrown
                // away and the full pass runs. A full list can stand, since everything outside the
                // window is older.
                if (candidates.size() < candidateCount)
                    candidates.clear();
            }
        }
        // Reached without a window, when its query could not be prepared, or when it found too few
        // matches.
        if (candidates.empty()) {
            SqliteStatement pick(db, "SELECT m.ROWID FROM message m NOT INDEXED\nWHERE " + filter +
                                         " ORDER BY m.date DESC LIMIT ?");
            if (!pick.ok())
                return Result::failure("Database query failed: " + pick.prepareError(), "QUERY_ERROR");
            pick.bindInt(bindFilter(pick), static_cast<int>(candidateCount));
            while (pick.step())
                candidates.push_back(pick.int64(0));
        }
        if (candidates.empty())
            return Result::ok({});
        // The filter is not repeated, as the candidates have already passed it. A message in
        // several conversations gives one row for each, and LIMIT counts those rows.
        sql = selectList + "FROM message m\nCROSS JOIN chat_message_join cmj ON m.ROWID = cmj.message_id\n" + joins +
              "WHERE m.ROWID IN (" + placeholders(candidates.size()) + ") ORDER BY m.date DESC LIMIT ?";
    }

    SqliteStatement picked(db, sql);
    if (!picked.ok())
        return Result::failure("Database query failed: " + picked.prepareError(), "QUERY_ERROR");
    // The two forms of sql take different parameters: the values of filter for one conversation,
    // otherwise the candidate ids. The limit is last in both.
    if (chat) {
        picked.bindInt(bindFilter(picked), cap);
    } else {
        int index = 1;
        for (std::int64_t id : candidates)
            picked.bindInt64(index++, id);
        picked.bindInt(index, cap);
    }
    Page page;
    std::vector<IMessageSearchResult> out;
    // Serves both statements because they share selectList: 8 is the chat id, 9 its identifier, 10
    // and 11 the guid columns.
    const auto readAll = [&](SqliteStatement &stmt) {
        const MessageColumns columns{10, 11};
        while (stmt.step()) {
            IMessageSearchResult r;
            r.message = readMessage(stmt, columns, page);
            r.conversationId = decimal(stmt.int64(8));
            r.conversationIdentifier = stmt.text(9).value_or("");
            out.push_back(std::move(r));
        }
    };
    readAll(picked);

    // Messages without a conversation fall out in the join; when that left
    // the page short while more matches may lie beyond the candidates, the
    // whole search runs as one statement instead.
    if (!chat && candidates.size() == candidateCount && out.size() < static_cast<std::size_t>(cap)) {
        SqliteStatement whole(db, selectList +
                                      "FROM message m NOT INDEXED\nCROSS JOIN chat_message_join cmj ON m.ROWID = "
                                      "cmj.message_id\n" +
                                      joins + "WHERE " + filter + " ORDER BY m.date DESC LIMIT ?");
        if (!whole.ok())
            return Result::failure("Database query failed: " + whole.prepareError(), "QUERY_ERROR");
        whole.bindInt(bindFilter(whole), cap);
        // Both are emptied together; entries left from the first run would shift rowIds against
        // the messages.
        page = Page();
        out.clear();
        readAll(whole);
    }

    std::vector<IMessageMessage *> refs;
    refs.reserve(out.size());
    for (auto &r : out)
        refs.push_back(&r.message);
    enrich(db, refs, page);
    return Result::ok(std::move(out));
}

// --- enrichment --------------------------------------------------------------

void MessagesDatabase::enrich(sqlite3 *db, std::vector<IMessageMessage *> &messages, Page &page)
{
    // Adds what the page query did not select, with queries for the page as a whole instead of one
    // per message. Results are found through page.rowIds[i], so messages and rowIds must agree in
    // length and order. A look-up that fails leaves its field unset and does not fail the page.
    std::vector<std::int64_t> withAttachments;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i]->hasAttachments)
            withAttachments.push_back(page.rowIds[i]);
    }
    if (!withAttachments.empty()) {
        const auto attachments = fetchAttachmentMetadata(db, withAttachments);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (!messages[i]->hasAttachments)
                continue;
            // Copied, not moved: a search can list one message under several conversations, and
            // each entry needs the metadata.
            if (auto it = attachments.find(page.rowIds[i]); it != attachments.end())
                messages[i]->attachments = it->second;
        }
    }

    if (!page.guidToRowId.empty()) {
        const auto reactions = fetchReactions(db, page.guidToRowId);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (auto it = reactions.find(page.rowIds[i]); it != reactions.end())
                messages[i]->reactions = it->second;
        }
    }

    if (!page.replyMap.empty()) {
        // Replies in one thread share the same originator, so each guid is collected once.
        std::vector<std::string> guids;
        std::set<std::string> seen;
        for (const auto &[rowId, guid] : page.replyMap) {
            if (seen.insert(guid).second)
                guids.push_back(guid);
        }
        // The whole message table is searched, so replyToId can name a message that is not on this
        // page. A guid without a row leaves it unset.
        const auto targets = resolveGuidsToRowIds(db, guids);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            auto reply = page.replyMap.find(page.rowIds[i]);
            if (reply == page.replyMap.end())
                continue;
            if (auto it = targets.find(reply->second); it != targets.end())
                messages[i]->replyToId = decimal(it->second);
        }
    }
}

std::map<std::int64_t, std::vector<IMessageAttachmentMeta>>
MessagesDatabase::fetchAttachmentMetadata(sqlite3 *db, const std::vector<std::int64_t> &messageIds)
{
    std::map<std::int64_t, std::vector<IMessageAttachmentMeta>> out;
    // 1200 ids are fetched as 500, 500 and 200. from + k is the place in the whole list, while k +
    // 1 is the parameter number, as SQLite counts parameters from 1.
    for (std::size_t from = 0; from < messageIds.size(); from += inListChunk) {
        const std::size_t n = std::min(inListChunk, messageIds.size() - from);
        SqliteStatement stmt(db, "SELECT maj.message_id, a.ROWID, a.transfer_name, a.mime_type, a.total_bytes, a.uti\n"
                                 "FROM message_attachment_join maj\n"
                                 "JOIN attachment a ON maj.attachment_id = a.ROWID\n"
                                 "WHERE maj.message_id IN (" +
                                     placeholders(n) + ")");
        // A failed prepare gives up the earlier chunks too; enrich then finds no metadata for any
        // message.
        if (!stmt.ok())
            return {};
        for (std::size_t k = 0; k < n; ++k)
            stmt.bindInt64(static_cast<int>(k + 1), messageIds[from + k]);
        while (stmt.step()) {
            IMessageAttachmentMeta a;
            a.attachmentId = decimal(stmt.int64(1));
            a.fileName = stmt.text(2);
            a.mimeType = stmt.text(3);
            a.totalBytes = stmt.isNull(4) ? 0 : stmt.int64(4);
            a.uti = stmt.text(5);
            out[stmt.int64(0)].push_back(std::move(a));
        }
    }
    return out;
}

// A reaction row as stored, before additions and removals are settled. rowId gives the order of
// writing, associated holds the key of the message it points at, and type is the raw code from
// 2000 to 3006. senderId has no value when no handle was joined.
struct MessagesDatabase::ReactionRow {
    std::int64_t rowId = 0;
    std::string associated;
    int type = 0;
    bool isFromMe = false;
    std::optional<std::string> senderId;
};

namespace {

// reactionRowsWhereIn fills ReactionRow in this column order, so the two must change together. The
// text ends in WHERE and needs a condition after it.
constexpr const char *reactionColumns =
    "SELECT m.ROWID, m.associated_message_guid, m.associated_message_type, m.is_from_me, h.id as sender_id\n"
    "FROM message m\n"
    "LEFT JOIN handle h ON m.handle_id = h.ROWID\n"
    "WHERE ";

// The smallest text above every text that starts with `prefix`.
std::string successor(std::string prefix)
{
    // The successor of "p:0/" is "p:00", because "0" follows "/" in ASCII, and that lies beyond
    // every "p:0/..." key. A trailing 0xFF byte cannot be raised and is dropped; an empty result
    // means that nothing can lie above.
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

} // namespace

// The key forms in the association column ("p:0/", "p:1/", "bp:"), found by
// skipping through its index one form at a time. None when there are too
// many forms for look-ups to pay.
std::optional<std::vector<std::string>> MessagesDatabase::associationPrefixes(sqlite3 *db)
{
    // Each run seeks the smallest key not below cursor. From "", a first key "p:0/A" gives the
    // form "p:0/" and moves the cursor to "p:00", which jumps over all other "p:0/" keys. Without
    // an index each run would read the table, so fetchReactions calls this only with
    // hasAssociationIndex.
    SqliteStatement next(db, "SELECT associated_message_guid FROM message WHERE associated_message_guid >= ?\n"
                             "ORDER BY associated_message_guid LIMIT 1");
    if (!next.ok())
        return std::nullopt;
    std::vector<std::string> prefixes;
    std::string cursor;
    // A new form and a single odd value both cost one of the 64 steps, so a column with many bare
    // guids ends without a value and the scan is used.
    for (int steps = 0; steps < 64; ++steps) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        next.reset();
        next.bindText(1, cursor);
        // SQLITE_DONE means no key is left and the list is complete. Another result is an error
        // and gives no value, so that a partial list is not taken for the whole.
        if (!next.step())
            return next.lastStepResult() == SQLITE_DONE ? std::optional(prefixes) : std::nullopt;
        const auto raw = next.bytes(0);
        const std::string key(reinterpret_cast<const char *>(raw.data()), raw.size());
        if (const auto slash = key.find('/'); slash != std::string::npos) {
            prefixes.push_back(key.substr(0, slash + 1));
            cursor = successor(prefixes.back());
        } else if (key.starts_with("bp:")) {
            prefixes.emplace_back("bp:");
            cursor = successor("bp:");
        } else {
            // Not a reaction key form: step over this one value.
            cursor = key + '\0';
        }
        if (cursor.empty())
            return prefixes;
    }
    return std::nullopt;
}

// The reaction rows whose `column` is one of `values`, a chunk of bound
// parameters at a time.
template <class T>
std::vector<MessagesDatabase::ReactionRow> MessagesDatabase::reactionRowsWhereIn(sqlite3 *db, const char *column,
                                                                                 const std::vector<T> &values)
{
    // column is joined into the SQL, since a column name cannot be a bound parameter, so pass only
    // fixed names. The type range keeps other associated rows out, whichever column is searched.
    // An empty list runs no query.
    std::vector<ReactionRow> rows;
    for (std::size_t from = 0; from < values.size(); from += inListChunk) {
        const std::size_t n = std::min(inListChunk, values.size() - from);
        SqliteStatement stmt(db, std::string(reactionColumns) + column + " IN (" + placeholders(n) +
                                     ")\n  AND m.associated_message_type BETWEEN 2000 AND 3006");
        if (!stmt.ok())
            return {};
        for (std::size_t k = 0; k < n; ++k) {
            // Keys are bound as text and ROWIDs as integers. The choice is made at compile time,
            // so the branch that does not fit T is not compiled.
            if constexpr (std::is_same_v<T, std::string>)
                stmt.bindText(static_cast<int>(k + 1), values[from + k]);
            else
                stmt.bindInt64(static_cast<int>(k + 1), values[from + k]);
        }
        while (stmt.step())
            rows.push_back({stmt.int64(0), stmt.text(1).value_or(""), stmt.int32(2), stmt.int64(3) == 1, stmt.text(4)});
    }
    return rows;
}

// Every association row, tested here: exact, at a cost that follows the
// number of associations in the database.
std::vector<MessagesDatabase::ReactionRow>
MessagesDatabase::reactionRowsByScan(sqlite3 *db, const std::unordered_map<std::string, std::int64_t> &guidToRowId)
{
    // Works in two steps: the scan reads only ids and keys and notes the rows that point at this
    // page, then the full rows are fetched by ROWID.
    std::vector<std::int64_t> rowIds;
    {
        SqliteStatement scan(db, "SELECT ROWID, associated_message_guid FROM message "
                                 "WHERE associated_message_guid IS NOT NULL");
        if (!scan.ok())
            return {};
        while (scan.step()) {
            const auto associated = scan.bytes(1);
            const auto target =
                reactionTarget(std::string_view(reinterpret_cast<const char *>(associated.data()), associated.size()));
            // reactionTarget has cut off the front of the key, so "p:0/", "p:1/" and "bp:" keys
            // are recognised without listing the forms first.
            if (target && guidToRowId.contains(std::string(*target)))
                rowIds.push_back(scan.int64(0));
        }
    }
    return reactionRowsWhereIn(db, "m.ROWID", rowIds);
}

// The rows whose association key is one of `keys`, by index look-ups.
std::vector<MessagesDatabase::ReactionRow> MessagesDatabase::reactionRowsByKeys(sqlite3 *db,
                                                                                const std::vector<std::string> &keys)
{
    return reactionRowsWhereIn(db, "m.associated_message_guid", keys);
}

std::map<std::int64_t, std::vector<IMessageReaction>>
MessagesDatabase::fetchReactions(sqlite3 *db, const std::unordered_map<std::string, std::int64_t> &guidToRowId)
{
    // Without either column there is nothing to read reactions from, so the messages carry none.
    if (guidToRowId.empty() || !m_schema.hasAssociatedMessageType || !m_schema.hasAssociatedMessageGuid)
        return {};

    // Reaction rows point at their message as "p:N/<guid>" or "bp:<guid>".
    // With an index on the key, each form the database uses is looked up for
    // each guid of the page; without one, every association is tested.
    std::optional<std::vector<std::string>> prefixes;
    if (m_schema.hasAssociationIndex)
        prefixes = associationPrefixes(db);
    std::vector<ReactionRow> rows;
    if (prefixes) {
        // Each form is combined with each guid: 3 forms and 50 messages make 150 keys. A
        // combination that does not occur simply finds no row.
        std::vector<std::string> keys;
        keys.reserve(prefixes->size() * guidToRowId.size());
        for (const auto &prefix : *prefixes) {
            for (const auto &[guid, rowId] : guidToRowId)
                keys.push_back(prefix + guid);
        }
        rows = reactionRowsByKeys(db, keys);
    } else {
        rows = reactionRowsByScan(db, guidToRowId);
    }
    // Later rows win: replay them in the order they were written.
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.rowId < b.rowId; });

    // What one sender has in force on one message while the rows are replayed. active is sorted,
    // so the reactions come out in the order of their codes.
    struct SenderState {
        std::string key;
        std::optional<std::string> senderId;
        bool isFromMe = false;
        std::set<int> active;
    };
    // A vector for each message keeps senders in the order of their first reaction, where a map by
    // key would sort them by identifier.
    std::map<std::int64_t, std::vector<SenderState>> state;
    // If one sender has row 10 with 2001, row 12 with 3001 and row 15 with 2000, like is added,
    // then removed, and love is added, so only love is left. Removing a code that is not active
    // changes nothing.
    for (const ReactionRow &row : rows) {
        const auto target = reactionTarget(row.associated);
        if (!target)
            continue;
        auto parent = guidToRowId.find(std::string(*target));
        if (parent == guidToRowId.end())
            continue;
        // Own rows share one key whatever handle they carry, so a removal meets the reaction it
        // undoes. Rows of others without a handle are treated as one sender.
        const std::string key = row.isFromMe ? "__me__" : row.senderId ? *row.senderId : "__unknown__";
        auto &senders = state[parent->second];
        auto sender = std::find_if(senders.begin(), senders.end(), [&](const auto &s) { return s.key == key; });
        if (sender == senders.end()) {
            senders.push_back({key, {}, false, {}});
            // push_back can move the elements, which makes the old iterator invalid, so it is
            // taken again.
            sender = senders.end() - 1;
        }
        sender->senderId = row.senderId;
        sender->isFromMe = row.isFromMe;
        // 3000 and above remove the reaction 1000 below them.
        if (row.type < 3000)
            sender->active.insert(row.type);
        else
            sender->active.erase(row.type - 1000);
    }

    std::map<std::int64_t, std::vector<IMessageReaction>> out;
    for (const auto &[parent, senders] : state) {
        std::vector<IMessageReaction> list;
        for (const auto &s : senders) {
            for (int code : s.active) {
                auto name = reactionName(code);
                if (!name)
                    continue;
                IMessageReaction r;
                r.type = *name;
                r.isFromMe = s.isFromMe;
                // Own reactions carry no sender, even when the row had a handle.
                if (!s.isFromMe && s.senderId) {
                    r.senderIdentifier = s.senderId;
                    r.senderName = resolveName(s.senderId);
                }
                list.push_back(std::move(r));
            }
        }
        // A message whose reactions were all removed gets no entry, so enrich leaves its reactions
        // unset.
        if (!list.empty())
            out.emplace(parent, std::move(list));
    }
    return out;
}

std::unordered_map<std::string, std::int64_t>
MessagesDatabase::resolveGuidsToRowIds(sqlite3 *db, const std::vector<std::string> &guids)
{
    std::unordered_map<std::string, std::int64_t> out;
    // A database without a guid column gives an empty map, the same answer as when no guid is
    // found.
    if (guids.empty() || !m_schema.hasGuid)
        return out;
    for (std::size_t from = 0; from < guids.size(); from += inListChunk) {
        const std::size_t n = std::min(inListChunk, guids.size() - from);
        SqliteStatement stmt(db, "SELECT guid, ROWID FROM message WHERE guid IN (" + placeholders(n) + ")");
        if (!stmt.ok())
            return {};
        for (std::size_t k = 0; k < n; ++k)
            stmt.bindText(static_cast<int>(k + 1), guids[from + k]);
        while (stmt.step()) {
            if (auto guid = stmt.text(0))
                out[*guid] = stmt.int64(1);
        }
    }
    return out;
}

// --- attachments -------------------------------------------------------------

void MessagesDatabase::resolveAttachmentFile(const std::optional<std::string> &storedPath,
                                             IMessageAttachmentContent &out) const
{
    // out.isImage must be set before the call, as the size limit and the last reason depend on it.
    // The early returns set skippedReason and leave filePath untouched.
    if (!storedPath) {
        out.skippedReason = "file_not_found";
        return;
    }
    // A leading "~" stands for m_home. mid(1) keeps the slash, so "~/Library/a.png" becomes m_home
    // + "/Library/a.png". A form such as "~name/x" is not expanded and, being relative, is turned
    // away below.
    QString path = QString::fromStdString(*storedPath);
    if (path == QLatin1String("~"))
        path = m_home;
    else if (path.startsWith(QLatin1String("~/")))
        path = m_home + path.mid(1);

    // The path comes from the database: follow it to the real file and hand
    // it over only when that lies inside the Messages attachments folder.
    const QFileInfo info(path);
    // canonicalFilePath resolves links and ".." and is empty when the file does not exist. A
    // relative path would depend on the working directory, so it is not resolved: real stays empty
    // and the reason becomes outside_attachments_folder.
    const QString real = info.isAbsolute() ? info.canonicalFilePath() : QString();
    if (info.isAbsolute() && real.isEmpty()) {
        out.skippedReason = "file_not_found";
        return;
    }
    // The folder is resolved as well, because a link in the home path would otherwise keep the two
    // from comparing equal.
    const QString root = QFileInfo(m_home + QLatin1String(attachmentsSubpath)).canonicalFilePath();
    // The slash belongs to the test: without it, a root ending in "/Attachments" would also accept
    // "/Attachments2/a.png". The empty root of a missing folder needs its own test, since every
    // absolute path starts with "/".
    if (real.isEmpty() || root.isEmpty() || !real.startsWith(root + QLatin1Char('/'))) {
        out.skippedReason = "outside_attachments_folder";
        return;
    }
    const QFileInfo file(real);
    // A directory below the root passes the prefix test, so the kind of entry is checked too.
    if (!file.isFile()) {
        out.skippedReason = "file_not_found";
        return;
    }
    // This is the size on disk, which can differ from the totalBytes the database gives. It is
    // reported even when the image is then skipped as too large.
    const std::int64_t size = file.size();
    out.sizeBytes = size;
    // The size limit holds before anyone reads the file.
    if (out.isImage && size > maxImageBytes) {
        out.skippedReason = "file_too_large";
        return;
    }
    out.filePath = real.toStdString();
    // Here the reason does not mean that the path is missing: a file of another type gets both
    // filePath and this reason, whatever its size.
    if (!out.isImage)
        out.skippedReason = "not_an_image";
}

IMessageResult<std::vector<IMessageAttachmentContent>>
MessagesDatabase::getAttachmentsSync(const std::string &messageId)
{
    using Result = IMessageResult<std::vector<IMessageAttachmentContent>>;
    std::string failure;
    sqlite3 *db = openDatabase(failure);
    if (!db)
        return Result::failure(failure, "PERMISSION_DENIED");
    // Parsed after the database has opened, so without access the answer is PERMISSION_DENIED even
    // for a malformed id. "12" is accepted, "abc" gives INVALID_PARAM.
    const auto rowId = parseRowId(messageId);
    if (!rowId)
        return Result::failure("Invalid message_id: must be a numeric ROWID", "INVALID_PARAM");

    SqliteStatement stmt(db, "SELECT a.ROWID, a.filename, a.transfer_name, a.mime_type, a.total_bytes, a.uti\n"
                             "FROM message_attachment_join maj\n"
                             "JOIN attachment a ON maj.attachment_id = a.ROWID\n"
                             "WHERE maj.message_id = ?");
    if (!stmt.ok())
        return Result::failure("Database query failed: " + stmt.prepareError(), "QUERY_ERROR");
    stmt.bindInt64(1, *rowId);

    // Kept in lower case, to which the stored type is converted before the test, so "image/JPEG"
    // matches. A type not listed, such as "image/tiff", or no type at all counts as not an image.
    static const std::set<std::string> supportedImageMimeTypes = {"image/png",  "image/jpeg", "image/gif",
                                                                  "image/webp", "image/heic", "image/heif"};
    std::vector<IMessageAttachmentContent> out;
    // A message without attachments, or an id that no message has, gives an empty list and not an
    // error.
    while (stmt.step()) {
        IMessageAttachmentContent a;
        a.attachmentId = decimal(stmt.int64(0));
        a.fileName = stmt.text(2);
        a.mimeType = stmt.text(3);
        a.totalBytes = stmt.isNull(4) ? 0 : stmt.int64(4);
        a.isImage =
            a.mimeType && supportedImageMimeTypes.contains(QString::fromStdString(*a.mimeType).toLower().toStdString());
        // An attachment whose file cannot be handed over stays in the list, with its metadata and
        // the reason.
        resolveAttachmentFile(stmt.text(1), a);
        out.push_back(std::move(a));
    }
    return Result::ok(std::move(out));
}

} // namespace zelm
