#include "ContactFixtures.h"
#include "MessagesFixture.h"
#include "TypedStreamBuilder.h"

#include "readers/AppleDate.h"
#include "readers/ContactResolver.h"
#include "readers/MessagesDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>

using namespace zelm;
using zelm::test::appleDate;
using zelm::test::MessagesFixture;
using zelm::test::MessagesSchemaOptions;
using Msg = MessagesFixture::Message;

namespace {

std::vector<std::string> ids(const std::vector<IMessageConversation> &list)
{
    std::vector<std::string> out;
    for (const auto &c : list)
        out.push_back(c.conversationId);
    return out;
}

std::vector<std::string> ids(const std::vector<IMessageMessage> &list)
{
    std::vector<std::string> out;
    for (const auto &m : list)
        out.push_back(m.id);
    return out;
}

std::vector<std::string> ids(const std::vector<IMessageSearchResult> &list)
{
    std::vector<std::string> out;
    for (const auto &r : list)
        out.push_back(r.message.id);
    return out;
}

std::string str(std::int64_t v) { return std::to_string(v); }

class MessagesDatabaseTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }

    MessagesFixture &fixture(MessagesSchemaOptions options = {})
    {
        m_fixture = std::make_unique<MessagesFixture>(home(), options);
        return *m_fixture;
    }

    MessagesDatabase &db()
    {
        if (!m_db)
            m_db = std::make_unique<MessagesDatabase>(home(), &m_resolver);
        return *m_db;
    }

    std::vector<IMessageConversation> list(std::int64_t limit = 20, ConversationType type = ConversationType::all,
                                           bool unreadOnly = false, std::optional<std::string> contact = {})
    {
        auto r = db().listConversationsSync(limit, type, unreadOnly, contact);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageConversation>{});
    }

    std::vector<IMessageMessage> messages(const std::string &conversation, std::int64_t limit = 50,
                                          std::optional<std::string> before = {}, std::optional<std::string> since = {},
                                          bool unreadOnly = false, std::optional<bool> hasAttachments = {})
    {
        auto r = db().getMessagesSync(conversation, limit, before, since, unreadOnly, hasAttachments);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageMessage>{});
    }

    std::vector<IMessageSearchResult> search(const std::string &query, std::int64_t limit = 20,
                                             std::optional<std::string> conversation = {},
                                             std::optional<std::string> before = {},
                                             std::optional<std::string> since = {})
    {
        auto r = db().searchMessagesSync(query, limit, conversation, before, since);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageSearchResult>{});
    }

    QTemporaryDir m_home;
    ContactResolver m_resolver{m_home.path(), nullptr};
    std::unique_ptr<MessagesFixture> m_fixture;
    std::unique_ptr<MessagesDatabase> m_db;
};

} // namespace

// --- access ------------------------------------------------------------------

TEST_F(MessagesDatabaseTest, MissingDatabaseIsPermissionDeniedUntilItAppears)
{
    const auto listed = db().listConversationsSync(20, ConversationType::all, false, {});
    EXPECT_EQ(listed.toJson(),
              "{\"error\":\"Cannot access Messages database: ~\\/Library\\/Messages\\/chat.db does not "
              "exist.\",\"errorCode\":\"PERMISSION_DENIED\",\"success\":false}");
    EXPECT_EQ(db().getMessagesSync("1", 50, {}, {}, false, {}).errorCode, "PERMISSION_DENIED");
    EXPECT_EQ(db().searchMessagesSync("x", 20, {}, {}, {}).errorCode, "PERMISSION_DENIED");
    // The database is checked before the message id.
    EXPECT_EQ(db().getAttachmentsSync("abc").errorCode, "PERMISSION_DENIED");

    auto &f = fixture();
    f.addChat("+15550001111");
    EXPECT_EQ(list().size(), 1u) << "no failed handle is kept: the next call opens the new file";
}

TEST_F(MessagesDatabaseTest, UnreadableDatabaseIsPermissionDenied)
{
    const QString path = MessagesFixture::databasePath(home());
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    auto r = db().listConversationsSync(20, ConversationType::all, false, {});
    EXPECT_EQ(r.errorCode, "PERMISSION_DENIED");
    EXPECT_EQ(r.error, MessagesDatabase::permissionDeniedMessage);

    QFile::remove(path);
    QDir().mkpath(path);
    EXPECT_EQ(db().getMessagesSync("1", 50, {}, {}, false, {}).errorCode, "PERMISSION_DENIED") << "a folder";
}

// --- listing -----------------------------------------------------------------

