/*
 * Opens the Messages database read-only when first asked and keeps the connection, with its
 * detected schema, until it is closed or the locations change. Opening is a chain of checks: the
 * file exists, it opens, a first statement runs, the Messages tables are there. A connection is
 * stored only after passing them all, so a failed attempt leaves nothing open and the next call
 * tries again. Failures come back as a code and a text telling the user what to do.
 */
#include "readers/messages/MessagesConnection.h"

#include "core/Logger.h"
#include "readers/messages/MessageTextMatch.h"
#include "readers/sqlite/SqliteError.h"
#include "readers/sqlite/SqliteStatement.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace zelm {

namespace {

const Logger logger("MessagesConnection");

// This code also covers a file that does not exist; the message text tells the two cases apart.
constexpr const char *permissionDenied = "PERMISSION_DENIED";
constexpr const char *databaseDamaged = "DATABASE_DAMAGED";

// Both codes concern the content of the file, not access to it.
bool isDamagedError(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

std::string missingMessage(const ReaderLocations &l)
{
    // Both values go into a single arg() call, which substitutes in one pass, so a path that
    // itself contains "%2" is left as it is.
    return QStringLiteral("Cannot access Messages database: %1 does not exist. Copy (or mount) the Messages folder "
                          "of a Mac's ~/Library and set \"%2\" to its chat.db.")
        .arg(l.forDisplay(l.messagesDatabase), QLatin1String(ReaderLocations::messagesDatabaseKey))
        .toStdString();
}

std::string unreadableMessage(const ReaderLocations &l)
{
    return QStringLiteral("Cannot read the Messages database at %1. Make it readable for this user (with the "
                          "chat.db-wal and chat.db-shm files beside it), or set \"%2\" to a readable copy.")
        .arg(l.forDisplay(l.messagesDatabase), QLatin1String(ReaderLocations::messagesDatabaseKey))
        .toStdString();
}

// A truncated copy or another file under the name: access is not the
// problem, so the user is not sent to change permissions.
std::string damagedMessage(const ReaderLocations &l)
{
    return QStringLiteral("The Messages database at %1 is damaged or is not a Messages database. Copy chat.db again "
                          "from the Mac (with the chat.db-wal and chat.db-shm files beside it), or set \"%2\" to an "
                          "intact copy.")
        .arg(l.forDisplay(l.messagesDatabase), QLatin1String(ReaderLocations::messagesDatabaseKey))
        .toStdString();
}

} // namespace

bool MessagesConnection::opensAsMessagesDatabase(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    SqliteConnection connection = SqliteConnection::openReadOnly(path.toStdString());
    if (!connection.isOpen())
        return false;
    // Asked on the main thread: a writer holding the file does not make it
    // wait, and a file in use is a database.
    sqlite3_busy_timeout(connection.handle(), 0);
    try {
        return MessagesSchema::hasMessagesTables(connection.handle());
    } catch (const SqliteError &e) {
        // Other errors mean no: a text file named chat.db, for instance, fails with SQLITE_NOTADB.
        return e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED;
    }
}

MessagesConnection::MessagesConnection(ReaderLocations locations) : m_locations(std::move(locations)) {}

void MessagesConnection::setLocations(ReaderLocations locations)
{
    // Setting equal locations again keeps the open connection and the handles already given out.
    if (locations == m_locations)
        return;
    m_locations = std::move(locations);
    close();
}

void MessagesConnection::close()
{
    // Handles returned by open() end here, so objects built on one must not be used afterwards.
    m_db.close();
    // The schema describes the database just closed and must not be applied to the next one.
    m_schema = {};
}

sqlite3 *MessagesConnection::open(Failure &failure)
{
    // The path is not checked again while a connection is open, and `failure` is left untouched.
    if (m_db.isOpen())
        return m_db.handle();

    const QString path = m_locations.messagesDatabase;
    // Checked first because a failed open alone would not tell a missing file from an unreadable
    // one, and the user needs different advice for each.
    if (!QFileInfo::exists(path)) {
        failure = {permissionDenied, missingMessage(m_locations)};
        return nullptr;
    }
    std::string error;
    SqliteConnection connection = SqliteConnection::openReadOnly(path.toStdString(), &error);
    if (!connection.isOpen()) {
        logger.warning(QStringLiteral("Opening the Messages database failed: %1").arg(QString::fromStdString(error)));
        failure = {permissionDenied, unreadableMessage(m_locations)};
        return nullptr;
    }
    try {
        // SQLite opens lazily: a file it cannot read, or one that is not a
        // database, only fails at the first statement.
        SqliteStatement probe(connection.handle(), "SELECT 1 FROM sqlite_master LIMIT 1");
        // The result is ignored on purpose: no row only means an empty schema, which the table
        // check below handles. Errors arrive as exceptions.
        probe.step();
        // SQLite accepts a file of zero bytes as an empty database, so a failed copy can get this
        // far without an error.
        if (!MessagesSchema::hasMessagesTables(connection.handle())) {
            logger.warning(QStringLiteral("The Messages database has none of the Messages tables"));
            failure = {databaseDamaged, damagedMessage(m_locations)};
            return nullptr;
        }
        m_schema = MessagesSchema::detect(connection.handle());
        // SQL functions belong to one connection, so each new one needs this before a search is
        // prepared on it.
        MessageTextMatch::registerOn(connection.handle());
    } catch (const SqliteError &e) {
        logger.warning(QStringLiteral("The Messages database cannot be read: %1").arg(QString::fromUtf8(e.what())));
        // For example, SQLITE_NOTADB is reported as damage, while SQLITE_CANTOPEN leads to the
        // advice on permissions.
        if (isDamagedError(e.code()))
            failure = {databaseDamaged, damagedMessage(m_locations)};
        else
            failure = {permissionDenied, unreadableMessage(m_locations)};
        return nullptr;
    }
    // Stored last, so that an open m_db implies a checked database, a matching m_schema and a
    // registered search function.
    m_db = std::move(connection);
    return m_db.handle();
}

} // namespace zelm
