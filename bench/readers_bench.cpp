// The Messages reader over a generated database of 1,000,000 messages in
// 5,000 conversations, with the indexes the real Messages database has
// (RealMessagesIndexes.h, shared with the test fixtures).
// Traffic: a fifth goes to fifty busy conversations; 10% of the texts are
// held only in attributed bodies, 3% of the rows are reactions, 2% replies,
// 2% carry an attachment; unread messages are mostly recent.
// The database is generated once into /tmp/zelm-readers-bench (or
// $ZELM_READERS_BENCH_DIR) and reused while its layout version matches.
//
// Targets on one core: 50 conversations <= 50 ms, 100 messages of one
// conversation <= 10 ms, a search over all messages <= 400 ms. The
// "FreshConnection" cases reopen the connection first (the reopen is timed
// too). Counters:
// sqlite_peak_kb is SQLite's own allocation high-water mark during one call
// (page cache included), json_kb the size of the answer.
#include "RealMessagesIndexes.h"
#include "TypedStreamBuilder.h"

#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/messages/MessagesDatabase.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace zelm;

namespace {

// Generates a synthetic Messages database when the stored one is absent or has another layout
// version, then times the reader's queries over it. Each case passes a query to measure, which
// fetches the one shared Reader; the first fetch checks the version and generates if needed,
// before any timing starts. Rows come from a seeded generator, and row ids, guids and dates all
// follow from the message number, so later rows can refer to earlier ones without a lookup. Any
// change to the generated data needs a new layoutVersion, or an existing file goes on being used.
constexpr int layoutVersion = 5;
constexpr int chatCount = 5000;
constexpr int messageCount = 1000000;
constexpr int handleCount = 4000;
// Chats 1 to 500 are the groups and the rest have one other person. The cases below rely on this:
// chat 7 is a group and chat 2500 is not.
constexpr int groupChats = 500;

QString benchDirectory()
{
    if (const char *dir = std::getenv("ZELM_READERS_BENCH_DIR"))
        return QString::fromLocal8Bit(dir);
    return QStringLiteral("/tmp/zelm-readers-bench");
}

QString homeDirectory() { return benchDirectory() + QStringLiteral("/home"); }
QString databasePath() { return homeDirectory() + QStringLiteral("/Library/Messages/chat.db"); }

// Runs one or more statements separated by semicolons and ends the process on the first error.
// During generation that leaves just the partial file, which the next run removes.
void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "generation failed: %s in %s\n", error ? error : "?", sql);
        std::exit(1);
    }
}

// The caller owns the statement and must finalize it before closing the connection.
sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "generation failed: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    return stmt;
}

// Runs an insert and readies the statement for the next row. A reset alone keeps the old bindings,
// so clearing them is what makes an unbound column NULL: without it, a reply's thread guid or a
// group's name would carry over to the following rows.
void stepReset(sqlite3_stmt *stmt)
{
    if (sqlite3_step(stmt) != SQLITE_DONE) {
        std::fprintf(stderr, "generation failed: %s\n", sqlite3_errmsg(sqlite3_db_handle(stmt)));
        std::exit(1);
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

// Builds a guid from the row id alone, so the guid of an earlier message can be recomputed instead
// of stored. The first part is an unsigned product that wraps at 32 bits and scatters neighbouring
// ids: row 1 starts with 9E3779B1 and row 2 with 3C6EF362. The last twelve digits are the row id
// in hex, which keeps guids unique. The 36 characters and the terminator fit the buffer.
std::string guidOf(int rowId)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-5A1B-4C2D-8E3F-%012X", rowId * 2654435761u, rowId);
    return buf;
}

// A read-only open does not create a missing file, so absence shows up as a failed open. A file
// that is not a database leaves the version at 0, which also counts as out of date.
bool upToDate()
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it still has to be closed.
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *stmt = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return version == layoutVersion;
}