TEST_F(MessagesDatabaseTest, ListsConversationsNewestFirstWithTheirFields)
{
    zelm::test::AddressBookFixture::write(home(), {{.first = "Ada", .last = "Lovelace", .phones = {"(555) 123-4567"}}});
    auto &f = fixture();
    const auto ada = f.addHandle("+15551234567");
    const auto bob = f.addHandle("bob@example.com");
    const auto carol = f.addHandle("+15559990000");

    const auto direct = f.addChat("+15551234567", std::nullopt, 45);
    f.addParticipant(direct, ada);
    f.addMessage(direct, {.text = "first", .handle = ada, .date = appleDate("2024-05-01T10:00:00Z"), .isRead = false});
    f.addMessage(direct,
                 {.text = "mine", .isFromMe = true, .date = appleDate("2024-05-01T10:05:00Z"), .isRead = false});

    const auto group = f.addChat("chat123", std::string(""), 0);
    for (auto h : {ada, bob, carol})
        f.addParticipant(group, h);
    // The preview is the highest ROWID, the order key the latest date.
    f.addMessage(group, {.text = "later by date", .handle = bob, .date = appleDate("2024-06-01T00:00:00Z")});
    f.addMessage(group, {.body = zelm::test::typedStreamBody("from the body"),
                         .handle = carol,
                         .date = appleDate("2024-04-01T00:00:00Z")});

    const auto empty = f.addChat("nobody@example.com", std::string("Quiet"), 45);
    const auto noParticipants = f.addChat("+15550000000", std::nullopt, 1);
    f.addMessage(noParticipants, {.text = "x", .date = appleDate("2024-01-01T00:00:00Z")});

    const auto all = list();
    ASSERT_EQ(ids(all), (std::vector<std::string>{str(group), str(direct), str(noParticipants), str(empty)}));

    const auto &g = all[0];
    EXPECT_EQ(g.displayName, "") << "an empty display name stays empty";
    EXPECT_EQ(g.phoneOrEmail, "chat123");
    EXPECT_TRUE(g.isGroup) << "style 0 with three participants";
    EXPECT_EQ(g.participantCount, 3);
    EXPECT_EQ(g.lastMessagePreview, "from the body");
    EXPECT_EQ(g.lastMessageDate, "2024-06-01T00:00:00.000Z");

    const auto &d = all[1];
    EXPECT_EQ(d.contactName, "Ada Lovelace");
    EXPECT_TRUE(d.isGroup) << "style 45 counts as a group";
    EXPECT_EQ(d.participantCount, 1);
    EXPECT_EQ(d.unreadCount, 1) << "the user's own unread message does not count";
    EXPECT_EQ(d.lastMessagePreview, "mine");

    EXPECT_EQ(all[2].participantCount, 1) << "no participants reads as one";
    EXPECT_FALSE(all[2].isGroup);

    const auto &e = all[3];
    EXPECT_EQ(e.displayName, "Quiet");
    EXPECT_EQ(e.lastMessagePreview, std::nullopt);
    EXPECT_EQ(e.lastMessageDate, std::nullopt);
    EXPECT_EQ(e.unreadCount, 0);
}

TEST_F(MessagesDatabaseTest, PreviewsAreCutAtOneHundredCharacters)
{
    auto &f = fixture();
    const std::string emoji = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up with a skin tone: one character
    std::string hundred, hundredOne;
    for (int i = 0; i < 100; ++i)
        hundred += emoji;
    hundredOne = hundred + "!";
    const auto a = f.addChat("a");
    f.addMessage(a, {.text = hundred, .date = 2});
    const auto b = f.addChat("b");
    f.addMessage(b, {.text = hundredOne, .date = 1});
    const auto all = list();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].lastMessagePreview, hundred);
    EXPECT_EQ(all[1].lastMessagePreview, hundred + "\u2026");
}

TEST_F(MessagesDatabaseTest, TypeAndUnreadFilters)
{
    auto &f = fixture();
    const auto h1 = f.addHandle("a@x.com");
    const auto h2 = f.addHandle("b@x.com");
    const auto style45 = f.addChat("one", std::nullopt, 45);
    f.addMessage(style45, {.text = "x", .handle = h1, .date = 5, .isRead = false});
    const auto style43 = f.addChat("two", std::nullopt, 43);
    f.addMessage(style43, {.text = "x", .date = 4});
    const auto plain = f.addChat("three", std::nullopt, 0);
    f.addParticipant(plain, h1);
    f.addParticipant(plain, h2);
    f.addMessage(plain, {.text = "x", .isFromMe = true, .date = 3, .isRead = false});

    EXPECT_EQ(ids(list(20, ConversationType::direct)), std::vector<std::string>{str(plain)});
    EXPECT_EQ(ids(list(20, ConversationType::group)), (std::vector<std::string>{str(style45), str(style43)}));
    EXPECT_EQ(ids(list(20, ConversationType::all, true)), std::vector<std::string>{str(style45)})
        << "only unread messages that are not the user's own count";
}

