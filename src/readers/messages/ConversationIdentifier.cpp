/*
 * Turns what the agent typed into SQL conditions and, for a single chat, into its ROWID. The
 * constructor derives the stripped text and the optional tail pattern once, and the condition
 * builders and binders all work from these. Each builder has a binder that must follow it
 * placeholder by placeholder, because the number of placeholders depends on whether there is a
 * tail pattern. resolveChat() tries ROWID, chat identifier and participant in that order and stops
 * at the first hit.
 */
#include "readers/messages/ConversationIdentifier.h"

#include "readers/contacts/ContactMatcher.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/GraphemeText.h"
#include "readers/messages/ChatKind.h"
#include "readers/sqlite/SqliteStatement.h"

#include <charconv>
#include <limits>

namespace zelm {

ConversationIdentifier::ConversationIdentifier(std::string_view text)
    : m_text(text), m_stripped(ContactMatcher::withoutPhonePunctuation(text))
{
    // A stripped text of "+15551234567" has the tail "5551234567" and so the pattern
    // "%5551234567".
    if (auto tail = phoneTail(m_stripped))
        m_tailPattern = "%" + escapeLike(*tail);
}

std::optional<std::int64_t> ConversationIdentifier::parseRowId(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // Parsing into an unsigned type makes from_chars refuse a second sign, so "+-5" is no number.
    // The end pointer must reach the end of the text, which rules out "12a".
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > maxPositive)
        return std::nullopt;
    if (negative && magnitude > maxPositive + 1)
        return std::nullopt;
    // The magnitude of the smallest value, 9223372036854775808, does not fit a positive int64, so
    // it cannot be converted first and negated afterwards.
    if (negative)
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::string> ConversationIdentifier::phoneTail(std::string_view stripped)
{
    // The length is counted in characters, not bytes, to agree with the cut below.
    if (GraphemeText::count(stripped) < 10 || !ContactResolver::isPhoneLike(stripped))
        return std::nullopt;
    return GraphemeText::right(stripped, 10);
}

std::string ConversationIdentifier::escapeLike(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // The backslash is the escape character itself, so it needs escaping too: "a_b" becomes
        // "a\_b".
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string ConversationIdentifier::handleCondition(std::string_view handle) const
{
    const std::string h(handle);
    // Two placeholders, or three with a tail pattern. NOCASE folds ASCII letters only.
    std::string sql = "(" + h + ".id COLLATE NOCASE = ? OR " + h + ".id COLLATE NOCASE = ?";
    if (m_tailPattern)
        sql += " OR " + h + ".id LIKE ? ESCAPE '\\'";
    return sql + ")";
}

int ConversationIdentifier::bindHandleCondition(SqliteStatement &stmt, int index) const
{
    // Same order and same test of the tail pattern as in handleCondition(); change both together,
    // or later values land on the wrong placeholders.
    stmt.bindText(index++, m_text);
    stmt.bindText(index++, m_stripped);
    if (m_tailPattern)
        stmt.bindText(index++, *m_tailPattern);
    return index;
}

std::string ConversationIdentifier::chatCondition(std::string_view chat) const
{
    const std::string c(chat);
    // The two identifier placeholders come before those of the handle condition, four or five in
    // all. From index 1, bindTo() therefore answers 5 or 6.
    return "(" + c + ".chat_identifier COLLATE NOCASE = ? OR " + c + ".chat_identifier COLLATE NOCASE = ? OR " + c +
           ".ROWID IN (SELECT chj.chat_id FROM chat_handle_join chj JOIN handle h ON chj.handle_id = h.ROWID WHERE " +
           handleCondition("h") + "))";
}

int ConversationIdentifier::bindTo(SqliteStatement &stmt, int index) const
{
    stmt.bindText(index++, m_text);
    stmt.bindText(index++, m_stripped);
    return bindHandleCondition(stmt, index);
}

std::optional<std::int64_t> ConversationIdentifier::resolveChat(sqlite3 *db) const
{
    // A number that names no existing chat falls through, since a phone number in digits also
    // parses as a decimal.
    if (const auto rowId = parseRowId(m_text)) {
        SqliteStatement exists(db, "SELECT 1 FROM chat WHERE ROWID = ?");
        exists.bindInt64(1, *rowId);
        if (exists.step())
            return rowId;
    }
    // The group test yields 0 for a one-to-one chat, so ascending order puts it first; the highest
    // ROWID then stands for the newest chat.
    const std::string oneToOneFirst = " ORDER BY " + ChatKind::isGroupSql("c") + ", c.ROWID DESC LIMIT 1";
    {
        SqliteStatement byIdentifier(db, "SELECT c.ROWID FROM chat c\n"
                                         "WHERE c.chat_identifier COLLATE NOCASE = ? OR "
                                         "c.chat_identifier COLLATE NOCASE = ?" +
                                             oneToOneFirst);
        byIdentifier.bindText(1, m_text);
        byIdentifier.bindText(2, m_stripped);
        if (byIdentifier.step())
            return byIdentifier.int64(0);
    }
    // A participant written exactly as stored beats one that only ends in
    // the same digits (another country's number).
    SqliteStatement byParticipant(db, "SELECT c.ROWID FROM chat c\n"
                                      "JOIN chat_handle_join chj ON chj.chat_id = c.ROWID\n"
                                      "JOIN handle h ON chj.handle_id = h.ROWID\n"
                                      "WHERE " +
                                          handleCondition("h") +
                                          "\nORDER BY (h.id COLLATE NOCASE = ? OR h.id COLLATE NOCASE = ?) DESC, " +
                                          ChatKind::isGroupSql("c") + ", c.ROWID DESC LIMIT 1");
    // The sort expression repeats the two exact comparisons and needs its own values after those
    // of the condition: with a tail pattern the condition takes 1 to 3 and the sort 4 and 5.
    const int next = bindHandleCondition(byParticipant, 1);
    byParticipant.bindText(next, m_text);
    byParticipant.bindText(next + 1, m_stripped);
    if (byParticipant.step())
        return byParticipant.int64(0);
    return std::nullopt;
}

} // namespace zelm
