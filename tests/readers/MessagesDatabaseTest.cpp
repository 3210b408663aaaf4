/*
 * Tests how MessagesDatabase answers when chat.db is missing, damaged, moved, short of optional
 * columns or asked for too many rows. A test writes rows through fixture(), reads them back
 * through db() or the helpers list(), messages() and search(), and compares the results or error
 * codes. Tests that spoil a fixture's database close it first and give the reader a fresh start,
 * so that the next call meets the changed file. For failed reads, damageRootPages zeroes chosen
 * tables or indexes in the closed file.
 */
#include "MessagesDatabaseTest.h"

#include "TypedStreamBuilder.h"

#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::test::appleDate;
using zelm::test::MessagesDatabaseTest;
using zelm::test::MessagesFixture;

namespace {

// Overwrites with zeros the root pages of what `where` selects from
// sqlite_master (a table with its indexes, or one index): SQLite reads them
// as damaged.
void damageRootPages(const QString &path, const char *where, const char *name)
{
    // The page numbers are collected first and the SQLite handle is closed before the file is
    // written to, so SQLite has no part in the overwriting.
    std::vector<int> roots;
    int pageSize = 0;
    {
        sqlite3 *raw = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        // `where` must hold one placeholder, which `name` is bound to below. Page 1 is left out
        // because it holds the file header and sqlite_master itself: without it the whole file
        // would be unreadable, not just one table. The condition also drops views and triggers,
        // whose rootpage is 0.
        const std::string sql = std::string("SELECT rootpage FROM sqlite_master WHERE ") + where + " AND rootpage > 1";
        sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            roots.push_back(sqlite3_column_int(stmt, 0));
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(raw, "PRAGMA page_size", -1, &stmt, nullptr);
        sqlite3_step(stmt);
        pageSize = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
    }
    // A name that matches nothing would leave the database intact and let the caller's test pass
    // for the wrong reason. A failed ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(roots.empty()) << name;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (int root : roots) {
        // SQLite numbers pages from 1, so with 4096-byte pages root 3 starts at byte 2 * 4096 =
        // 8192. The product is taken in 64 bits.
        ASSERT_TRUE(file.seek(qint64(root - 1) * pageSize));
        file.write(QByteArray(pageSize, '\0'));
    }
}

} // namespace

// --- access ------------------------------------------------------------------

TEST_F(MessagesDatabaseTest, MissingDatabaseIsPermissionDeniedUntilItAppears)
{
    const auto listed = db().listConversationsSync(20, ConversationType::all, false, {});
    EXPECT_EQ(listed.errorCode, "PERMISSION_DENIED");
    EXPECT_EQ(listed.error, "Cannot access Messages database: ~/Library/Messages/chat.db does not exist. Copy (or "
                            "mount) the Messages folder of a Mac's ~/Library and set \"messagesDatabasePath\" to its "
                            "chat.db.");
    EXPECT_EQ(db().getMessagesSync("1", 50, {}, {}, false, {}).errorCode, "PERMISSION_DENIED");
    EXPECT_EQ(db().searchMessagesSync("x", 20, {}, {}, {}).errorCode, "PERMISSION_DENIED");
    // The database is checked before the message id.
    EXPECT_EQ(db().getAttachmentsSync("abc").errorCode, "PERMISSION_DENIED");

    // The file is created while the reader that has just failed lives on, with no
    // invalidateConnection() in between.
    auto &f = fixture();
    f.addChat("+15550001111");
    EXPECT_EQ(list().size(), 1u) << "no failed handle is kept: the next call opens the new file";
}