TEST_F(MessagesDatabaseTest, ContactIdentifierFilter)
{
    auto &f = fixture();
    const auto phone = f.addHandle("+15551234567");
    const auto shortPhone = f.addHandle("555-1234");
    const auto mail = f.addHandle("Ann@Example.com");
    const auto percent = f.addHandle("x%%%%%%%%%%");

    const auto byChatId = f.addChat("+15551234567");
    const auto byHandle = f.addChat("group-a", std::nullopt, 43);
    f.addParticipant(byHandle, phone);
    const auto byShort = f.addChat("group-b", std::nullopt, 43);
    f.addParticipant(byShort, shortPhone);
    const auto byMail = f.addChat("group-c", std::nullopt, 43);
    f.addParticipant(byMail, mail);
    const auto byPercent = f.addChat("group-d", std::nullopt, 43);
    f.addParticipant(byPercent, percent);
    const auto quote = f.addChat("it's");
    int date = 1;
    for (auto c : {byChatId, byHandle, byShort, byMail, byPercent, quote})
        f.addMessage(c, {.text = "x", .date = date++});

    auto listedFor = [&](const std::string &contact) {
        auto out = ids(list(100, ConversationType::all, false, contact));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<std::int64_t> v) {
        std::vector<std::string> out;
        for (auto x : v)
            out.push_back(str(x));
        std::sort(out.begin(), out.end());
        return out;
    };
    struct Case {
        const char *contact;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"+15551234567", {byChatId, byHandle}},
        // Ten digits after normalizing: handles ending in them match too.
        {"(555) 123-4567", {byHandle}},
        // Seven characters: only an exact (case-insensitive) match.
        {"555-1234", {byShort}},
        {"5551234", {}},
        {"ANN@example.COM", {byMail}},
        {"it's", {quote}},
        // An e-mail address is never matched by its last ten characters.
        {"nobody@example.com", {}},
        // Values are bound, and LIKE wildcards in them are literal.
        {"' OR 1=1 --", {}},
        {"x' OR 'a'='a", {}},
        {"%%%%%%%%%%", {byPercent}},
        {"__________", {}},
        {"%", {}},
        {"\\\\\\\\\\\\\\\\\\\\", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(listedFor(c.contact), sorted(c.expected)) << c.contact;
}

TEST_F(MessagesDatabaseTest, ListingWithoutTheJoinDateColumnKeepsTheOrder)
{
    auto &f = fixture({.joinMessageDate = false});
    const auto a = f.addChat("a");
    const auto b = f.addChat("b");
    f.addMessage(a, {.text = "old", .date = appleDate("2020-01-01T00:00:00Z")});
    f.addMessage(b, {.text = "new", .date = appleDate("2021-01-01T00:00:00Z")});
    f.addMessage(a, {.text = "older, but higher ROWID", .date = appleDate("2019-01-01T00:00:00Z")});
    const auto all = list();
    ASSERT_EQ(ids(all), (std::vector<std::string>{str(b), str(a)}));
    EXPECT_EQ(all[1].lastMessageDate, "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(all[1].lastMessagePreview, "older, but higher ROWID");
    EXPECT_FALSE(db().schema().hasJoinMessageDate);
}

TEST_F(MessagesDatabaseTest, ListingOrderWithManyConversations)
{
    // Enough chats that the newest are found by walking the date index; the
    // expectation is worked out here from the dates alone.
    for (const bool joinDate : {true, false}) {
        SCOPED_TRACE(joinDate ? "join table keeps dates" : "no join dates");
        db().invalidateConnection();
        auto &f = fixture({.joinMessageDate = joinDate});
        f.exec("BEGIN");
        std::vector<std::pair<std::int64_t, std::string>> latest; // date, chat id
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::int64_t> when(1, 1000000);
        for (int i = 0; i < 400; ++i) {
            const auto chat = f.addChat("chat" + std::to_string(i), std::nullopt, i % 3 ? 45 : 0);
            if (i % 10 == 9)
                continue; // no messages
            std::int64_t newest = 0;
            for (int k = 0; k < 3; ++k) {
                const auto date = when(rng) * 1000;
                newest = std::max(newest, date);
                f.addMessage(chat, {.text = "m", .date = date});
            }
            latest.emplace_back(newest, str(chat));
        }
        f.exec("COMMIT");
        std::sort(latest.begin(), latest.end(), std::greater<>());
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < 100; ++i)
            expected.push_back(latest[i].second);
        EXPECT_EQ(ids(list(100)), expected);
        EXPECT_EQ(list(100).front().lastMessageDate, AppleDate::formatAppleDate(latest.front().first));

        // Filters that leave many chats, and one that leaves chats without
        // messages in the page (they come last).
        std::vector<std::string> groups;
        for (const auto &[date, id] : latest) {
            if ((std::stoll(id) - 1) % 3 != 0 && groups.size() < 50)
                groups.push_back(id);
        }
        EXPECT_EQ(ids(list(50, ConversationType::group)), groups) << "style 45 counts as a group";
        const auto all = list(100, ConversationType::all);
        EXPECT_EQ(all.size(), 100u);
    }
}

TEST_F(MessagesDatabaseTest, ChatsWithoutMessagesComeLast)
{
    auto &f = fixture();
    f.exec("BEGIN");
    for (int i = 0; i < 300; ++i) {
        const auto chat = f.addChat("chat" + std::to_string(i));
        if (i < 5)
            f.addMessage(chat, {.text = "m", .date = 1000 - i});
    }
    f.exec("COMMIT");
    const auto page = list(20);
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(ids(page).front(), "1");
    EXPECT_EQ(page[4].conversationId, "5");
    EXPECT_EQ(page[5].lastMessageDate, std::nullopt);
}

// --- limits ------------------------------------------------------------------

TEST_F(MessagesDatabaseTest, LimitsStayInTheCataloguesRange)
{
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
    const Case cases[] = {
        {1, 1, 1, 1},          {20, 20, 20, 20},           {0, 1, 1, 1},         {-1, 1, 1, 1},        {-5000, 1, 1, 1},
        {5000, 100, 200, 100}, {INT64_MAX, 100, 200, 100}, {INT64_MIN, 1, 1, 1}, {150, 100, 150, 100},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(list(c.limit).size(), c.conversations) << c.limit;
        EXPECT_EQ(messages(str(chat), c.limit).size(), c.messages) << c.limit;
        EXPECT_EQ(search("hit", c.limit).size(), c.results) << c.limit;
    }
}

// --- messages ----------------------------------------------------------------

TEST_F(MessagesDatabaseTest, ReadsAPageOfMessages)
{
    zelm::test::AddressBookFixture::write(home(), {{.first = "Ann", .emails = {"ann@example.com"}}});
    auto &f = fixture();
    const auto ann = f.addHandle("ANN@example.com");
    const auto chat = f.addChat("ann@example.com");
    const auto m1 = f.addMessage(
        chat,
        {.text = "hello", .handle = ann, .date = appleDate("2024-05-01T10:00:00Z"), .isRead = false, .guid = "G1"});
    const auto m2 = f.addMessage(chat, {.text = "",
                                        .isFromMe = true,
                                        .handle = ann,
                                        .date = 0,
                                        .isRead = false,
                                        .guid = "G2",
                                        .threadOriginatorGuid = "G1"});
    const auto m3 = f.addMessage(chat, {.body = zelm::test::typedStreamBody("only in the body"),
                                        .handle = ann,
                                        .date = appleDate("2024-05-02T10:00:00Z"),
                                        .guid = "G3"});
    f.addMessage(chat, {.handle = ann, .date = appleDate("2024-05-03T10:00:00Z"), .guid = "G4"});

    const auto page = messages(str(chat));
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0].text, std::nullopt) << "no text and no body";
    EXPECT_EQ(page[1].id, str(m3));
    EXPECT_EQ(page[1].text, "only in the body");
    EXPECT_EQ(page[1].senderIdentifier, "ANN@example.com");
    EXPECT_EQ(page[1].senderName, "Ann") << "e-mail handles match in any case";
    EXPECT_EQ(page[2].id, str(m1));
    EXPECT_EQ(page[2].date, "2024-05-01T10:00:00.000Z");
    EXPECT_FALSE(page[2].isRead);
    const auto &own = page[3];
    EXPECT_EQ(own.id, str(m2));
    EXPECT_EQ(own.text, "") << "an empty text stays empty and the body is not read";
    EXPECT_EQ(own.date, "") << "no time in the database";
    EXPECT_EQ(own.senderIdentifier, std::nullopt);
    EXPECT_EQ(own.senderName, std::nullopt);
    EXPECT_TRUE(own.isRead) << "the user's own messages count as read";
    EXPECT_EQ(own.replyToId, str(m1));
}

