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
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, std::string_view sql);
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;
    ~SqliteStatement();

    bool ok() const { return m_stmt != nullptr; }
    // sqlite3_errmsg of the connection after a failed prepare.
    const std::string &prepareError() const { return m_error; }
    // The primary SQLite result code of a failed prepare (0 when prepared).
    int prepareErrorCode() const { return m_errorCode; }

    // Parameters are numbered from 1. Text is copied by SQLite.
    void bindText(int index, std::string_view utf8);
    void bindInt(int index, int value);
    void bindInt64(int index, std::int64_t value);

    // Back to the start, with the bindings cleared, to run again.
    void reset();

    // True while a row is available; false when done or on an error (the
    // rows read so far stay valid).
    bool step();
    int lastStepResult() const { return m_lastStep; }

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    int int32(int column) const;
    // UTF-8 text (invalid sequences repaired); none when NULL.
    std::optional<std::string> text(int column) const;
    // The raw bytes of the value (valid until the next step).
    std::span<const std::uint8_t> bytes(int column) const;

    sqlite3_stmt *handle() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
    std::string m_error;
    int m_errorCode = 0;
    int m_lastStep = 0;
};

} // namespace zelm
