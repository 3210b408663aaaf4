/*
 * Wraps one SQLite prepared statement from compilation to finalizing. A caller checks that the
 * prepare worked, binds parameters, steps, and reads columns of the current row; reset makes the
 * statement ready for another round of binding. A failed prepare leaves a null handle, with the
 * error text and code kept in the object.
 */
#include "readers/SqliteStatement.h"

#include "readers/Utf8.h"

#include <sqlite3.h>

namespace zelm {

SqliteStatement::SqliteStatement(sqlite3 *db, std::string_view sql)
{
    if (!db) {
        m_error = "no database connection";
        m_errorCode = SQLITE_MISUSE;
        return;
    }
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
        m_error = sqlite3_errmsg(db);
        // The low byte is the primary code; an extended code such as 266 (SQLITE_IOERR_READ)
        // becomes 10 (SQLITE_IOERR).
        m_errorCode = sqlite3_errcode(db) & 0xFF;
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_stmt); }

void SqliteStatement::bindText(int index, std::string_view utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the view need not outlive this call.
    sqlite3_bind_text(m_stmt, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bindInt(int index, int value) { sqlite3_bind_int(m_stmt, index, value); }

void SqliteStatement::bindInt64(int index, std::int64_t value)
{
    sqlite3_bind_int64(m_stmt, index, static_cast<sqlite3_int64>(value));
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt);
    // sqlite3_reset alone keeps the old bindings, which would leak into the next run.
    sqlite3_clear_bindings(m_stmt);
}

bool SqliteStatement::step()
{
    // Kept because false covers both the end of the rows and an error; only this code tells them
    // apart.
    m_lastStep = sqlite3_step(m_stmt);
    return m_lastStep == SQLITE_ROW;
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

int SqliteStatement::int32(int column) const { return sqlite3_column_int(m_stmt, column); }

std::optional<std::string> SqliteStatement::text(int column) const
{
    if (isNull(column))
        return std::nullopt;
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // Asked after sqlite3_column_text, which may convert the value, so that the length is that of
    // the UTF-8 form.
    const int n = sqlite3_column_bytes(m_stmt, column);
    if (!p)
        return std::string();
    return Utf8::repair(std::string_view(p, static_cast<std::size_t>(n)));
}

std::span<const std::uint8_t> SqliteStatement::bytes(int column) const
{
    const auto *p = static_cast<const std::uint8_t *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    if (!p || n <= 0)
        return {};
    return {p, static_cast<std::size_t>(n)};
}

} // namespace zelm
