#pragma once

#include "readers/ReaderLocations.h"
#include "readers/messages/MessagesSchema.h"
#include "readers/sqlite/SqliteConnection.h"

#include <string>

struct sqlite3;

namespace zelm {

// The one read-only connection to the Messages database: opened on first
// use and kept, with its schema examined and the search function
// registered. Not thread-safe.
class MessagesConnection {
public:
    explicit MessagesConnection(ReaderLocations locations);

    // Whether `path` opens, read-only, as a Messages database: an SQLite
    // file with the Messages tables. Quick, and never waits for a writer.
    static bool opensAsMessagesDatabase(const QString &path);

    // Why open() failed: the tool's error code and a message that tells
    // the user what to do.
    struct Failure {
        std::string code;
        std::string message;
    };
    // The open connection, or null with `failure` set.
    sqlite3 *open(Failure &failure);
    // The next open() starts afresh (another file, a replaced file).
    void close();
    void setLocations(ReaderLocations locations);

    const MessagesSchema &schema() const { return m_schema; }
    const ReaderLocations &locations() const { return m_locations; }

private:
    ReaderLocations m_locations;
    SqliteConnection m_db;
    MessagesSchema m_schema;
};

} // namespace zelm