// A file that is not a database, or a truncated copy of one, is damaged:
// access is not the problem, so the user is not told to change permissions.
TEST_F(MessagesDatabaseTest, ADamagedDatabaseIsReportedAsDamaged)
{
    const QString path = MessagesFixture::databasePath(home());
    const std::string damaged = "The Messages database at ~/Library/Messages/chat.db is damaged or is not a Messages "
                                "database. Copy chat.db again from the Mac (with the chat.db-wal and chat.db-shm files "
                                "beside it), or set \"messagesDatabasePath\" to an intact copy.";
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // 4096 bytes of 'x' lack the header string that a SQLite file starts with.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    auto garbage = db().listConversationsSync(20, ConversationType::all, false, {});
    EXPECT_EQ(garbage.errorCode, "DATABASE_DAMAGED");
    EXPECT_EQ(garbage.error, damaged);

    // A real database cut short: its header promises pages that are gone.
    QFile::remove(path);
    auto &f = fixture();
    const auto chat = f.addChat("+15550001111");
    // The padding makes the messages alone take over 40000 bytes, well above the size asserted
    // below, so the cut removes pages that hold data.
    for (int i = 0; i < 200; ++i)
        f.addMessage(chat, {.text = "message " + std::to_string(i) + std::string(200, 'x'), .date = i});
    f.close();
    db().invalidateConnection();
    // Pages still waiting in a write-ahead log could stand in for those cut from the main file, so
    // both side files go before it is shortened.
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_GT(f.size(), 8192);
        // A third of more than 8192 bytes still contains the 100-byte header, so the file goes on
        // looking like a SQLite database.
        ASSERT_TRUE(f.resize(f.size() / 3));
    }
    // The cut may show on opening or not until rows are read, so the test asks for a failure and
    // rules out the access code without fixing which other code is given.
    const auto truncated = db().searchMessagesSync("message", 20, {}, {}, {});
    EXPECT_FALSE(truncated.success);
    EXPECT_NE(truncated.errorCode, "PERMISSION_DENIED") << truncated.toJson();

    // Another SQLite database under the name: intact, but not Messages.
    QFile::remove(path);
    // A handle that is still open could go on reading the removed file, so the reader has to let
    // go of it before another database takes the name.
    db().invalidateConnection();
    {
        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes(body TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }
    const auto notMessages = db().getMessagesSync("1", 50, {}, {}, false, {});
    EXPECT_EQ(notMessages.errorCode, "DATABASE_DAMAGED");
    EXPECT_EQ(notMessages.error, damaged);

    QFile::remove(path);
    // A folder now has the database's name. The reader is not told of the change, so a handle kept
    // from the notes database could still answer for the removed file.
    QDir().mkpath(path);
    EXPECT_EQ(db().getMessagesSync("1", 50, {}, {}, false, {}).errorCode, "PERMISSION_DENIED") << "a folder";
}

// A search narrowed to a conversation that names no chat finds nothing; it
// never widens to every chat.
TEST_F(MessagesDatabaseTest, ASearchInAConversationThatIsNotThereFindsNothing)
{
    auto &f = fixture();
    const auto chat = f.addChat("+15550001111");
    f.addMessage(chat, {.text = "needle", .date = 1});
    // Shows that the needle can be found without narrowing; otherwise the empty results below
    // would prove nothing.
    ASSERT_EQ(search("needle").size(), 1u);
    for (const char *missing : {"999", "+15559998888", "nobody@example.com", "chat000000"}) {
        SCOPED_TRACE(missing);
        const auto r = db().searchMessagesSync("needle", 20, std::string(missing), {}, {});
        // An unknown conversation is an empty success, not an error.
        EXPECT_TRUE(r.success) << r.toJson();
        EXPECT_TRUE(r.data.value_or(std::vector<IMessageSearchResult>{}).empty()) << r.toJson();
    }
    EXPECT_EQ(search("needle", 20, str(chat)).size(), 1u);
}

TEST_F(MessagesDatabaseTest, TheDatabaseIsWhereTheSettingSays)
{
    // A Messages folder copied somewhere else, named by the setting.
    const QString copied = home() + QStringLiteral("/mac-copy");
    auto &f = fixture();
    f.addChat("at-home");
    MessagesFixture elsewhere(copied);
    elsewhere.addChat("copied");

    UserDefaults defaults(home() + QStringLiteral("/defaults.json"));
    ASSERT_TRUE(defaults.set(QLatin1String(ReaderLocations::messagesDatabaseKey),
                             QStringLiteral("~/mac-copy/Library/Messages/chat.db")));
    const auto configured = ReaderLocations::fromDefaults(defaults, home());
    EXPECT_EQ(configured.messagesDatabase, MessagesFixture::databasePath(copied));
    EXPECT_EQ(configured.messagesAttachments, locations().messagesAttachments) << "unset: the home folder's";

    // This first listing also opens the connection to the home database, which setLocations() then
    // has to give up.
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].phoneOrEmail, "at-home");
    db().setLocations(configured);
    ASSERT_EQ(list().size(), 1u);
    EXPECT_EQ(list()[0].phoneOrEmail, "copied") << "the open connection is left for the configured file";

    // A path without "~" is used as it stands, and the error message names the configured file
    // instead of the default one.
    ASSERT_TRUE(defaults.set(QLatin1String(ReaderLocations::messagesDatabaseKey), QStringLiteral("/nowhere/chat.db")));
    db().setLocations(ReaderLocations::fromDefaults(defaults, home()));
    const auto missing = db().listConversationsSync(20, ConversationType::all, false, {});
    EXPECT_EQ(missing.errorCode, "PERMISSION_DENIED");
    EXPECT_NE(missing.error->find("/nowhere/chat.db does not exist"), std::string::npos) << *missing.error;

    ASSERT_TRUE(defaults.set(QLatin1String(ReaderLocations::messagesDatabaseKey), QString()));
    EXPECT_EQ(ReaderLocations::fromDefaults(defaults, home()), locations()) << "an empty setting is no setting";
}