TEST_F(MessagesDatabaseTest, ConversationIdentifiers)
{
    auto &f = fixture();
    const auto h = f.addHandle("+15551234567");
    const auto mail = f.addHandle("Ann@Example.com");
    f.exec("INSERT INTO chat (ROWID, chat_identifier, style) VALUES (42, '+15557654321', 45)");
    f.addMessage(42, {.text = "in 42", .date = 1});
    const auto byHandle = f.addChat("group", std::nullopt, 43);
    f.addParticipant(byHandle, h);
    f.addMessage(byHandle, {.text = "in group", .date = 1});
    const auto byMail = f.addChat("group2", std::nullopt, 43);
    f.addParticipant(byMail, mail);
    f.addMessage(byMail, {.text = "mail", .date = 1});

    struct Case {
        const char *id;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"42", {"in 42"}},
        {"+42", {"in 42"}}, // a ROWID bound as text
        {"042", {"in 42"}},
        {"43000", {}},                     // not checked for existence
        {"+1 (555) 765-4321", {"in 42"}},  // the chat identifier, normalized
        {"+1 555 123 4567", {"in group"}}, // a handle, normalized
        {"555-123-4567", {"in group"}},    // a handle ending in the same ten digits
        {"ann@example.COM", {"mail"}},
        {"+15550000000", {}},
        {"' OR 1=1 --", {}},
        {"%%%%%%%%%%", {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> texts;
        for (const auto &m : messages(c.id))
            texts.push_back(m.text.value_or("?"));
        EXPECT_EQ(texts, c.texts) << c.id;
    }
}

TEST_F(MessagesDatabaseTest, MessageFilters)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto d1 = appleDate("2024-05-01T10:00:00Z");
    const auto d2 = appleDate("2024-05-02T10:00:00Z");
    const auto d3 = appleDate("2024-05-03T10:00:00Z");
    const auto a = f.addMessage(chat, {.text = "a", .date = d1, .hasAttachments = true});
    const auto b = f.addMessage(chat, {.text = "b", .date = d2, .isRead = false});
    const auto c = f.addMessage(chat, {.text = "c", .isFromMe = true, .date = d3, .isRead = false});
    f.addMessage(chat, {.text = "reaction", .date = d3 + 1, .associatedGuid = "p:0/X", .associatedType = 2000});
    const auto sticker =
        f.addMessage(chat, {.text = "kept", .date = d3 + 2, .associatedGuid = "p:0/X", .associatedType = 1000});

    EXPECT_EQ(ids(messages(str(chat))), (std::vector<std::string>{str(sticker), str(c), str(b), str(a)}))
        << "reaction rows are not messages";
    // Both bounds are exclusive; a date without a time is ignored.
    EXPECT_EQ(ids(messages(str(chat), 50, "2024-05-03T10:00:00Z")), (std::vector<std::string>{str(b), str(a)}));
    EXPECT_EQ(ids(messages(str(chat), 50, {}, "2024-05-01T10:00:00.000+00:00")),
              (std::vector<std::string>{str(sticker), str(c), str(b)}));
    EXPECT_EQ(ids(messages(str(chat), 50, "2024-05-03T10:00:00Z", "2024-05-01T10:00:00Z")),
              std::vector<std::string>{str(b)});
    EXPECT_EQ(messages(str(chat), 50, "2024-05-02").size(), 4u);
    EXPECT_EQ(messages(str(chat), 50, "yesterday", "2024-05-02T12:00:00+02:00").size(), 2u);
    EXPECT_EQ(ids(messages(str(chat), 50, {}, {}, true)), std::vector<std::string>{str(b)});
    EXPECT_EQ(ids(messages(str(chat), 50, {}, {}, false, true)), std::vector<std::string>{str(a)});
    EXPECT_EQ(messages(str(chat), 50, {}, {}, false, false).size(), 3u);
}

