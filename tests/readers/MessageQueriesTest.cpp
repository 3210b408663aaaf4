/*
 * Checks the queries that read message pages and search results from a Messages database. Each
 * test writes rows through the fixture, asks through the messages and search helpers of its base
 * class, and compares ids, which come back newest first. The page tests cover text, sender, date
 * bounds, attachments, replies and reactions; the search tests cover matching, limits, scope and
 * order. Dates are either real times converted by appleDate or small raw numbers where only the
 * order counts.
 */
#include "ContactFixtures.h"
#include "MessagesDatabaseTest.h"
#include "TypedStreamBuilder.h"

#include "readers/messages/MessageQueries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace zelm;
using zelm::test::appleDate;

namespace {
// Adds nothing to the base class; it gives these tests their suite name.
class MessageQueriesTest : public zelm::test::MessagesDatabaseTest {};

// --- messages ----------------------------------------------------------------

TEST_F(MessageQueriesTest, ReadsAPageOfMessages)
{
    // Stored in lower case while the handle below starts with ANN, so the name is found only if
    // case is ignored.
    zelm::test::AddressBookFixture::write(home(), {{.first = "Ann", .emails = {"ann@example.com"}}});
    auto &f = fixture();
    const auto ann = f.addHandle("ANN@example.com");
    const auto chat = f.addChat("ann@example.com");
    const auto m1 = f.addMessage(
        chat,
        {.text = "hello", .handle = ann, .date = appleDate("2024-05-01T10:00:00Z"), .isRead = false, .guid = "G1"});
    // The row carries Ann's handle and an unread flag, yet the user sent it: the expected message
    // has no sender and counts as read. A date of 0 sorts it to the end of the page.
    const auto m2 = f.addMessage(chat, {.text = "",
                                        .isFromMe = true,
                                        .handle = ann,
                                        .date = 0,
                                        .isRead = false,
                                        .guid = "G2",
                                        .threadOriginatorGuid = "G1"});
    // No text column at all, as opposed to the empty text above, so the text has to come from the
    // attributed body.
    const auto m3 = f.addMessage(chat, {.body = zelm::test::typedStreamBody("only in the body"),
                                        .handle = ann,
                                        .date = appleDate("2024-05-02T10:00:00Z"),
                                        .guid = "G3"});
    // Has neither text nor body. It is still listed, and as the newest row it comes first.
    f.addMessage(chat, {.handle = ann, .date = appleDate("2024-05-03T10:00:00Z"), .guid = "G4"});

    // Expected order by date: the row without text, m3, m1, and last the user's message with date
    // 0.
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

TEST_F(MessageQueriesTest, MessageFilters)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto d1 = appleDate("2024-05-01T10:00:00Z");
    const auto d2 = appleDate("2024-05-02T10:00:00Z");
    const auto d3 = appleDate("2024-05-03T10:00:00Z");
    const auto a = f.addMessage(chat, {.text = "a", .date = d1, .hasAttachments = true});
    const auto b = f.addMessage(chat, {.text = "b", .date = d2, .isRead = false});
    // The user's own message is stored as unread, and the unread filter below must still leave it
    // out.
    const auto c = f.addMessage(chat, {.text = "c", .isFromMe = true, .date = d3, .isRead = false});
    // Both rows carry an associated guid, and the type decides: 2000 is a reaction and is dropped,
    // while 1000 is a sticker and stays in the page.
    f.addMessage(chat, {.text = "reaction", .date = d3 + 1, .associatedGuid = "p:0/X", .associatedType = 2000});
    const auto sticker =
        f.addMessage(chat, {.text = "kept", .date = d3 + 2, .associatedGuid = "p:0/X", .associatedType = 1000});

    EXPECT_EQ(ids(messages(str(chat))), (std::vector<std::string>{str(sticker), str(c), str(b), str(a)}))
        << "reaction rows are not messages";
    // Both bounds are exclusive; a date without a time is ignored.
    EXPECT_EQ(ids(messages(str(chat), 50, "2024-05-03T10:00:00Z")), (std::vector<std::string>{str(b), str(a)}));
    // Fractional seconds and a numeric offset are accepted as well as the plain Z form. This is
    // the time of a, which the bound excludes.
    EXPECT_EQ(ids(messages(str(chat), 50, {}, "2024-05-01T10:00:00.000+00:00")),
              (std::vector<std::string>{str(sticker), str(c), str(b)}));
    EXPECT_EQ(ids(messages(str(chat), 50, "2024-05-03T10:00:00Z", "2024-05-01T10:00:00Z")),
              std::vector<std::string>{str(b)});
    // Taken as midnight, this bound would leave only a. All 4 messages come back, so it was not
    // applied.
    EXPECT_EQ(messages(str(chat), 50, "2024-05-02").size(), 4u);
    // The upper bound cannot be read and is ignored. The lower one, 12:00 at +02:00, is 10:00 UTC
    // and so equals the time of b, which is excluded; c and the sticker remain.
    EXPECT_EQ(messages(str(chat), 50, "yesterday", "2024-05-02T12:00:00+02:00").size(), 2u);
    EXPECT_EQ(ids(messages(str(chat), 50, {}, {}, true)), std::vector<std::string>{str(b)});
    EXPECT_EQ(ids(messages(str(chat), 50, {}, {}, false, true)), std::vector<std::string>{str(a)});
    // False asks for messages without attachments, 3 of 4 here, whereas leaving the argument out
    // asks for both kinds.
    EXPECT_EQ(messages(str(chat), 50, {}, {}, false, false).size(), 3u);
}

TEST_F(MessageQueriesTest, AttachmentMetadataAndReplies)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto withFiles = f.addMessage(chat, {.text = "photos", .date = 3, .hasAttachments = true, .guid = "A"});
    // Marked as having attachments although no attachment row is added for it. The result is then
    // no list at all, not an empty one.
    const auto flaggedOnly =
        f.addMessage(chat, {.text = "flag without rows", .date = 2, .hasAttachments = true, .guid = "B"});
    const auto attachment = f.addAttachment(withFiles, {.filename = "~/Library/Messages/Attachments/a.png",
                                                        .transferName = "a.png",
                                                        .mimeType = "image/png",
                                                        .totalBytes = 1234,
                                                        .uti = "public.png"});
    // Sets no field, to show that unknown names and types are left out of the JSON while
    // total_bytes appears as 0.
    const auto bare = f.addAttachment(withFiles, {});
    // A reply whose target is on another page.
    const auto old = f.addMessage(chat, {.text = "old", .date = 1, .guid = "OLD"});
    f.addMessage(chat, {.text = "reply", .date = 4, .guid = "R", .threadOriginatorGuid = "OLD"});
    f.addMessage(chat, {.text = "dangling reply", .date = 5, .guid = "R2", .threadOriginatorGuid = "MISSING"});