// A failed step must never pass for the end of the rows. Each table in turn
// (with its indexes) is made unreadable: every tool then answers exactly as
// on the intact database or with QUERY_ERROR, never with a shorter success;
// only what completes a page (its attachments) may be left out of it.
TEST_F(MessagesDatabaseTest, StepErrorsAreQueryErrors)
{
    // 300 messages of over 400 characters spread the message table over many pages and exceed the
    // limits of 200 and 100 asked for below. One transaction saves a commit for each insert. The
    // fixture is closed at the end so that the file can be damaged.
    const auto build = [this] {
        auto &f = fixture();
        const auto ann = f.addHandle("+15551112222");
        const auto chat = f.addChat("+15551112222");
        f.addParticipant(chat, ann);
        f.exec("BEGIN");
        for (int i = 0; i < 300; ++i)
            f.addMessage(chat, {.text = "needle " + std::string(400, 'x'), .handle = ann, .date = 1000 + i,
                                .hasAttachments = i % 10 == 0, .guid = "G" + std::to_string(i)});
        f.exec("COMMIT");
        f.addAttachment(1, {.filename = "~/Library/Messages/Attachments/a.png", .mimeType = "image/png"});
        f.close();
    };
    const auto answers = [this] {
        // A new reader for each round keeps no connection, cached page or column check from the
        // database before. The order of the answers matters below: 0 is the conversation list, 1 a
        // page of messages, 2 the search and 3 the attachments of message 1.
        m_db.reset();
        return std::vector<std::string>{
            db().listConversationsSync(20, ConversationType::all, false, {}).toJson(),
            db().getMessagesSync("1", 200, {}, {}, false, {}).toJson(),
            db().searchMessagesSync("needle", 100, {}, {}, {}).toJson(),
            db().getAttachmentsSync("1").toJson(),
        };
    };
    build();
    // These answers are the yardstick. They must be successes themselves, or a damaged database
    // that gave the same failure would count as equal.
    const auto intact = answers();
    for (const auto &answer : intact)
        ASSERT_NE(answer.find("\"success\":true"), std::string::npos) << answer;

    const char *tables[] = {"message", "chat", "handle", "chat_message_join", "chat_handle_join",
                            "message_attachment_join", "attachment"};
    for (const char *table : tables) {
        SCOPED_TRACE(table);
        build();
        // In sqlite_master the tbl_name of an index is the table it belongs to, so this condition
        // takes in the table and its indexes.
        ASSERT_NO_FATAL_FAILURE(damageRootPages(MessagesFixture::databasePath(home()), "tbl_name = ?", table));
        const auto got = answers();
        // What only completes a page of messages (their attachments) is left
        // out of it; the attachments tool itself reads those tables.
        const bool enrichmentOnly = std::string_view(table).starts_with("message_attachment_join") ||
                                    std::string_view(table) == "attachment";
        for (std::size_t k = 0; k < got.size(); ++k) {
            // An identical answer is accepted: the tool may not need the damaged table for this
            // query.
            if (got[k] == intact[k])
                continue;
            // The message page and the search may lose their attachments and still succeed, but
            // then no "attachments" key may be left in the JSON. The other two tools get no such
            // allowance.
            if (enrichmentOnly && (k == 1 || k == 2)) {
                EXPECT_NE(got[k].find("\"success\":true"), std::string::npos) << got[k];
                EXPECT_EQ(got[k].find("\"attachments\""), std::string::npos) << got[k];
                continue;
            }
            EXPECT_NE(got[k].find("\"errorCode\":\"QUERY_ERROR\""), std::string::npos) << got[k];
            EXPECT_NE(got[k].find("Database query failed: "), std::string::npos) << got[k];
        }
        // The loop above would accept an unchanged answer from the attachments tool, so its
        // failure is asked for separately.
        if (enrichmentOnly) {
            EXPECT_NE(got[3].find("QUERY_ERROR"), std::string::npos) << got[3];
        }
        if (std::string_view(table) == "message") {
            // Stops before 3: the attachments tool may answer as before or with QUERY_ERROR, which
            // the loop has already checked.
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_NE(got[k].find("QUERY_ERROR"), std::string::npos) << "every message query reads it";
        }
    }
}