TEST_F(MessagesDatabaseTest, AttachmentMetadataAndReplies)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto withFiles = f.addMessage(chat, {.text = "photos", .date = 3, .hasAttachments = true, .guid = "A"});
    const auto flaggedOnly =
        f.addMessage(chat, {.text = "flag without rows", .date = 2, .hasAttachments = true, .guid = "B"});
    const auto attachment = f.addAttachment(withFiles, {.filename = "~/Library/Messages/Attachments/a.png",
                                                        .transferName = "a.png",
                                                        .mimeType = "image/png",
                                                        .totalBytes = 1234,
                                                        .uti = "public.png"});
    const auto bare = f.addAttachment(withFiles, {});
    // A reply whose target is on another page.
    const auto old = f.addMessage(chat, {.text = "old", .date = 1, .guid = "OLD"});
    f.addMessage(chat, {.text = "reply", .date = 4, .guid = "R", .threadOriginatorGuid = "OLD"});
    f.addMessage(chat, {.text = "dangling reply", .date = 5, .guid = "R2", .threadOriginatorGuid = "MISSING"});

    const auto page = messages(str(chat), 4);
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0].replyToId, std::nullopt);
    EXPECT_EQ(page[1].replyToId, str(old));
    const auto &files = page[2];
    ASSERT_TRUE(files.attachments);
    ASSERT_EQ(files.attachments->size(), 2u);
    std::set<std::string> seen;
    for (const auto &a : *files.attachments) {
        seen.insert(a.attachmentId);
        if (a.attachmentId == str(attachment)) {
            EXPECT_EQ(a.toJsonValue().toJson(), "{\"attachment_id\":\"" + str(attachment) +
                                                    "\",\"file_name\":\"a.png\",\"mime_type\":\"image\\/png\","
                                                    "\"total_bytes\":1234,\"uti\":\"public.png\"}");
        } else {
            EXPECT_EQ(a.toJsonValue().toJson(), "{\"attachment_id\":\"" + str(bare) + "\",\"total_bytes\":0}");
        }
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(page[3].id, str(flaggedOnly));
    EXPECT_EQ(page[3].attachments, std::nullopt) << "flagged, but without attachment rows";
}

