/*
 * Checks the conversation list end to end: the tests write handles, chats and messages into a
 * fixture database through fixture(), read them back with list(), and compare the ids in order
 * along with the fields of single rows. Rows have to be written before list() is called, and where
 * a row is picked by position the test relies on dates chosen to fix the order. Expected values
 * are worked out from the inserted data alone, so ordering, type and unread rules are checked
 * independently of the query that applies them.
 */
#include "ContactFixtures.h"
#include "MessagesDatabaseTest.h"
#include "TypedStreamBuilder.h"

#include "readers/messages/AppleDate.h"
#include "readers/messages/ConversationListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace zelm;
using zelm::test::appleDate;

namespace {
// Adds nothing to the base and gives these tests their own suite name. The framework builds a new
// object for each test; ChatsWithoutMessagesComeLast counts on that, since it expects its first
// chat to have ROWID 1.
class ConversationListingTest : public zelm::test::MessagesDatabaseTest {};

TEST_F(ConversationListingTest, ListsConversationsNewestFirstWithTheirFields)
{
    // The number is written differently here than in the handle, "(555) 123-4567" against
    // "+15551234567", so the contact name is found only if both spellings are reduced to a common
    // form.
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

    // The display name is an empty string and not null, two values the listing has to keep apart.
    // Style 0 does not settle the chat type, so the three participants must.
    const auto group = f.addChat("chat123", std::string(""), 0);
    for (auto h : {ada, bob, carol})
        f.addParticipant(group, h);
    // The preview is the highest ROWID, the order key the latest date.
    f.addMessage(group, {.text = "later by date", .handle = bob, .date = appleDate("2024-06-01T00:00:00Z")});
    // No text is set, so the preview can only come from the encoded body. The message is inserted
    // last but dated April, before the June one, so the preview and the last message date of this
    // chat come from different messages.
    f.addMessage(group, {.body = zelm::test::typedStreamBody("from the body"),
                         .handle = carol,
                         .date = appleDate("2024-04-01T00:00:00Z")});

    const auto empty = f.addChat("nobody@example.com", std::string("Quiet"), 45);
    const auto noParticipants = f.addChat("+15550000000", std::nullopt, 1);
    f.addMessage(noParticipants, {.text = "x", .date = appleDate("2024-01-01T00:00:00Z")});

    const auto all = list();
    // Latest dates run June, May, January, and the chat with no message goes last. A fatal
    // assertion is used because the checks below index all[0] to all[3].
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
    EXPECT_FALSE(d.isGroup) << "style 45 is a one-to-one chat";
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

TEST_F(ConversationListingTest, PreviewsAreCutAtOneHundredCharacters)
{
    auto &f = fixture();
    // Eight bytes and two code points that count as one character. A hundred of them make 800
    // bytes and 200 code points, so a cut counted in either unit would shorten the first preview,
    // which must come back whole.
    const std::string emoji = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"; // thumbs up with a skin tone: one character
    std::string hundred, hundredOne;
    for (int i = 0; i < 100; ++i)
        hundred += emoji;
    // One character over the limit: the preview keeps the first hundred and gains an ellipsis, so
    // the result is itself 101 characters long.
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

TEST_F(ConversationListingTest, UnreadFilter)
{
    auto &f = fixture();
    const auto h1 = f.addHandle("a@x.com");
    const auto unread = f.addChat("one");
    f.addMessage(unread, {.text = "x", .handle = h1, .date = 5, .isRead = false});
    const auto read = f.addChat("two");
    f.addMessage(read, {.text = "x", .date = 4});
    const auto ownUnread = f.addChat("three");
    f.addMessage(ownUnread, {.text = "x", .isFromMe = true, .date = 3, .isRead = false});

    EXPECT_EQ(ids(list(20, ConversationType::all, true)), std::vector<std::string>{str(unread)})
        << "only unread messages that are not the user's own count";
}

// Group or one-to-one is one rule: "isGroup", the "direct" filter and the
// "group" filter agree for every style and number of participants.
TEST_F(ConversationListingTest, GroupOrOneToOne)
{
    struct Case {
        std::optional<int> style;
        int participants;
        bool isGroup;
    };
    const Case cases[] = {
        {43, 0, true},  {43, 1, true},  {43, 3, true},  // a group, even with one participant left
        {45, 0, false}, {45, 1, false}, {45, 2, false}, // one-to-one, whatever the participants
        {0, 0, false},  {0, 1, false},  {0, 2, true},   // other styles: more than one participant
        {1, 3, true},   {std::nullopt, 1, false},       {std::nullopt, 2, true},
    };
    auto &f = fixture();
    std::vector<std::int64_t> handles;
    // Three handles cover the largest participant count in the table; a case with more would index
    // past the end of this vector.
    for (int k = 0; k < 3; ++k)
        handles.push_back(f.addHandle("p" + std::to_string(k) + "@x.com"));
    std::vector<std::string> chats;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto chat = f.addChat("c" + std::to_string(i), std::nullopt, cases[i].style);
        for (int k = 0; k < cases[i].participants; ++k)
            f.addParticipant(chat, handles[static_cast<std::size_t>(k)]);
        // Dates fall by one per case, from 100 down to 89 for the twelve cases, so the
        // newest-first list comes back in table order and all[i] belongs to cases[i].
        f.addMessage(chat, {.text = "x", .date = 100 - static_cast<std::int64_t>(i)});
        chats.push_back(str(chat));
    }
    const auto all = list(100);
    ASSERT_EQ(ids(all), chats);
    std::vector<std::string> groups, direct;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].isGroup, cases[i].isGroup);
        EXPECT_EQ(all[i].participantCount, std::max(cases[i].participants, 1));
        (cases[i].isGroup ? groups : direct).push_back(chats[i]);
    }
    EXPECT_EQ(ids(list(100, ConversationType::group)), groups);
    EXPECT_EQ(ids(list(100, ConversationType::direct)), direct);
}