    // A limit of 4 cuts off the oldest of the five messages, "old". The reply at position 1 must
    // still resolve to its id, so the look-up cannot be confined to the page. The guid MISSING
    // belongs to no message and gives no id.
    const auto page = messages(str(chat), 4);
    ASSERT_EQ(page.size(), 4u);
    EXPECT_EQ(page[0].replyToId, std::nullopt);
    EXPECT_EQ(page[1].replyToId, str(old));
    const auto &files = page[2];
    ASSERT_TRUE(files.attachments);
    ASSERT_EQ(files.attachments->size(), 2u);
    // The order of the attachments is left open. Collecting the ids and expecting 2 of them makes
    // sure that each one was seen and none came twice.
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

TEST_F(MessageQueriesTest, ReactionsAreTheCurrentStatePerSender)
{
    auto &f = fixture();
    const auto ann = f.addHandle("+15551112222");
    const auto bob = f.addHandle("+15553334444");
    const auto chat = f.addChat("c");
    const auto target = f.addMessage(chat, {.text = "target", .date = 10, .guid = "T"});
    const auto other = f.addMessage(chat, {.text = "other", .date = 9, .guid = "O"});
    const auto quiet = f.addMessage(chat, {.text = "quiet", .date = 8, .guid = "Q"});
    // Every row gets the date 100, so the date cannot tell a reaction from its removal. The
    // outcome rests on the order in which the rows are added.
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
            // The schema was examined while the index was still there. A new connection makes the
            // queries look again and take the other route.
            db().invalidateConnection();
        }
        const auto page = messages(str(chat));
        // Makes sure that each round really takes the route it is named after.
        EXPECT_EQ(db().schema().hasAssociationIndex, indexed);
        ASSERT_EQ(ids(page), (std::vector<std::string>{str(target), str(other), str(quiet)}));
        ASSERT_TRUE(page[0].reactions);
        // A multiset leaves the order open but still fails on a repeat, such as Ann's second laugh
        // counted twice.
        std::multiset<std::string> got;
        for (const auto &r : *page[0].reactions)
            got.insert(r.toJsonValue().toJson());
        // Ann's love was taken back, so her like and her laugh remain: one sender can hold several
        // kinds at once. The code 2006 and the bare guid add nothing, and the user's own entry has
        // no sender.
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

// --- search ------------------------------------------------------------------

// A message matches when the text it shows contains the query, by one rule
// for the text column and the attributed body alike: ASCII letters in any
// case, everything else exactly, "%" and "_" literal.
TEST_F(MessageQueriesTest, SearchMatchesTheShownText)
{
    // The dates fall from 9 to 2 in the order of the rows, so the expected lists below can name
    // the ids in that order and be newest first.
    auto &f = fixture();
    const auto ann = f.addHandle("+15551112222");
    const auto a = f.addChat("+15551112222");
    f.addParticipant(a, ann);
    const auto b = f.addChat("b");
    const auto hello = f.addMessage(a, {.text = "hello there", .handle = ann, .date = 9, .guid = "H"});
    const auto body = f.addMessage(b, {.body = zelm::test::typedStreamBody("Hello from the body"), .date = 8});
    const auto longBody = f.addMessage(b, {.body = zelm::test::typedStreamBody("Long message, sorry"), .date = 7});
    const auto accented = f.addMessage(b, {.body = zelm::test::typedStreamBody("\xC3\x89mile says hi"), .date = 6});
    const auto percent = f.addMessage(b, {.text = "100% sure", .date = 5});
    const auto underscore = f.addMessage(b, {.text = "snake_case", .date = 4});
    const auto quote = f.addMessage(b, {.text = "it's", .date = 3});
    // A text column wins over the body, as it does when shown.
    const auto both = f.addMessage(b, {.text = "shown text", .body = zelm::test::typedStreamBody("hidden body"),
                                       .date = 2});
    // A body that holds no readable text shows nothing and matches nothing.
    f.addMessage(b, {.body = std::vector<std::uint8_t>{0x04, 0x0b, 's', 't', 'r', 'e', 'a', 'm'}, .date = 1});
    // Newer than every other row and containing "hello", so it would lead the results if reactions
    // were searched. It also gives the first message the like that is checked at the end.
    f.addMessage(
        a, {.text = "hello reaction", .handle = ann, .date = 10, .associatedGuid = "p:0/H", .associatedType = 2001});

    struct Case {
        const char *query;
        std::vector<std::int64_t> expected;
    };
    // As SQL wildcards "_" and "%" would match nearly every row, but here each finds only the text
    // that contains the character. The quote, the backslash and the OR condition are plain text as
    // well. The empty query matches each message that shows some text, eight in all.
    const Case cases[] = {
        {"Hello", {hello, body}},
        {"hello", {hello, body}},
        {"HELLO FROM", {body}},
        {"long message", {longBody}},
        {"\xC3\x89mile", {accented}},
        {"\xC3\xA9mile", {}}, // letters beyond ASCII keep their case
        // The archive's own bytes are not the message.
        {"NSDictionary", {}},
        {"streamtyped", {}},
        {"NSString", {}},
        {"__kIM", {}},
        {"_", {underscore}},
        {"e_c", {underscore}},
        {"%", {percent}},
        {"0%", {percent}},
        {"%%%%%%%%%%", {}},
        {"' OR 1=1 --", {}},
        {"it's", {quote}},
        {"\\", {}},
        {"shown", {both}},
        {"hidden", {}},
        {"", {hello, body, longBody, accented, percent, underscore, quote, both}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids(search(c.query)), strs(c.expected)) << c.query;
        // The first message is the only expected hit outside b, so the same list without it is
        // right for a search limited to b.
        EXPECT_EQ(ids(search(c.query, 20, str(b))), strs([&] {
                      std::vector<std::int64_t> inB;
                      for (auto id : c.expected)
                          if (id != hello)
                              inB.push_back(id);
                      return inB;
                  }()))
            << c.query << " within one conversation";
    }

    const auto hit = search("there");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].conversationId, str(a));
    EXPECT_EQ(hit[0].conversationIdentifier, "+15551112222");
    ASSERT_TRUE(hit[0].message.reactions) << "hits are enriched like a page";
    EXPECT_EQ(hit[0].message.reactions->front().type, "like");
    // The body that reads "hidden body" would be a second candidate, but its text column is shown
    // in its place.
    EXPECT_EQ(search("body")[0].message.text, "Hello from the body");
}