TEST_F(MessagesDatabaseTest, ReactionsAreTheCurrentStatePerSender)
{
    auto &f = fixture();
    const auto ann = f.addHandle("+15551112222");
    const auto bob = f.addHandle("+15553334444");
    const auto chat = f.addChat("c");
    const auto target = f.addMessage(chat, {.text = "target", .date = 10, .guid = "T"});
    const auto other = f.addMessage(chat, {.text = "other", .date = 9, .guid = "O"});
    const auto quiet = f.addMessage(chat, {.text = "quiet", .date = 8, .guid = "Q"});
    auto react = [&](std::int64_t handle, bool fromMe, const std::string &assoc, int type) {
        f.addMessage(chat, {.text = "r",
                            .isFromMe = fromMe,
                            .handle = handle,
                            .date = 100,
                            .associatedGuid = assoc,
                            .associatedType = type});
    };
    react(ann, false, "p:0/T", 2000);  // Ann loves ...
    react(ann, false, "p:0/T", 3000);  // ... and takes it back
    react(ann, false, "p:0/T", 2001);  // Ann likes
    react(ann, false, "bp:T", 2003);   // and laughs (old form)
    react(ann, false, "p:0/T", 2003);  // the same laugh again
    react(bob, false, "p:12/T", 2006); // a code without a name
    react(0, true, "p:0/T", 2004);     // the user emphasizes
    react(bob, false, "T", 2000);      // a bare guid is not a reaction target
    react(bob, false, "p:0/O", 2005);
    react(bob, false, "p:0/Q", 2002);
    react(bob, false, "p:0/Q", 3002);

    // Found by index look-ups of the key forms, and by a pass over every
    // association when there is no index.
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "index look-ups" : "full pass");
        if (!indexed) {
            f.exec("DROP INDEX message_idx_associated_message");
            db().invalidateConnection();
        }
        const auto page = messages(str(chat));
        EXPECT_EQ(db().schema().hasAssociationIndex, indexed);
        ASSERT_EQ(ids(page), (std::vector<std::string>{str(target), str(other), str(quiet)}));
        ASSERT_TRUE(page[0].reactions);
        std::multiset<std::string> got;
        for (const auto &r : *page[0].reactions)
            got.insert(r.toJsonValue().toJson());
        EXPECT_EQ(got, (std::multiset<std::string>{
                           "{\"isFromMe\":false,\"senderIdentifier\":\"+15551112222\",\"type\":\"like\"}",
                           "{\"isFromMe\":false,\"senderIdentifier\":\"+15551112222\",\"type\":\"laugh\"}",
                           "{\"isFromMe\":true,\"type\":\"emphasize\"}",
                       }));
        ASSERT_TRUE(page[1].reactions);
        EXPECT_EQ(page[1].reactions->size(), 1u);
        EXPECT_EQ(page[1].reactions->front().type, "question");
        EXPECT_EQ(page[2].reactions, std::nullopt) << "added and removed: no entry";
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
        EXPECT_FALSE(db().schema().hasAttributedBody);
        EXPECT_FALSE(db().schema().hasGuid);
    }
    // After invalidation the next call looks at the columns again.
    db().invalidateConnection();
    m_fixture.reset();
    auto &f = fixture();
    const auto chat = f.addChat("c");
    f.addMessage(chat, {.text = "x", .date = 1, .associatedGuid = "p:0/Z", .associatedType = 2000});
    EXPECT_EQ(messages(str(chat)).size(), 0u);
    EXPECT_TRUE(db().schema().hasAttributedBody);
    EXPECT_TRUE(db().schema().hasAssociatedMessageType);
}

TEST_F(MessagesDatabaseTest, WithoutTheTypeColumnReactionRowsAreMessages)
{
    auto &f = fixture({.associatedMessageType = false});
    const auto chat = f.addChat("c");
    f.addMessage(chat, {.text = "target", .date = 1, .guid = "T"});
    f.addMessage(chat, {.text = "Loved \"target\"", .date = 2, .guid = "R", .associatedGuid = "p:0/T"});
    const auto page = messages(str(chat));
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[1].reactions, std::nullopt) << "reactions need the type column";
}

// --- search ------------------------------------------------------------------

TEST_F(MessagesDatabaseTest, SearchMatchesSubstrings)
{
    auto &f = fixture();
    const auto ann = f.addHandle("+15551112222");
    const auto a = f.addChat("+15551112222");
    f.addParticipant(a, ann);
    const auto b = f.addChat("b");
    const auto hello = f.addMessage(a, {.text = "hello there", .handle = ann, .date = 5, .guid = "H"});
    const auto body = f.addMessage(b, {.body = zelm::test::typedStreamBody("Hello from the body"), .date = 4});
    const auto percent = f.addMessage(b, {.text = "100% sure", .date = 3});
    const auto underscore = f.addMessage(b, {.text = "snake_case", .date = 2});
    const auto quote = f.addMessage(b, {.text = "it's", .date = 1});
    f.addMessage(
        a, {.text = "hello reaction", .handle = ann, .date = 6, .associatedGuid = "p:0/H", .associatedType = 2001});

    struct Case {
        const char *query;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {"Hello", {hello, body}}, // ASCII case ignored in the text, exact bytes in the body
        {"hello", {hello}},
        {"from the body", {body}},
        {"%", {percent}},
        {"0%", {percent}},
        {"%%%%%%%%%%", {}},
        // The body match compares raw archive bytes, which hold "__kIM...".
        {"_", {body, underscore}},
        {"e_c", {underscore}},
        {"' OR 1=1 --", {}},
        {"it's", {quote}},
        {"\\", {}},
        {"", {hello, body, percent, underscore, quote}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> expected;
        for (auto id : c.expected)
            expected.push_back(str(id));
        EXPECT_EQ(ids(search(c.query)), expected) << c.query;
    }

    const auto hit = search("there");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].conversationId, str(a));
    EXPECT_EQ(hit[0].conversationIdentifier, "+15551112222");
    ASSERT_TRUE(hit[0].message.reactions) << "hits are enriched like a page";
    EXPECT_EQ(hit[0].message.reactions->front().type, "like");
    EXPECT_EQ(search("body")[0].message.text, "Hello from the body");
}