TEST_F(ConversationListingTest, ContactIdentifierFilter)
{
    auto &f = fixture();
    const auto phone = f.addHandle("+15551234567");
    const auto shortPhone = f.addHandle("555-1234");
    const auto mail = f.addHandle("Ann@Example.com");
    // Ends in ten percent signs, long enough for the match on the last ten characters. A contact
    // of ten underscores must find nothing, though as unescaped wildcards they would fit the end
    // of every handle of ten characters or more.
    const auto percent = f.addHandle("x%%%%%%%%%%");

    // Has no participants, so it can be found only by its chat identifier. That is why
    // "+15551234567" finds this chat and the group, while "(555) 123-4567" finds the group alone:
    // the match on final digits looks at handles.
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
    // Sorts the ids as text because listedFor does. Sorting them as numbers would disagree once
    // ids reach two digits, where "10" comes before "2".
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

TEST_F(ConversationListingTest, ListingWithoutTheJoinDateColumnKeepsTheOrder)
{
    auto &f = fixture({.joinMessageDate = false});
    const auto a = f.addChat("a");
    const auto b = f.addChat("b");
    f.addMessage(a, {.text = "old", .date = appleDate("2020-01-01T00:00:00Z")});
    f.addMessage(b, {.text = "new", .date = appleDate("2021-01-01T00:00:00Z")});
    // Inserted last, so it supplies the preview, yet the chat keeps 2020 as its last date: the
    // date is the maximum over the messages, not that of the newest row.
    f.addMessage(a, {.text = "older, but higher ROWID", .date = appleDate("2019-01-01T00:00:00Z")});
    const auto all = list();
    ASSERT_EQ(ids(all), (std::vector<std::string>{str(b), str(a)}));
    EXPECT_EQ(all[1].lastMessageDate, "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(all[1].lastMessagePreview, "older, but higher ROWID");
    // Confirms that the list above was really made without the column; otherwise the test could
    // pass through the ordinary path.
    EXPECT_FALSE(db().schema().hasJoinMessageDate);
}

TEST_F(ConversationListingTest, ListingOrderWithManyConversations)
{
    // Enough chats that the newest are found by walking the date index; the
    // expectation is worked out here from the dates alone.
    for (const bool joinDate : {true, false}) {
        SCOPED_TRACE(joinDate ? "join table keeps dates" : "no join dates");
        // Comes before the fixture is built because the second round has a different schema from
        // the one the first round's connection saw.
        db().invalidateConnection();
        auto &f = fixture({.joinMessageDate = joinDate});
        // One transaction around all the inserts avoids a commit per row. It has to be committed
        // before list() runs, since a separate connection would not see the rows until then.
        f.exec("BEGIN");
        std::vector<std::pair<std::int64_t, std::string>> latest; // date, chat id
        // The fixed seed, set anew in each round, gives both schemas the same dates and makes a
        // failure repeatable.
        std::mt19937 rng(5);
        std::uniform_int_distribution<std::int64_t> when(1, 1000000);
        for (int i = 0; i < 400; ++i) {
            const auto chat = f.addChat("chat" + std::to_string(i), std::nullopt, i % 3 ? 45 : 43);
            // Skips i = 9, 19, 29 and so on, which leaves 360 of the 400 chats with messages, more
            // than enough for the hundred read from latest below.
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
        // Newest first. Pairs with equal dates would fall back to descending id text, so the
        // expectation is only meaningful while the newest dates differ.
        std::sort(latest.begin(), latest.end(), std::greater<>());
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < 100; ++i)
            expected.push_back(latest[i].second);
        EXPECT_EQ(ids(list(100)), expected);
        EXPECT_EQ(list(100).front().lastMessageDate, AppleDate::formatAppleDate(latest.front().first));

        // Filters that leave many chats (walked) and fewer (looked up one
        // by one).
        std::vector<std::string> direct, groups;
        // Recovers the loop index from the ROWID, which is i + 1 in a new database: id 7 gives i =
        // 6, a multiple of 3 and so style 43, while id 8 gives i = 7 and style 45. Walking latest
        // in order keeps both lists newest first.
        for (const auto &[date, id] : latest) {
            auto &into = (std::stoll(id) - 1) % 3 != 0 ? direct : groups;
            if (into.size() < 50)
                into.push_back(id);
        }
        EXPECT_EQ(ids(list(50, ConversationType::direct)), direct);
        EXPECT_EQ(ids(list(50, ConversationType::group)), groups);
        const auto all = list(100, ConversationType::all);
        EXPECT_EQ(all.size(), 100u);
    }
}

TEST_F(ConversationListingTest, ChatsWithoutMessagesComeLast)
{
    auto &f = fixture();
    f.exec("BEGIN");
    // Only the first five chats get a message, dated 1000 down to 996, so they lead the list as
    // ids 1 to 5.
    for (int i = 0; i < 300; ++i) {
        const auto chat = f.addChat("chat" + std::to_string(i));
        if (i < 5)
            f.addMessage(chat, {.text = "m", .date = 1000 - i});
    }
    f.exec("COMMIT");
    // Five dated chats cannot fill a page of twenty, so fifteen chats without messages must make
    // up the rest; the row at index 5 is the first of them and has no date.
    const auto page = list(20);
    ASSERT_EQ(page.size(), 20u);
    EXPECT_EQ(ids(page).front(), "1");
    EXPECT_EQ(page[4].conversationId, "5");
    EXPECT_EQ(page[5].lastMessageDate, std::nullopt);
}

} // namespace