// Every body holds "NSDictionary" in its bytes: the page still fills with
// messages that show the word, newest first.
TEST_F(MessageQueriesTest, BodySearchFillsTheLimit)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    std::vector<std::int64_t> real;
    // One transaction for all the inserts. Otherwise SQLite would commit each row separately,
    // which is far slower.
    f.exec("BEGIN");
    for (int i = 0; i < 30; ++i)
        real.push_back(f.addMessage(chat, {.body = zelm::test::typedStreamBody("my dictionary " + std::to_string(i)),
                                           .date = 100 + i}));
    // The fillers are newer than the real matches. A search that applied its limit to raw byte
    // matches would spend all 20 places on them and return nothing.
    for (int i = 0; i < 50; ++i)
        f.addMessage(chat, {.body = zelm::test::typedStreamBody("filler " + std::to_string(i)), .date = 1000 + i});
    f.exec("COMMIT");
    // The ids were collected oldest first and results come newest first. With a limit of 20 the
    // expected hits run from "my dictionary 29" down to "my dictionary 10".
    std::reverse(real.begin(), real.end());
    EXPECT_EQ(ids(search("Dictionary", 20)), strs({real.begin(), real.begin() + 20}));
    EXPECT_EQ(ids(search("Dictionary", 20, "c")), strs({real.begin(), real.begin() + 20}));
    // The limit is above the number of matches, so this counts them: 30, without a single filler.
    EXPECT_EQ(search("Dictionary", 100).size(), 30u);
}