TEST_F(MessagesDatabaseTest, SearchScopeAndDates)
{
    auto &f = fixture();
    f.exec("INSERT INTO chat (ROWID, chat_identifier, style) VALUES (42, 'x', 45)");
    const auto other = f.addChat("y");
    const auto d1 = appleDate("2024-01-01T00:00:00Z");
    const auto d2 = appleDate("2024-02-01T00:00:00Z");
    const auto in42 = f.addMessage(42, {.text = "note one", .date = d1});
    const auto inOther = f.addMessage(other, {.text = "note two", .date = d2});

    EXPECT_EQ(ids(search("note", 20, "42")), std::vector<std::string>{str(in42)});
    EXPECT_EQ(ids(search("note", 20, "y")), std::vector<std::string>{str(inOther)});
    EXPECT_EQ(search("note", 20, "+1 555 000 0000").size(), 2u) << "an unknown conversation does not narrow";
    EXPECT_EQ(search("note", 20, "+15550000000").size(), 0u) << "a sign and digits only is a ROWID";
    EXPECT_EQ(ids(search("note", 20, {}, "2024-02-01T00:00:00Z")), std::vector<std::string>{str(in42)});
    EXPECT_EQ(ids(search("note", 20, {}, {}, "2024-01-01T00:00:00Z")), std::vector<std::string>{str(inOther)});
    EXPECT_EQ(search("note", 20, {}, "2024-02-01").size(), 2u) << "a date without a time is ignored";
}

TEST_F(MessagesDatabaseTest, SearchOverManyMessagesFindsTheNewestMatches)
{
    // More messages than the recent window the search looks at first, with
    // dates in no relation to the ROWIDs.
    auto &f = fixture();
    const auto a = f.addChat("a");
    const auto b = f.addChat("b");
    constexpr int count = MessagesDatabase::recentWindow + 2000;
    std::vector<std::int64_t> dates(count);
    for (int i = 0; i < count; ++i)
        dates[static_cast<std::size_t>(i)] = (i + 1) * 1000LL;
    std::shuffle(dates.begin(), dates.end(), std::mt19937(11));
    std::vector<std::pair<std::int64_t, std::string>> common, rare;
    f.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        const std::string text = i % 997 == 0 ? "rare needle" : i % 3 == 0 ? "a common word" : "other";
        const auto date = dates[static_cast<std::size_t>(i)];
        const auto id = f.addMessage(i % 2 ? a : b, {.text = text, .date = date});
        if (text == "a common word")
            common.emplace_back(date, str(id));
        else if (text == "rare needle")
            rare.emplace_back(date, str(id));
    }
    f.exec("COMMIT");
    auto newest = [](std::vector<std::pair<std::int64_t, std::string>> hits, std::size_t n) {
        std::sort(hits.begin(), hits.end(), std::greater<>());
        std::vector<std::string> out;
        for (std::size_t i = 0; i < std::min(n, hits.size()); ++i)
            out.push_back(hits[i].second);
        return out;
    };
    EXPECT_EQ(ids(search("COMMON", 5)), newest(common, 5));
    EXPECT_EQ(ids(search("common", 100)), newest(common, 100));
    EXPECT_EQ(ids(search("needle", 100)), newest(rare, 100));
    EXPECT_EQ(ids(search("needle", 20, {}, {}, "2001-01-01T00:00:00Z")), newest(rare, 20));
}

TEST_F(MessagesDatabaseTest, SearchSkipsMessagesWithoutAConversation)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto joined = f.addMessage(chat, {.text = "needle old", .date = 1});
    // Newer matches that no conversation holds.
    for (int i = 0; i < 5; ++i)
        f.exec("INSERT INTO message (text, date) VALUES ('needle orphan', " + std::to_string(10 + i) + ")");
    EXPECT_EQ(ids(search("needle", 1)), std::vector<std::string>{str(joined)});
    EXPECT_EQ(ids(search("needle", 20)), std::vector<std::string>{str(joined)});
}

// --- attachments -------------------------------------------------------------

class AttachmentsTest : public MessagesDatabaseTest {
protected:
    QString attachments() const { return home() + QStringLiteral("/Library/Messages/Attachments"); }

    QString writeFile(const QString &path, qint64 size)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return QFileInfo(path).canonicalFilePath();
    }

    std::vector<IMessageAttachmentContent> get(const std::string &id)
    {
        auto r = db().getAttachmentsSync(id);
        EXPECT_TRUE(r.success) << r.toJson();
        return r.data.value_or(std::vector<IMessageAttachmentContent>{});
    }
};

TEST_F(AttachmentsTest, MessageIdMustBeDecimal)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto m = f.addMessage(chat, {.text = "x", .date = 1, .hasAttachments = true});
    f.addAttachment(m, {.transferName = "a.bin"});
    for (const char *bad : {"abc", "", "12a", "1.0", " 1", "+", "99999999999999999999", "1 OR 1=1"}) {
        const auto r = db().getAttachmentsSync(bad);
        EXPECT_EQ(r.toJson(), "{\"error\":\"Invalid message_id: must be a numeric ROWID\",\"errorCode\":"
                              "\"INVALID_PARAM\",\"success\":false}")
            << bad;
    }
    EXPECT_EQ(get("+" + str(m)).size(), 1u);
    EXPECT_EQ(get("999").size(), 0u);
    EXPECT_EQ(get("-1").size(), 0u);
}

