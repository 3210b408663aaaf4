#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace zelm {

// One prepared statement, finalized when it goes out of scope. Values from
// the caller are always bound, never written into the statement text.
// A failed prepare or step throws SqliteError: a half-read result must never
// pass for a complete one.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, std::string_view sql);
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    // Parameters are numbered from 1. Text is copied by SQLite.
    void bindText(int index, std::string_view utf8);
    void bindInt(int index, int value);
    void bindInt64(int index, std::int64_t value);

    // Back to the start, with the bindings cleared, to run again.
    void reset();

    // True while a row is available, false when done.
    bool step();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    int int32(int column) const;
    // UTF-8 text (invalid sequences repaired); none when NULL.
    std::optional<std::string> text(int column) const;
    // The raw bytes of the value (valid until the next step).
    std::span<const std::uint8_t> bytes(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};

// "?,?,?" for an IN list of `n` bound values.
std::string sqlPlaceholders(std::size_t n);

} // namespace zelm