// SQLite's LIKE refuses patterns over 50,000 bytes; the search has no such
// limit.
TEST_F(MessageQueriesTest, SearchTakesQueriesOfAnyLength)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const std::string query(60000, 'a');
    const auto inText = f.addMessage(chat, {.text = "start " + query + " end", .date = 3});
    // The capital A in front shows that a body is still matched at this length with text around
    // the query.
    const auto inBody = f.addMessage(chat, {.body = zelm::test::typedStreamBody("A" + query), .date = 2});
    // One letter short of the query, so it must not match. A search that shortened long queries
    // would find it.
    f.addMessage(chat, {.text = std::string(59999, 'a'), .date = 1});

    // The search runs once over everything and once inside the conversation, because both have to
    // take the long query.
    for (const std::optional<std::string> &scope : {std::optional<std::string>(), std::optional<std::string>("c")}) {
        // Called directly to get at the result envelope. On failure only its first 300 characters
        // are printed, as it may hold the very long text.
        const auto r = db().searchMessagesSync(query, 20, scope, {}, {});
        ASSERT_TRUE(r.success) << r.toJson().substr(0, 300);
        EXPECT_EQ(ids(*r.data), strs({inText, inBody})) << scope.value_or("everywhere");
    }
}

TEST_F(MessageQueriesTest, SearchScopeAndDates)
{
    auto &f = fixture();
    // Inserted by hand to fix the ROWID at 42. The identifier is x, so the scope "42" can match
    // only as a ROWID, while "y" below matches as an identifier.
    f.exec("INSERT INTO chat (ROWID, chat_identifier, style) VALUES (42, 'x', 45)");
    const auto other = f.addChat("y");
    const auto d1 = appleDate("2024-01-01T00:00:00Z");
    const auto d2 = appleDate("2024-02-01T00:00:00Z");
    const auto in42 = f.addMessage(42, {.text = "note one", .date = d1});
    const auto inOther = f.addMessage(other, {.text = "note two", .date = d2});

    EXPECT_EQ(ids(search("note", 20, "42")), std::vector<std::string>{str(in42)});
    EXPECT_EQ(ids(search("note", 20, "y")), std::vector<std::string>{str(inOther)});
    // An unknown scope must give no hits; it must not fall back to searching every conversation.
    EXPECT_TRUE(search("note", 20, "+1 555 000 0000").empty()) << "an unknown conversation finds nothing";
    EXPECT_TRUE(search("note", 20, "+15550000000").empty()) << "a number that is no chat's ROWID or identifier";
    // The bound is exactly the date of the second note and is exclusive, so only the first
    // remains. The next line does the same with the lower bound.
    EXPECT_EQ(ids(search("note", 20, {}, "2024-02-01T00:00:00Z")), std::vector<std::string>{str(in42)});
    EXPECT_EQ(ids(search("note", 20, {}, {}, "2024-01-01T00:00:00Z")), std::vector<std::string>{str(inOther)});
    EXPECT_EQ(search("note", 20, {}, "2024-02-01").size(), 2u) << "a date without a time is ignored";
}