TEST_F(AttachmentsTest, FilesAreCheckedAndConfinedToTheAttachmentsFolder)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto m = f.addMessage(chat, {.text = "x", .date = 1, .hasAttachments = true});

    const QString png = writeFile(attachments() + QStringLiteral("/ab/01/photo.png"), 2048);
    writeFile(attachments() + QStringLiteral("/ab/02/doc.pdf"), 10);
    writeFile(attachments() + QStringLiteral("/ab/03/exact.jpg"), MessagesDatabase::maxImageBytes);
    writeFile(attachments() + QStringLiteral("/ab/04/huge.heic"), MessagesDatabase::maxImageBytes + 1);
    writeFile(attachments() + QStringLiteral("/ab/05/big.mov"), MessagesDatabase::maxImageBytes + 1);
    const QString secret = writeFile(home() + QStringLiteral("/.ssh/id_rsa"), 100);
    QDir().mkpath(attachments() + QStringLiteral("/ab/06"));
    QFile::link(secret, attachments() + QStringLiteral("/ab/06/link.png"));
    QDir().mkpath(attachments() + QStringLiteral("/ab/07/folder.png"));

    struct Case {
        std::optional<std::string> filename;
        std::optional<std::string> mime;
        std::string expected; // JSON without "attachment_id" and "total_bytes"
    };
    const std::string realPng = png.toStdString();
    const std::string realJpg =
        QFileInfo(attachments() + QStringLiteral("/ab/03/exact.jpg")).canonicalFilePath().toStdString();
    const std::string realPdf =
        QFileInfo(attachments() + QStringLiteral("/ab/02/doc.pdf")).canonicalFilePath().toStdString();
    auto escaped = [](std::string s) {
        std::string out;
        for (char c : s) {
            if (c == '/')
                out += '\\';
            out += c;
        }
        return out;
    };
    const Case cases[] = {
        {"~/Library/Messages/Attachments/ab/01/photo.png", "IMAGE/PNG",
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":true,\"mime_type\":\"IMAGE\\/PNG\",\"size_bytes\":2048"},
        {(home() + QStringLiteral("/Library/Messages/Attachments/ab/02/doc.pdf")).toStdString(), "application/pdf",
         "\"file_path\":\"" + escaped(realPdf) +
             "\",\"is_image\":false,\"mime_type\":\"application\\/"
             "pdf\",\"size_bytes\":10,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/ab/03/exact.jpg", "image/jpeg",
         "\"file_path\":\"" + escaped(realJpg) +
             "\",\"is_image\":true,\"mime_type\":\"image\\/jpeg\",\"size_bytes\":5242880"},
        {"~/Library/Messages/Attachments/ab/04/huge.heic", "image/heic",
         "\"is_image\":true,\"mime_type\":\"image\\/"
         "heic\",\"size_bytes\":5242881,\"skipped_reason\":\"file_too_large\""},
        {"~/Library/Messages/Attachments/ab/05/big.mov", "video/quicktime",
         "\"file_path\":\"" +
             escaped(QFileInfo(attachments() + QStringLiteral("/ab/05/big.mov")).canonicalFilePath().toStdString()) +
             "\",\"is_image\":false,\"mime_type\":\"video\\/"
             "quicktime\",\"size_bytes\":5242881,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/missing.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {std::nullopt, "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {"~/Library/Messages/Attachments/ab/06/link.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"~/Library/Messages/Attachments/../../../.ssh/id_rsa", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {secret.toStdString(), "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"Library/Messages/Attachments/ab/01/photo.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"outside_attachments_folder\""},
        {"~/Library/Messages/Attachments/ab/07/folder.png", "image/png",
         "\"is_image\":true,\"mime_type\":\"image\\/png\",\"skipped_reason\":\"file_not_found\""},
        {"~/Library/Messages/Attachments/ab/01/photo.png", "image/tiff",
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":false,\"mime_type\":\"image\\/"
             "tiff\",\"size_bytes\":2048,\"skipped_reason\":\"not_an_image\""},
        {"~/Library/Messages/Attachments/ab/01/photo.png", std::nullopt,
         "\"file_path\":\"" + escaped(realPng) +
             "\",\"is_image\":false,\"size_bytes\":2048,\"skipped_reason\":\"not_an_image\""},
    };
    std::vector<std::int64_t> rowIds;
    for (const auto &c : cases)
        rowIds.push_back(f.addAttachment(m, {.filename = c.filename, .mimeType = c.mime, .totalBytes = 7}));

    const auto got = get(str(m));
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string expected =
            "{\"attachment_id\":\"" + str(rowIds[i]) + "\"," + cases[i].expected + ",\"total_bytes\":7}";
        EXPECT_EQ(got[i].toJsonValue().toJson(), expected) << cases[i].filename.value_or("NULL");
    }
}
