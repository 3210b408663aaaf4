#pragma once

#include <stdexcept>
#include <string>

namespace zelm {

// A statement that could not be prepared or stepped. Callers turn it into
// their tool's error; it never leaves the readers.
class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string &message) : std::runtime_error(message), m_code(code) {}
    // The primary SQLite result code (SQLITE_CORRUPT, SQLITE_ERROR, ...).
    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace zelm
