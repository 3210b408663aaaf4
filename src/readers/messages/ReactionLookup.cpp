#include "readers/messages/ReactionLookup.h"

#include "readers/messages/ReactionFolding.h"
#include "readers/sqlite/SqliteStatement.h"

#include <algorithm>
#include <string_view>
#include <type_traits>

namespace zelm {

namespace {

// Bound IN lists stay well below SQLite's parameter limit.
constexpr std::size_t reactionInListChunk = 500;

constexpr const char *reactionColumns =
    "SELECT m.ROWID, m.associated_message_guid, m.associated_message_type, m.is_from_me, h.id as sender_id\n"
    "FROM message m\n"
    "LEFT JOIN handle h ON m.handle_id = h.ROWID\n"
    "WHERE ";

// The smallest text above every text that starts with `prefix`.
std::string successor(std::string prefix)
{
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

} // namespace

std::vector<ReactionRow> ReactionLookup::rowsFor(const std::unordered_map<std::string, std::int64_t> &guidToRowId)
{
    if (guidToRowId.empty() || !m_schema.hasAssociatedMessageType || !m_schema.hasAssociatedMessageGuid)
        return {};
    // Reaction rows point at their message as "p:N/<guid>" or "bp:<guid>".
    // With an index on the key, each form the database uses is looked up for
    // each guid of the page; without one, every association is tested.
    std::optional<std::vector<std::string>> prefixes;
    if (m_schema.hasAssociationIndex)
        prefixes = associationPrefixes();
    if (!prefixes)
        return rowsByScan(guidToRowId);
    std::vector<std::string> keys;
    keys.reserve(prefixes->size() * guidToRowId.size());
    for (const auto &prefix : *prefixes) {
        for (const auto &[guid, rowId] : guidToRowId)
            keys.push_back(prefix + guid);
    }
    return rowsWhereIn("m.associated_message_guid", keys);
}

// The key forms in the association column ("p:0/", "p:1/", "bp:"), found by
// skipping through its index one form at a time. None when there are too
// many forms for look-ups to pay.
std::optional<std::vector<std::string>> ReactionLookup::associationPrefixes()
{
    SqliteStatement next(m_db, "SELECT associated_message_guid FROM message WHERE associated_message_guid >= ?\n"
                               "ORDER BY associated_message_guid LIMIT 1");
    std::vector<std::string> prefixes;
    std::string cursor;
    for (int steps = 0; steps < 64; ++steps) {
        next.reset();
        next.bindText(1, cursor);
        if (!next.step())
            return prefixes;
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
std::vector<ReactionRow> ReactionLookup::rowsWhereIn(const char *column, const std::vector<T> &values)
{
    std::vector<ReactionRow> rows;
    for (std::size_t from = 0; from < values.size(); from += reactionInListChunk) {
        const std::size_t n = std::min(reactionInListChunk, values.size() - from);
        SqliteStatement stmt(m_db, std::string(reactionColumns) + column + " IN (" + sqlPlaceholders(n) +
                                       ")\n  AND m.associated_message_type BETWEEN 2000 AND 3006");
        for (std::size_t k = 0; k < n; ++k) {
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
std::vector<ReactionRow> ReactionLookup::rowsByScan(const std::unordered_map<std::string, std::int64_t> &guidToRowId)
{
    std::vector<std::int64_t> rowIds;
    {
        SqliteStatement scan(m_db, "SELECT ROWID, associated_message_guid FROM message "
                                   "WHERE associated_message_guid IS NOT NULL");
        while (scan.step()) {
            const auto associated = scan.bytes(1);
            const auto target = ReactionFolding::target(
                std::string_view(reinterpret_cast<const char *>(associated.data()), associated.size()));
            if (target && guidToRowId.contains(std::string(*target)))
                rowIds.push_back(scan.int64(0));
        }
    }
    return rowsWhereIn("m.ROWID", rowIds);
}

} // namespace zelm