TEST_F(MessageQueriesTest, SearchOverManyMessagesFindsTheNewestMatches)
{
    // More messages than the recent window the search looks at first, with
    // dates in no relation to the ROWIDs.
    auto &f = fixture();
    const auto a = f.addChat("a");
    const auto b = f.addChat("b");
    // Exceeds the window by 2000 messages, so looking at the recent ones alone cannot give the
    // right answer.
    constexpr int count = MessageQueries::recentWindow + 2000;
    std::vector<std::int64_t> dates(count);
    for (int i = 0; i < count; ++i)
        dates[static_cast<std::size_t>(i)] = (i + 1) * 1000LL;
    // A fixed seed gives the same shuffle on every run with the same standard library, so a
    // failure can be repeated.
    std::shuffle(dates.begin(), dates.end(), std::mt19937(11));
    std::vector<std::pair<std::int64_t, std::string>> common, rare;
    f.exec("BEGIN");
    for (int i = 0; i < count; ++i) {
        // The test for 997 comes first, so a number divisible by both, such as 2991, is rare and
        // not common. Rare matches lie far apart, which forces the search to look beyond the
        // window to collect them.
        const std::string text = i % 997 == 0 ? "rare needle" : i % 3 == 0 ? "a common word" : "other";
        const auto date = dates[static_cast<std::size_t>(i)];
        const auto id = f.addMessage(i % 2 ? a : b, {.text = text, .date = date});
        if (text == "a common word")
            common.emplace_back(date, str(id));
        else if (text == "rare needle")
            rare.emplace_back(date, str(id));
    }
    f.exec("COMMIT");
    // Works out the expected answer independently of the database: sort by date, newest first, and
    // keep at most n ids. The vector is taken by value so that sorting leaves the caller's list
    // alone.
    auto newest = [](std::vector<std::pair<std::int64_t, std::string>> hits, std::size_t n) {
        std::sort(hits.begin(), hits.end(), std::greater<>());
        std::vector<std::string> out;
        for (std::size_t i = 0; i < std::min(n, hits.size()); ++i)
            out.push_back(hits[i].second);
        return out;
    };
    EXPECT_EQ(ids(search("COMMON", 5)), newest(common, 5));
    EXPECT_EQ(ids(search("common", 100)), newest(common, 100));
    // Rare matches are spread over all the rows, and their dates say nothing about where they are
    // stored.
    EXPECT_EQ(ids(search("needle", 100)), newest(rare, 100));
    // The bound is Apple's reference date, which is 0 in the database, and all dates here are
    // above it. It removes nothing, but the search has to give the same order with a date filter
    // in place.
    EXPECT_EQ(ids(search("needle", 20, {}, {}, "2001-01-01T00:00:00Z")), newest(rare, 20));
}

TEST_F(MessageQueriesTest, SearchSkipsMessagesWithoutAConversation)
{
    auto &f = fixture();
    const auto chat = f.addChat("c");
    const auto joined = f.addMessage(chat, {.text = "needle old", .date = 1});
    // Newer matches that no conversation holds.
    for (int i = 0; i < 5; ++i)
        f.exec("INSERT INTO message (text, date) VALUES ('needle orphan', " + std::to_string(10 + i) + ")");
    // With room for one hit, the orphans have to be dropped before the limit is applied; otherwise
    // the newest of them, dated 14, would take the only place and the joined message would be
    // lost.
    EXPECT_EQ(ids(search("needle", 1)), std::vector<std::string>{str(joined)});
    // With room to spare the orphans still do not appear, since a hit has to name its
    // conversation.
    EXPECT_EQ(ids(search("needle", 20)), std::vector<std::string>{str(joined)});
}

} // namespace