// The attachments, reactions and reply targets of a page complete it: when
// the statement of one of them fails, the page comes without that part, the
// other parts still there, and the call does not fail.
TEST_F(MessagesDatabaseTest, EnrichmentThatCannotBeReadIsLeftOut)
{
    struct Case {
        const char *name;
        const char *drop;         // run on the database before it is read
        const char *damagedIndex; // made unreadable
        bool attachments, reactions, replies;
    };
    // Each case after the first takes away one part and expects the other two to stay. The
    // sqlite_autoindex name is one SQLite gives to an index it makes itself for a UNIQUE or
    // PRIMARY KEY constraint, so it must match the fixture's table definition.
    const Case cases[] = {
        {"intact", nullptr, nullptr, true, true, true},
        {"no attachment table", "DROP TABLE attachment", nullptr, false, true, true},
        {"damaged reaction index", nullptr, "message_idx_associated_message", true, false, true},
        {"damaged guid index", nullptr, "sqlite_autoindex_message_1", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The reader goes first, then the fixture, then the file, so neither has the old database
        // open when it is removed and built anew.
        m_db.reset();
        m_fixture.reset();
        QFile::remove(MessagesFixture::databasePath(home()));
        auto &f = fixture();
        const auto ann = f.addHandle("+15551112222");
        const auto chat = f.addChat("+15551112222");
        f.addParticipant(chat, ann);
        // The rows get the ids 1, 2 and 3 in the order they are added: the original, a reaction
        // that points to it by guid, and a reply that names the same guid as its thread.
        const auto first = f.addMessage(chat, {.text = "needle one", .handle = ann,
                                               .date = appleDate("2024-05-01T10:00:00Z"), .hasAttachments = true,
                                               .guid = "G1"});
        f.addAttachment(first, {.filename = "~/Library/Messages/Attachments/a.png", .mimeType = "image/png"});
        f.addMessage(chat, {.handle = ann, .date = appleDate("2024-05-01T10:01:00Z"), .guid = "R1",
                            .associatedGuid = "p:0/G1", .associatedType = 2000});
        f.addMessage(chat, {.text = "needle two", .isFromMe = true, .date = appleDate("2024-05-01T10:02:00Z"),
                            .guid = "G2", .threadOriginatorGuid = "G1"});
        // Dropping a table needs the fixture's open connection, whereas damaging an index writes
        // to the file and has to wait until the fixture is closed.
        if (c.drop)
            f.exec(c.drop);
        f.close();
        if (c.damagedIndex) {
            ASSERT_NO_FATAL_FAILURE(
                damageRootPages(MessagesFixture::databasePath(home()), "name = ?", c.damagedIndex));
        }

        const auto page = messages(str(chat));
        // Newest first, and without row 2, which belongs to the reactions of message 1 even when
        // those cannot be read. The assertion also guards the indexes 0 and 1 used below.
        ASSERT_EQ(ids(page), (std::vector<std::string>{"3", "1"}));
        std::vector<IMessageMessage> found;
        for (const auto &r : search("needle"))
            found.push_back(r.message);
        ASSERT_EQ(ids(found), (std::vector<std::string>{"3", "1"}));
        const std::vector<IMessageMessage> *answers[] = {&page, &found};
        for (const std::vector<IMessageMessage> *got : answers) {
            const IMessageMessage &reply = (*got)[0];
            const IMessageMessage &original = (*got)[1];
            EXPECT_EQ(original.attachments.has_value(), c.attachments);
            EXPECT_EQ(original.reactions.has_value(), c.reactions);
            // The reply stores the guid "G1", while replyToId gives the row id "1". The lookup
            // between them is what the damaged guid index breaks.
            EXPECT_EQ(reply.replyToId, c.replies ? std::optional<std::string>("1") : std::nullopt);
        }
    }
}

// --- limits ------------------------------------------------------------------

TEST_F(MessagesDatabaseTest, LimitsStayInTheCataloguesRange)
{
    // Builds more than the maximums allow: 251 chats against 100, 250 messages in "many" against
    // 200, and 500 hits against 100. A limit that was not capped would therefore show in the
    // counts.
    auto &f = fixture();
    const auto chat = f.addChat("many");
    f.exec("BEGIN");
    for (int i = 1; i <= 250; ++i) {
        const auto extra = f.addChat("c" + std::to_string(i));
        f.addMessage(extra, {.text = "hit", .date = i});
        f.addMessage(chat, {.text = "hit", .date = i});
    }
    f.exec("COMMIT");
    struct Case {
        std::int64_t limit;
        std::size_t conversations, messages, results;
    };
    // The columns are the limit, then the sizes expected from list(), messages() and search(). 150
    // lies between the maximums, so it is cut to 100 for conversations and results but kept for
    // messages. Zero is a valid request for no rows, not a call for the default.
    const Case cases[] = {
        {1, 1, 1, 1},          {20, 20, 20, 20},           {0, 0, 0, 0},
        {5000, 100, 200, 100}, {INT64_MAX, 100, 200, 100}, {150, 100, 150, 100},
        // SQLite would read a negative limit as none: the tool's maximum instead.
        {-1, 100, 200, 100},   {-5000, 100, 200, 100},     {INT64_MIN, 100, 200, 100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(list(c.limit).size(), c.conversations) << c.limit;
        EXPECT_EQ(messages(str(chat), c.limit).size(), c.messages) << c.limit;
        EXPECT_EQ(search("hit", c.limit).size(), c.results) << c.limit;
    }
}

TEST_F(MessagesDatabaseTest, OptionalColumnsMissing)
{
    {
        auto &f = fixture({.attributedBody = false,
                           .associatedMessageType = false,
                           .threadOriginatorGuid = false,
                           .guid = false,
                           .associatedMessageGuid = false,
                           .joinMessageDate = false});
        const auto chat = f.addChat("c");
        // Dates run against the order of insertion. The page begins with the newest date, the
        // message without text, while the preview expected is "hello", the row added last but with
        // the oldest date.
        f.addMessage(chat, {.date = 3});
        f.addMessage(chat, {.text = "reply-like", .date = 2});
        f.addMessage(chat, {.text = "hello", .date = 1});
        const auto all = list();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].lastMessagePreview, "hello");
        const auto page = messages(str(chat));
        ASSERT_EQ(page.size(), 3u);
        EXPECT_EQ(page[0].text, std::nullopt);
        EXPECT_EQ(page[0].reactions, std::nullopt);
        EXPECT_EQ(search("hell").size(), 1u);
        // Read after the calls above, which have opened the database and looked at its columns.
        EXPECT_FALSE(db().schema().hasAttributedBody);
        EXPECT_FALSE(db().schema().hasGuid);
    }
    // After invalidation the next call looks at the columns again.
    db().invalidateConnection();
    // The old fixture is destroyed before fixture() builds one with the default options, which
    // include the columns left out above.
    m_fixture.reset();
    auto &f = fixture();
    const auto chat = f.addChat("c");
    // With the type column back, this row is a reaction. Its target "Z" does not exist, and it is
    // not shown as a message of its own, so the page is empty.
    f.addMessage(chat, {.text = "x", .date = 1, .associatedGuid = "p:0/Z", .associatedType = 2000});
    EXPECT_EQ(messages(str(chat)).size(), 0u);
    EXPECT_TRUE(db().schema().hasAttributedBody);
    EXPECT_TRUE(db().schema().hasAssociatedMessageType);
}

TEST_F(MessagesDatabaseTest, WithoutTheTypeColumnReactionRowsAreMessages)
{
    // The guid columns stay, so row R still points to T; without a type that link is not enough to
    // make it a reaction. Both rows are listed, newest first, which puts the target at index 1.
    auto &f = fixture({.associatedMessageType = false});
    const auto chat = f.addChat("c");
    f.addMessage(chat, {.text = "target", .date = 1, .guid = "T"});
    f.addMessage(chat, {.text = "Loved \"target\"", .date = 2, .guid = "R", .associatedGuid = "p:0/T"});
    const auto page = messages(str(chat));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].reactions, std::nullopt) << "reactions need the type column";
}
