/*
 * Manages the single owned SQLite handle, which is null whenever there is nothing to close.
 */
#include "readers/sqlite/SqliteConnection.h"

#include <sqlite3.h>

namespace zelm {

SqliteConnection &SqliteConnection::operator=(SqliteConnection &&other) noexcept
{
    if (this != &other) {
        close();
        m_db = other.m_db;
        other.m_db = nullptr;
    }
    return *this;
}

SqliteConnection SqliteConnection::openReadOnly(const std::string &path, std::string *error)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can return a handle even when opening fails. Its message must be copied before
        // the handle is closed, and closing a null handle does nothing.
        if (error)
            *error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return SqliteConnection();
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return SqliteConnection(db);
}

void SqliteConnection::close()
{
    if (m_db) {
        // With statements still unfinalized, this variant defers freeing the connection until the
        // last one is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

} // namespace zelm
