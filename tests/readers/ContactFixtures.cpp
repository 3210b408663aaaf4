/*
 * Writes the contact sources that the reader tests load: an address-book database, a nickname
 * cache database and vCard files. Both database writers start from an empty file through create,
 * make their tables with exec, then reuse prepared statements for the rows and close the database
 * before returning. The nickname records are built in memory with libplist and passed to the cache
 * writer as blobs. Nothing is kept between calls, so each database write replaces what an earlier
 * one left at the same path.
 */
#include "ContactFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <plist/plist.h>
#include <sqlite3.h>

#include <stdexcept>

namespace zelm::test {

namespace {

// The caller owns the returned handle and must close it.
sqlite3 *create(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // With the old file still there, a second write under the same home would fail at CREATE
    // TABLE, because the tables exist.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot create " + path.toStdString());
    // A resolver being loaded may hold a read lock for a moment.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // The message is copied first because SQLite owns the buffer, which must be released
        // before the throw leaves this function.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " in: " + sql);
    }
}

// An absent value becomes NULL, while an empty string is stored as empty text, so tests can tell
// the two apart. The NULL must be bound explicitly: sqlite3_reset keeps earlier bindings, and the
// previous person's value would otherwise be written again.
void bindOptional(sqlite3_stmt *stmt, int i, const std::optional<std::string> &v)
{
    if (v)
        sqlite3_bind_text(stmt, i, v->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, i);
}

} // namespace

void AddressBookFixture::write(const QString &home, const std::vector<Person> &people)
{
    sqlite3 *db = create(home + QStringLiteral("/Library/Application Support/AddressBook/AddressBook-v22.abcddb"));
    exec(db, "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME TEXT, ZLASTNAME TEXT, ZNICKNAME TEXT, "
             "ZORGANIZATION TEXT)");
    exec(db, "CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZFULLNUMBER TEXT)");
    exec(db, "CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZADDRESSNORMALIZED TEXT)");
    sqlite3_stmt *record = nullptr;
    sqlite3_stmt *phone = nullptr;
    sqlite3_stmt *email = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ZABCDRECORD (ZFIRSTNAME, ZLASTNAME, ZNICKNAME, ZORGANIZATION) VALUES (?,?,?,?)",
                       -1, &record, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (?,?)", -1, &phone, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESSNORMALIZED) VALUES (?,?)", -1, &email,
                       nullptr);
    for (const Person &p : people) {
        bindOptional(record, 1, p.first);
        bindOptional(record, 2, p.last);
        bindOptional(record, 3, p.nickname);
        bindOptional(record, 4, p.organization);
        sqlite3_step(record);
        // A statement must be reset before new values can be bound for the next row.
        sqlite3_reset(record);
        // Read before the phone and email inserts, since each of those changes the last row id.
        // Z_PK is an INTEGER PRIMARY KEY and so equals the row id; in the fresh table the first
        // person gets 1.
        const sqlite3_int64 owner = sqlite3_last_insert_rowid(db);
        for (const auto &n : p.phones) {
            sqlite3_bind_int64(phone, 1, owner);
            sqlite3_bind_text(phone, 2, n.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(phone);
            sqlite3_reset(phone);
        }
        for (const auto &e : p.emails) {
            sqlite3_bind_int64(email, 1, owner);
            sqlite3_bind_text(email, 2, e.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(email);
            sqlite3_reset(email);
        }
    }
    // Statements are finalized first, because sqlite3_close refuses to close a connection that
    // still has open ones.
    sqlite3_finalize(record);
    sqlite3_finalize(phone);
    sqlite3_finalize(email);
    sqlite3_close(db);
}

// The string "<uid>" is a placeholder: it becomes a UID node, which gives the object table an
// entry that is not a string. All other entries are stored as strings in the given order.
std::vector<std::uint8_t> NicknameCacheFixture::record(const std::vector<std::string> &objects, bool binary)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    // The parent takes ownership of the node it is given, so the single plist_free(root) at the
    // end releases the whole tree.
    plist_dict_set_item(root, "$top", top);
    plist_t array = plist_new_array();
    for (const auto &o : objects) {
        if (o == "<uid>")
            plist_array_append_item(array, plist_new_uid(3));
        else
            plist_array_append_item(array, plist_new_string(o.c_str()));
    }
    plist_dict_set_item(root, "$objects", array);
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    // Copied before the buffer is released with the free function that matches the chosen format.
    std::vector<std::uint8_t> out(data, data + length);
    if (binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);
    plist_free(root);
    return out;
}

std::vector<std::uint8_t> NicknameCacheFixture::nicknameRecord(const std::string &displayName)
{
    // The display name follows "dn" only after further key names and a "$class" entry, so a reader
    // has to skip those to reach it.
    return record({"$null", "<uid>", "rid", "ai", "ln", "dn", "$class", "fn", "hid", displayName, "Person"});
}

void NicknameCacheFixture::write(const QString &home,
                                 const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> &rows)
{
    sqlite3 *db = create(home + QStringLiteral("/Library/Messages/NickNameCache/pendingNicknamesKeyStore.db"));
    // The key is UNIQUE, so the rows passed in need distinct keys.
    exec(db, "CREATE TABLE kvtable (ROWID INTEGER PRIMARY KEY, key TEXT UNIQUE NOT NULL, value BLOB)");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO kvtable (key, value) VALUES (?, ?)", -1, &insert, nullptr);
    for (const auto &[key, value] : rows) {
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        // An empty vector stands for a row whose value is NULL.
        if (value.empty())
            sqlite3_bind_null(insert, 2);
        else
            sqlite3_bind_blob(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

// An existing file is replaced. The content is written by size, NUL bytes included, and the QFile
// destructor flushes and closes it on return.
void writeVCardFile(const QString &folder, const QString &fileName, const std::string &content)
{
    QDir().mkpath(folder);
    QFile f(folder + QLatin1Char('/') + fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + fileName.toStdString());
    f.write(content.data(), static_cast<qint64>(content.size()));
}

} // namespace zelm::test
