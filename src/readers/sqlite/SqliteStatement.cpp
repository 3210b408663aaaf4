/*
 * Wraps SQLite's prepare, bind, step and column calls, turning a failed prepare or step into an
 * exception. Bind first, then step; columns may be read only after step() has returned true, and
 * reset() comes before binding for another run.
 */
#include "readers/sqlite/SqliteStatement.h"

#include "readers/Utf8.h"
#include "readers/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace zelm {

namespace {

// The mask reduces an extended code to its primary one: 266 (SQLITE_IOERR_READ) becomes 10
// (SQLITE_IOERR).
[[noreturn]] void fail(sqlite3 *db, int code)
{
    // The connection's message names the cause ("database disk image is
    // malformed"); the code alone only its class.
    throw SqliteError(code & 0xFF, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

} // namespace

SqliteStatement::SqliteStatement(sqlite3 *db, std::string_view sql) : m_db(db)
{
    if (!db)
        throw SqliteError(SQLITE_MISUSE, "no database connection");
    // The length is passed explicitly, so the text need not end in a zero byte.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        // A constructor that throws never reaches the destructor, so the cleanup is done here.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        fail(db, rc);
    }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_stmt); }

void SqliteStatement::bindText(int index, std::string_view utf8)
{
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
    // sqlite3_reset alone keeps the old bindings; once cleared, each parameter is NULL until bound
    // again.
    sqlite3_clear_bindings(m_stmt);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, rc);
}

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

int SqliteStatement::int32(int column) const { return sqlite3_column_int(m_stmt, column); }

std::optional<std::string> SqliteStatement::text(int column) const
{
    if (isNull(column))
        return std::nullopt;
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    // Asked for after the text, because converting the value to UTF-8 can change its byte count.
    const int n = sqlite3_column_bytes(m_stmt, column);
    if (!p)
        return std::string();
    return Utf8::repair(std::string_view(p, static_cast<std::size_t>(n)));
}

std::span<const std::uint8_t> SqliteStatement::bytes(int column) const
{
    const auto *p = static_cast<const std::uint8_t *>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    // SQLite gives a null pointer for an empty blob, so NULL and empty values both come back as an
    // empty span.
    if (!p || n <= 0)
        return {};
    return {p, static_cast<std::size_t>(n)};
}

std::string sqlPlaceholders(std::size_t n)
{
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before each mark but the first; an `n` of 0 gives an empty string.
        if (i)
            out += ',';
        out += '?';
    }
    return out;
}

} // namespace zelm
