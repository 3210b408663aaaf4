/*
 * Creates an SQLite chat database under a given home directory and fills it with test rows. The
 * constructor creates the tables, leaving out the optional columns that are switched off, and adds
 * the indexes last. The add methods insert rows through a small prepared-statement helper and
 * return row ids, which later calls take: a message needs its chat's id, an attachment its
 * message's. The schema options are kept for the life of the object because each message insert
 * must name just the columns the table was created with.
 */
#include "MessagesFixture.h"

#include "RealMessagesIndexes.h"

#include "readers/messages/AppleDate.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <stdexcept>

namespace zelm::test {

namespace {

// SQLITE_ROW and SQLITE_DONE are the success codes of sqlite3_step, so one check serves both for
// stepping and for calls that return SQLITE_OK. The text comes from the connection's latest error,
// so check before making another call on it.
void check(sqlite3 *db, int rc, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// One INSERT written as a chain: the constructor prepares it, each text, integer or blob call
// binds the next placeholder, and run executes it. The binds must follow the order of the question
// marks in the SQL. Used as a temporary, it lives to the end of the full expression, so the
// statement is finalized after run has returned the id.
class Insert {
public:
    Insert(sqlite3 *db, const std::string &sql) : m_db(db)
    {
        // The SQL doubles as the label, so an exception names the statement. A failed prepare
        // leaves m_stmt null, so there is nothing to finalize even though a throwing constructor
        // skips the destructor.
        check(db, sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr), sql.c_str());
    }
    ~Insert() { sqlite3_finalize(m_stmt); }
    Insert &text(const std::optional<std::string> &v)
    {
        // SQLite counts parameters from 1, hence the increment before use: the first bind goes to
        // 1, the second to 2. An empty optional becomes NULL, while an empty string stays an empty
        // text. SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's value need not live
        // until run.
        if (v)
            sqlite3_bind_text(m_stmt, ++m_i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_stmt, ++m_i);
        return *this;
    }
    Insert &integer(const std::optional<std::int64_t> &v)
    {
        if (v)
            sqlite3_bind_int64(m_stmt, ++m_i, *v);
        else
            sqlite3_bind_null(m_stmt, ++m_i);
        return *this;
    }
    Insert &blob(const std::optional<std::vector<std::uint8_t>> &v)
    {
        // The length is passed explicitly because a body may contain zero bytes.
        if (v)
            sqlite3_bind_blob(m_stmt, ++m_i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_stmt, ++m_i);
        return *this;
    }
    std::int64_t run()
    {
        // An INSERT finishes in a single step. A broken constraint, such as a repeated guid, comes
        // back here as an error code and is thrown.
        check(m_db, sqlite3_step(m_stmt), "insert");
        // This id belongs to the connection and changes with the next insert, so it is read at
        // once.
        return sqlite3_last_insert_rowid(m_db);
    }

private:
    // Borrowed from the fixture, which closes it.
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    // Number of the last parameter bound; 0 before the first bind.
    int m_i = 0;
};

} // namespace

QString MessagesFixture::databasePath(const QString &home)
{
    return home + QStringLiteral("/Library/Messages/chat.db");
}

MessagesFixture::MessagesFixture(const QString &home, MessagesSchemaOptions options) : m_options(options)
{
    const QString path = databasePath(home);
    // SQLite creates a missing file but not missing directories.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Tables left in an older file would make the CREATE TABLE statements below fail.
    QFile::remove(path);
    check(m_db, sqlite3_open(path.toUtf8().constData(), &m_db), "open");
    // The reader under test may hold a read lock for a moment.
    sqlite3_busy_timeout(m_db, 5000);
    // Test data needs no durability; syncing every statement made building a
    // fixture take seconds.
    exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");

    std::string message = "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, ";
    // UNIQUE makes a repeated guid fail, but SQLite treats NULLs as distinct, so many messages
    // without a guid can coexist.
    if (options.guid)
        message += "guid TEXT UNIQUE, ";
    // addMessage never sets is_finished, is_sent, error, other_handle, expire_state or
    // was_downgraded. They take their defaults and exist for the indexes that name them.
    message += "text TEXT, handle_id INTEGER DEFAULT 0, date INTEGER, is_from_me INTEGER DEFAULT 0, "
               "is_read INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 1, is_sent INTEGER DEFAULT 0, "
               "error INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, "
               "was_downgraded INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0";
    // From here on each optional column brings its own leading comma, so any combination of
    // options gives valid SQL.
    if (options.attributedBody)
        message += ", attributedBody BLOB";
    if (options.associatedMessageGuid)
        message += ", associated_message_guid TEXT";
    if (options.associatedMessageType)
        message += ", associated_message_type INTEGER DEFAULT 0";
    if (options.threadOriginatorGuid)
        message += ", thread_originator_guid TEXT";
    message += ")";
    exec(message);
    exec("CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, chat_identifier TEXT, service_name TEXT, "
         "room_name TEXT, group_id TEXT, is_archived INTEGER DEFAULT 0, display_name TEXT, style INTEGER)");
    exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT)");
    exec(std::string("CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER") +
         (options.joinMessageDate ? ", message_date INTEGER DEFAULT 0" : "") + ", PRIMARY KEY (chat_id, message_id))");
    exec("CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
    exec("CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
         "UNIQUE(message_id, attachment_id))");
    exec("CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, filename TEXT, transfer_name TEXT, "
         "mime_type TEXT, total_bytes INTEGER, uti TEXT)");
    // Must come after all the tables: an index whose columns are not found is skipped without an
    // error.
    createRealMessagesIndexes(m_db);
}

MessagesFixture::~MessagesFixture() { close(); }

void MessagesFixture::close()
{
    // Closing a null connection does nothing in SQLite, so the destructor may run after an
    // explicit close because the pointer is reset below.
    sqlite3_close(m_db);
    m_db = nullptr;
}

void MessagesFixture::exec(const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free, since SQLite owns the memory of the error text.
        const std::string message = std::string(error ? error : "?") + " in: " + sql;
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

std::int64_t MessagesFixture::addHandle(const std::string &id)
{
    return Insert(m_db, "INSERT INTO handle (id) VALUES (?)").text(id).run();
}

std::int64_t MessagesFixture::addChat(const std::optional<std::string> &identifier,
                                      const std::optional<std::string> &displayName, std::optional<int> style)
{
    return Insert(m_db, "INSERT INTO chat (chat_identifier, display_name, style) VALUES (?, ?, ?)")
        .text(identifier)
        .text(displayName)
        .integer(style ? std::optional<std::int64_t>(*style) : std::nullopt)
        .run();
}

// The pair is unique in the table, so adding the same handle to a chat twice throws.
void MessagesFixture::addParticipant(std::int64_t chat, std::int64_t handle)
{
    Insert(m_db, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)").integer(chat).integer(handle).run();
}

// Writes the message row and then the row that links it to the chat. The column list, the
// placeholders and the binds below test the same options in the same order, and must be changed
// together. With guid as the only option on, there are seven placeholders and the guid is the
// seventh. A field whose option is off is dropped silently.
std::int64_t MessagesFixture::addMessage(std::int64_t chat, const Message &m)
{
    std::string columns = "text, handle_id, date, is_from_me, is_read, cache_has_attachments";
    std::string values = "?, ?, ?, ?, ?, ?";
    if (m_options.guid) {
        columns += ", guid";
        values += ", ?";
    }
    if (m_options.attributedBody) {
        columns += ", attributedBody";
        values += ", ?";
    }
    if (m_options.associatedMessageGuid) {
        columns += ", associated_message_guid";
        values += ", ?";
    }
    if (m_options.associatedMessageType) {
        columns += ", associated_message_type";
        values += ", ?";
    }
    if (m_options.threadOriginatorGuid) {
        columns += ", thread_originator_guid";
        values += ", ?";
    }
    Insert insert(m_db, "INSERT INTO message (" + columns + ") VALUES (" + values + ")");
    insert.text(m.text)
        .integer(m.handle)
        .integer(m.date)
        .integer(m.isFromMe)
        .integer(m.isRead)
        .integer(m.hasAttachments);
    if (m_options.guid)
        insert.text(m.guid);
    if (m_options.attributedBody)
        insert.blob(m.body);
    if (m_options.associatedMessageGuid)
        insert.text(m.associatedGuid);
    // The column is named in the INSERT, so its default of 0 would not apply to a bound NULL; the
    // 0 is supplied here instead.
    if (m_options.associatedMessageType)
        insert.integer(m.associatedType ? std::optional<std::int64_t>(*m.associatedType)
                                        : std::optional<std::int64_t>(0));
    if (m_options.threadOriginatorGuid)
        insert.text(m.threadOriginatorGuid);
    const std::int64_t id = insert.run();
    // The join table carries a copy of the message's date. Without a date, message.date is NULL
    // but message_date is 0.
    if (m_options.joinMessageDate)
        Insert(m_db, "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)")
            .integer(chat)
            .integer(id)
            .integer(m.date.value_or(0))
            .run();
    else
        Insert(m_db, "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, ?)")
            .integer(chat)
            .integer(id)
            .run();
    return id;
}

// Inserts the attachment first because the link row needs its id. The message's
// cache_has_attachments is not updated here; it is whatever Message::hasAttachments said in
// addMessage.
std::int64_t MessagesFixture::addAttachment(std::int64_t message, const Attachment &a)
{
    const std::int64_t id =
        Insert(m_db,
               "INSERT INTO attachment (filename, transfer_name, mime_type, total_bytes, uti) VALUES (?, ?, ?, ?, ?)")
            .text(a.filename)
            .text(a.transferName)
            .text(a.mimeType)
            .integer(a.totalBytes)
            .text(a.uti)
            .run();
    Insert(m_db, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)")
        .integer(message)
        .integer(id)
        .run();
    return id;
}

// Throws on text that does not parse, so a mistyped date stops the test instead of passing on as a
// missing one.
std::int64_t appleDate(const char *iso)
{
    const auto v = AppleDate::parseISO8601ToApple(iso);
    if (!v)
        throw std::invalid_argument(iso);
    return *v;
}

} // namespace zelm::test