// Builds the database under a temporary name and moves it into place as the last step, so an
// interrupted run does not leave a half-filled file where upToDate would look.
void generate()
{
    const auto started = std::chrono::steady_clock::now();
    QDir().mkpath(homeDirectory() + QStringLiteral("/Library/Messages/Attachments"));
    const QString partial = databasePath() + QStringLiteral(".partial");
    // Tables left in a partial file by an interrupted run would make the CREATE TABLE statements
    // fail.
    QFile::remove(partial);
    sqlite3 *db = nullptr;
    sqlite3_open(partial.toUtf8().constData(), &db);
    // Without a journal or syncing a crash can ruin the file, which is acceptable because a
    // partial file is thrown away. The negative cache size is in KiB, so about 200 MB.
    exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-200000;");
    exec(db, "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
             "handle_id INTEGER DEFAULT 0, attributedBody BLOB, date INTEGER, is_from_me INTEGER DEFAULT 0, "
             "is_read INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 1, is_sent INTEGER DEFAULT 0, "
             "error INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, "
             "was_downgraded INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, "
             "associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0, thread_originator_guid TEXT)");
    exec(db, "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, style INTEGER, "
             "chat_identifier TEXT, service_name TEXT, room_name TEXT, group_id TEXT, is_archived INTEGER DEFAULT 0, "
             "display_name TEXT)");
    exec(db, "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, service TEXT)");
    exec(db, "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, message_date INTEGER DEFAULT 0, "
             "PRIMARY KEY (chat_id, message_id))");
    exec(db, "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER, UNIQUE(chat_id, handle_id))");
    exec(db, "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER, "
             "UNIQUE(message_id, attachment_id))");
    exec(db, "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, filename TEXT, "
             "mime_type TEXT, transfer_name TEXT, total_bytes INTEGER DEFAULT 0, uti TEXT)");
    // One transaction covers all the inserts; otherwise each row would be committed on its own.
    exec(db, "BEGIN");

    // The seed is fixed so that runs with the same standard library give the same data. An added
    // or removed draw shifts the values drawn after it.
    std::mt19937 rng(42);
    sqlite3_stmt *handle = prepare(db, "INSERT INTO handle (ROWID, id, service) VALUES (?, ?, 'iMessage')");
    for (int h = 1; h <= handleCount; ++h) {
        char id[64];
        // Every fourth handle is an e-mail address and the others are phone numbers. Handle 21
        // gives 21 * 37 = 777, so +15550000777, the number ListConversationsForContact asks for.
        if (h % 4 == 0)
            std::snprintf(id, sizeof id, "person%d@example.com", h);
        else
            std::snprintf(id, sizeof id, "+1555%07d", h * 37);
        sqlite3_bind_int(handle, 1, h);
        sqlite3_bind_text(handle, 2, id, -1, SQLITE_TRANSIENT);
        stepReset(handle);
    }

    sqlite3_stmt *chat =
        prepare(db, "INSERT INTO chat (ROWID, guid, style, chat_identifier, display_name) VALUES (?, ?, ?, ?, ?)");
    // Group members are drawn at random and may repeat, and the table's UNIQUE constraint would
    // reject the second row; OR IGNORE drops it quietly.
    sqlite3_stmt *member = prepare(db, "INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)");
    std::uniform_int_distribution<int> anyHandle(1, handleCount);
    // Indexed by chat row id, which starts at 1, so slot 0 stays empty.
    std::vector<std::vector<int>> members(chatCount + 1);
    for (int c = 1; c <= chatCount; ++c) {
        const bool group = c <= groupChats;
        char identifier[64];
        if (group)
            std::snprintf(identifier, sizeof identifier, "chat%012d", c * 7919);
        else
            std::snprintf(identifier, sizeof identifier, "+1555%07d", (c % handleCount + 1) * 37);
        sqlite3_bind_int(chat, 1, c);
        sqlite3_bind_text(chat, 2, identifier, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(chat, 3, group ? 43 : 45);
        sqlite3_bind_text(chat, 4, identifier, -1, SQLITE_TRANSIENT);
        if (group)
            sqlite3_bind_text(chat, 5, ("Group " + std::to_string(c)).c_str(), -1, SQLITE_TRANSIENT);
        stepReset(chat);
        // Groups get 3 to 8 draws: chat 7 gets 3 + 7 % 6 = 4.
        const int n = group ? 3 + c % 6 : 1;
        for (int k = 0; k < n; ++k) {
            // There are more one-to-one chats than handles left for them, so the numbering wraps:
            // chats 501 and 4501 both belong to handle 502.
            const int h = group ? anyHandle(rng) : c % handleCount + 1;
            members[static_cast<std::size_t>(c)].push_back(h);
            sqlite3_bind_int(member, 1, c);
            sqlite3_bind_int(member, 2, h);
            stepReset(member);
        }
    }

    static const char *const words[] = {
        "hey",     "are",   "you",     "coming", "tonight",  "dinner",  "at",    "seven", "sounds", "good",
        "see",     "then",  "thanks",  "love",   "it",       "call",    "me",    "later", "when",   "free",
        "meeting", "moved", "to",      "monday", "the",      "photos",  "from",  "trip",  "lol",    "ok",
        "running", "late",  "traffic", "coffee", "tomorrow", "morning", "great", "idea",  "happy",  "birthday",
    };
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<int> length(2, 14);
    // Despite the name this draws from 0 to 999, so thresholds are in thousandths: 200 means 20%
    // and 30 means 3%.
    std::uniform_int_distribution<int> percent(0, 999);
    std::uniform_int_distribution<int> uniformChat(1, chatCount);
    std::uniform_int_distribution<int> busyChat(1, 50);

    sqlite3_stmt *message =
        prepare(db, "INSERT INTO message (ROWID, guid, text, handle_id, attributedBody, date, is_from_me, is_read, "
                    "cache_has_attachments, associated_message_guid, associated_message_type, thread_originator_guid) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *join =
        prepare(db, "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?, ?, ?)");
    sqlite3_stmt *attachment = prepare(db, "INSERT INTO attachment (ROWID, guid, filename, mime_type, transfer_name, "
                                           "total_bytes, uti) VALUES (?, ?, ?, 'image/jpeg', ?, ?, 'public.jpeg')");
    sqlite3_stmt *attachmentJoin =
        prepare(db, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)");

    // Messages of each chat so far, for reactions and replies to aim at.
    std::vector<std::vector<int>> history(chatCount + 1);
    // Dates are nanoseconds counted from 2001-01-01, not from the Unix epoch.
    std::int64_t date = 567993600LL * 1000000000LL; // 2019-01-01
    int attachmentId = 0;
    for (int m = 1; m <= messageCount; ++m) {
        // A fifth of the traffic goes to fifty busy conversations.
        const int c = percent(rng) < 200 ? busyChat(rng) : uniformChat(rng);
        auto &seen = history[static_cast<std::size_t>(c)];
        const auto &people = members[static_cast<std::size_t>(c)];
        const bool fromMe = percent(rng) < 450;
        const int sender = fromMe ? 0 : people[static_cast<std::size_t>(percent(rng)) % people.size()];
        // Steps forward 60 s plus 0 to 999 ms, so dates rise strictly with the row id and a higher
        // id is a newer message. A million steps cover about 700 days.
        date += 60LL * 1000000000LL + percent(rng) * 1000000LL;
        // A single draw decides what the row is, so the special kinds exclude one another: below
        // 30 a reaction, 30 to 129 an attributed body, 130 to 149 a reply, 150 to 169 an
        // attachment, and the rest plain. A draw of 142 stores plain text and then adds the reply
        // link.
        const int kind = percent(rng);
        const std::string guid = guidOf(m);

        std::string text;
        const int n = length(rng);
        for (int w = 0; w < n; ++w) {
            if (w)
                text += ' ';
            text += words[word(rng)];
        }
        sqlite3_bind_int(message, 1, m);
        sqlite3_bind_text(message, 2, guid.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(message, 4, sender);
        sqlite3_bind_int64(message, 6, date);
        sqlite3_bind_int(message, 7, fromMe);
        // Unread messages are recent ones (most in the last 20,000) and a few
        // strays deeper in the history, as Messages marks a chat read when
        // it is opened.
        const bool recent = m > messageCount - 20000;
        // Of the recent messages from others 30% are unread, roughly 3,300. Deeper in the history
        // both draws must hit, 1/1000 * 100/1000, or one in 10,000, which leaves around 54.
        // Short-circuiting makes the number of draws differ from row to row.
        const bool unread = !fromMe && (recent ? percent(rng) < 300 : percent(rng) == 0 && percent(rng) < 100);
        sqlite3_bind_int(message, 8, !unread);
        // The first message of a chat has nothing to react to, so a draw below 30 falls through to
        // the attributed-body branch.
        if (kind < 30 && !seen.empty()) {
            // A reaction (3%), now and then taking one back.
            const int target =
                seen[seen.size() - 1 - static_cast<std::size_t>(percent(rng)) % std::min<std::size_t>(seen.size(), 20)];
            const int type = percent(rng) < 100 ? 3000 + percent(rng) % 6 : 2000 + percent(rng) % 6;
            sqlite3_bind_text(message, 3, ("Reacted to \u201c" + text + "\u201d").c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(message, 10, ("p:0/" + guidOf(target)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(message, 11, type);
        } else if (kind < 130) {
            // The text only in the attributed body (10%).
            const auto body = test::typedStreamBody(text);
            // Column 3 stays unbound and so NULL, which leaves the body as the sole source of the
            // text.
            sqlite3_bind_blob(message, 5, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(message, 11, 0);
        } else {
            sqlite3_bind_text(message, 3, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(message, 11, 0);
        }
        // Points at the chat's latest message that is not a reaction. The current row is added to
        // the history further down, so a reply cannot refer to itself.
        if (kind >= 130 && kind < 150 && !seen.empty())
            sqlite3_bind_text(message, 12, guidOf(seen[seen.size() - 1]).c_str(), -1, SQLITE_TRANSIENT);
        const bool withAttachment = kind >= 150 && kind < 170;
        sqlite3_bind_int(message, 9, withAttachment);
        stepReset(message);
        if (withAttachment) {
            // Attachments have their own numbering, so they reuse guids that messages also have;
            // the two sit in different tables. Just the rows are made, no image files.
            ++attachmentId;
            const std::string name = "IMG_" + std::to_string(attachmentId) + ".jpeg";
            sqlite3_bind_int(attachment, 1, attachmentId);
            sqlite3_bind_text(attachment, 2, guidOf(attachmentId).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(attachment, 3, ("~/Library/Messages/Attachments/" + name).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(attachment, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(attachment, 5, 1000 + attachmentId % 4000000);
            stepReset(attachment);
            sqlite3_bind_int(attachmentJoin, 1, m);
            sqlite3_bind_int(attachmentJoin, 2, attachmentId);
            stepReset(attachmentJoin);
        }
        sqlite3_bind_int(join, 1, c);
        sqlite3_bind_int(join, 2, m);
        // Repeats the date stored in the message row; the two must stay equal for ordering by
        // either to agree.
        sqlite3_bind_int64(join, 3, date);
        stepReset(join);
        // Reactions stay out of the history, so no reaction or reply is aimed at one.
        if (kind >= 30)
            seen.push_back(m);
    }
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (auto *stmt : {handle, chat, member, message, join, attachment, attachmentJoin})
        sqlite3_finalize(stmt);

    // Creating the indexes after the rows spares a million inserts the cost of updating them.
    test::createRealMessagesIndexes(db);
    // The version is committed together with the data, so a file that carries it has its rows and
    // indexes as well.
    exec(db, ("PRAGMA user_version=" + std::to_string(layoutVersion)).c_str());
    exec(db, "COMMIT");
    sqlite3_close(db);
    // QFile::rename does not overwrite an existing file, so the outdated database has to go first.
    QFile::remove(databasePath());
    QFile::rename(partial, databasePath());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "generated %s (%d messages, %d conversations) in %.1f s\n",
                 databasePath().toUtf8().constData(), messageCount, chatCount, seconds);
}

// The newest message that has an attachment.
std::string messageWithAttachment()
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = prepare(db, "SELECT MAX(message_id) FROM message_attachment_join");
    // MAX yields a row even for an empty table, and its NULL then reads as 0; "1" is used when the
    // step itself fails.
    std::string id = sqlite3_step(stmt) == SQLITE_ROW ? std::to_string(sqlite3_column_int64(stmt, 0)) : "1";
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return id;
}

// The database keeps to the declaration order: it is given the address of the resolver, which must
// be built first. There is no contact store here, hence the null pointer.
struct Reader {
    ContactResolver resolver{ReaderLocations::underHome(homeDirectory()), nullptr};
    MessagesDatabase db{ReaderLocations::underHome(homeDirectory()), &resolver};
    std::string attachmentMessage = messageWithAttachment();
};

// The static initialiser runs once per process, at the first case that needs data, and must
// generate before the Reader is constructed. The object is not deleted, so all cases share its
// connection and whatever that has cached.
Reader &reader()
{
    static Reader *r = [] {
        if (!upToDate())
            generate();
        return new Reader;
    }();
    return *r;
}

// Runs `call` once per iteration and reports SQLite's peak allocation and
// the answer's size.
template <class F>
void measure(benchmark::State &state, F &&call)
{
    // Fetched before the loop so that generating the database is not timed.
    Reader &r = reader();
    std::size_t jsonBytes = 0;
    std::size_t rows = 0;
    sqlite3_int64 peak = 0;
    for (auto _ : state) {
        // Resets the mark to what SQLite holds at this moment, so the peak read below includes
        // pages still cached from earlier calls.
        sqlite3_memory_highwater(1);
        const auto result = call(r.db);
        // Serialising belongs to the measured work. It also comes before the success check because
        // the JSON of a failed result serves as the error text.
        const std::string json = result.toJson();
        peak = std::max(peak, sqlite3_memory_highwater(0));
        if (!result.success) {
            state.SkipWithError(json.c_str());
            return;
        }
        jsonBytes = json.size();
        // The data is dereferenced only once success is known. Size and row count are those of the
        // last iteration, while the peak is the highest of all.
        rows = result.data->size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["json_kb"] = static_cast<double>(jsonBytes) / 1024.0;
    state.counters["sqlite_peak_kb"] = static_cast<double>(peak) / 1024.0;
}

void ListConversations50(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) { return db.listConversationsSync(50, ConversationType::all, false, {}); });
}

// The first call after the connection is opened: SQLite's own cache is
// empty (the system's file cache is not).
void ListConversations50FreshConnection(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) {
        db.invalidateConnection();
        return db.listConversationsSync(50, ConversationType::all, false, {});
    });
}

void ListConversationsGroupsUnread(benchmark::State &state)
{
    measure(state,
            [](MessagesDatabase &db) { return db.listConversationsSync(50, ConversationType::group, true, {}); });
}

// The number is written in a different format from the stored +15550000777, so the case includes
// matching the two.
void ListConversationsForContact(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) {
        return db.listConversationsSync(50, ConversationType::all, false, std::string("(555) 000-0777"));
    });
}

// Chat 2500 is a one-to-one chat outside the busy fifty, with about 160 messages expected, so a
// page of 100 takes more than half of it.
void Messages100TypicalConversation(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) { return db.getMessagesSync("2500", 100, {}, {}, false, {}); });
}

// Chat 7 stands for the fifty busy chats, which have equal odds; it need not hold the highest
// count.
void Messages100BusiestConversation(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) { return db.getMessagesSync("7", 100, {}, {}, false, {}); });
}

