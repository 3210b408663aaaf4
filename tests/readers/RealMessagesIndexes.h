/*
 * Adds a fixed list of indexes to an SQLite database whose tables already exist. For each entry it
 * asks SQLite which columns the table has, and creates the index only if every column it names is
 * there. Call it once, after the tables are made: a missing table looks like one without columns,
 * so its indexes are skipped silently, while an index that already exists makes it throw.
 */
#pragma once

#include <sqlite3.h>

#include <set>
#include <stdexcept>
#include <string>

namespace zelm::test {

// The indexes of a Messages database written by macOS 13 and 14, so query
// plans in tests and benchmarks are the ones users get. Each is created when
// its table has all its columns (fixtures leave optional columns out).
struct RealMessagesIndex {
    const char *name;
    const char *table;
    // Pasted into the SQL and also split at commas for the column check, so it must hold plain
    // column names. An entry such as "date DESC" would match no column and its index would be
    // skipped.
    const char *columns;
};

// The column order within an entry matters, because SQLite searches an index from its leftmost
// column. With chat_id, message_date, message_id, the messages of one chat can be read in date
// order straight from the index.
inline constexpr RealMessagesIndex realMessagesIndexes[] = {
    {"message_idx_date", "message", "date"},
    {"message_idx_handle", "message", "handle_id, date"},
    {"message_idx_handle_id", "message", "handle_id"},
    {"message_idx_is_read", "message", "is_read, is_from_me, is_finished"},
    {"message_idx_failed", "message", "is_finished, is_from_me, error"},
    {"message_idx_is_sent_is_from_me_error", "message", "is_sent, is_from_me, error"},
    {"message_idx_other_handle", "message", "other_handle"},
    {"message_idx_expire_state", "message", "expire_state"},
    {"message_idx_was_downgraded", "message", "was_downgraded"},
    {"message_idx_associated_message", "message", "associated_message_guid"},
    {"message_idx_thread_originator_guid", "message", "thread_originator_guid"},
    {"message_idx_cache_has_attachments", "message", "cache_has_attachments"},
    {"chat_idx_chat_identifier", "chat", "chat_identifier"},
    {"chat_idx_chat_identifier_service_name", "chat", "chat_identifier, service_name"},
    {"chat_idx_chat_room_name_service_name", "chat", "room_name, service_name"},
    {"chat_idx_group_id", "chat", "group_id"},
    {"chat_idx_is_archived", "chat", "is_archived"},
    {"chat_message_join_idx_message_id_only", "chat_message_join", "message_id"},
    {"chat_message_join_idx_message_date_id_chat_id", "chat_message_join", "chat_id, message_date, message_id"},
    {"chat_handle_join_idx_handle_id", "chat_handle_join", "handle_id"},
    {"message_attachment_join_idx_message_id", "message_attachment_join", "message_id"},
    {"message_attachment_join_idx_attachment_id", "message_attachment_join", "attachment_id"},
};

namespace detail {

inline std::set<std::string> columnsOf(sqlite3 *db, const char *table)
{
    std::set<std::string> out;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?)", -1, &stmt, nullptr);
    // SQLITE_STATIC avoids a copy; the name outlives the statement, which is finalized before the
    // return.
    sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW)
        out.insert(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
}

} // namespace detail

inline void createRealMessagesIndexes(sqlite3 *db)
{
    for (const auto &index : realMessagesIndexes) {
        const auto have = detail::columnsOf(db, index.table);
        bool complete = true;
        std::string columns = index.columns;
        // Walks the comma-separated list. For "handle_id, date" the comma is at 9, so the first
        // name is characters 0 to 8 and from becomes 10. The rest, " date", loses its leading
        // space, and from is set to the size, 15, which ends the loop.
        for (std::size_t from = 0; from < columns.size();) {
            const std::size_t comma = columns.find(',', from);
            std::string column = columns.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            column.erase(0, column.find_first_not_of(' '));
            complete = complete && have.contains(column);
            from = comma == std::string::npos ? columns.size() : comma + 1;
        }
        // One missing column drops the whole index. Without message_date, the three-column index
        // on chat_message_join is skipped even though its other two columns exist.
        if (!complete)
            continue;
        const std::string sql =
            std::string("CREATE INDEX ") + index.name + " ON " + index.table + "(" + index.columns + ")";
        char *error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied before SQLite's buffer is freed on the next line.
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in: " + sql);
        }
    }
}

} // namespace zelm::test
