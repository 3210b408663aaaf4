#pragma once

#include <string>

struct sqlite3;

namespace zelm {

// A read-only connection, closed when it goes out of scope. Never creates
// the file.
class SqliteConnection {
public:
    SqliteConnection() = default;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;
    SqliteConnection(SqliteConnection &&other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }
    SqliteConnection &operator=(SqliteConnection &&other) noexcept;
    ~SqliteConnection() { close(); }

    static constexpr int busyTimeoutMs = 5000;

    // Opens `path` read-only without SQLite's internal locking (one thread
    // at a time uses it) and with the busy time-out. On failure the
    // connection stays closed and `error` (when given) says why.
    static SqliteConnection openReadOnly(const std::string &path, std::string *error = nullptr);

    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    void close();

private:
    explicit SqliteConnection(sqlite3 *db) : m_db(db) {}
    sqlite3 *m_db = nullptr;
};

} // namespace zelm