void Messages100FreshConnection(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) {
        db.invalidateConnection();
        return db.getMessagesSync("2500", 100, {}, {}, false, {});
    });
}

// The date lies 151 days into a history of about 700, far from the newest rows.
void Messages100OlderPage(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) {
        return db.getMessagesSync("7", 100, std::string("2019-06-01T00:00:00Z"), {}, false, {});
    });
}

// A word that no message holds: every row is looked at.
void SearchAllMessagesNoMatch(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) { return db.searchMessagesSync("zebra crossing", 20, {}, {}, {}); });
}

// With 2 to 14 words drawn from a list of 40, nearly one message in five holds this word, so there
// are far more matches than the 100 asked for.
void SearchAllMessagesCommonWord(benchmark::State &state)
{
    measure(state, [](MessagesDatabase &db) { return db.searchMessagesSync("birthday", 100, {}, {}, {}); });
}

// Three given words in a row have a chance of 1 in 64,000 at a position, and a message has 6 such
// positions on average. That makes about 94 messages in the million, close to the limit of 100.
void SearchAllMessagesRarePhrase(benchmark::State &state)
{
    measure(state,
            [](MessagesDatabase &db) { return db.searchMessagesSync("birthday birthday birthday", 100, {}, {}, {}); });
}

// devicetools_bench names this case in its filter to get the database generated, so renaming it
// here means changing it there too.
void AttachmentsOfOneMessage(benchmark::State &state)
{
    const std::string id = reader().attachmentMessage;
    measure(state, [&id](MessagesDatabase &db) { return db.getAttachmentsSync(id); });
}

} // namespace

BENCHMARK(ListConversations50)->Unit(benchmark::kMillisecond);
BENCHMARK(ListConversations50FreshConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(ListConversationsGroupsUnread)->Unit(benchmark::kMillisecond);
BENCHMARK(ListConversationsForContact)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages100TypicalConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages100BusiestConversation)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages100FreshConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(Messages100OlderPage)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchAllMessagesNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchAllMessagesCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchAllMessagesRarePhrase)->Unit(benchmark::kMillisecond);
BENCHMARK(AttachmentsOfOneMessage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
