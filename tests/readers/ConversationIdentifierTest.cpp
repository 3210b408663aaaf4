#include "MessagesDatabaseTest.h"

#include "readers/messages/ConversationIdentifier.h"

#include <gtest/gtest.h>

using namespace zelm;

namespace {

class ConversationIdentifierTest : public zelm::test::MessagesDatabaseTest {
protected:
    // The texts of the conversation `id` names, oldest first.
    std::vector<std::string> textsOf(const std::string &id)
    {
        std::vector<std::string> texts;
        for (const auto &m : messages(id))
            texts.insert(texts.begin(), m.text.value_or("?"));
        return texts;
    }
};


TEST_F(ConversationIdentifierTest, FormsOfAnIdentifier)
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
        {"43000", {}},                     // no chat 43000, and no identifier either
        {"+1 (555) 765-4321", {"in 42"}},  // the chat identifier, normalized
        {"+1 555 123 4567", {"in group"}}, // a handle, normalized
        {"555-123-4567", {"in group"}},    // a handle ending in the same ten digits
        {"ann@example.COM", {"mail"}},
        {"+15550000000", {}},
        {"' OR 1=1 --", {}},
        {"%%%%%%%%%%", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textsOf(c.id), c.texts) << c.id;
}

// A person with a one-to-one chat and group chats: every way of writing
// their number finds the one-to-one chat, and a decimal names a chat by
// ROWID only when that chat exists.
TEST_F(ConversationIdentifierTest, APersonResolvesToTheirOneToOneChat)
{
    auto &f = fixture();
    const auto ada = f.addHandle("+15551234567");
    const auto bob = f.addHandle("bob@example.com");
    const auto direct = f.addChat("+15551234567", std::nullopt, 45);
    f.addParticipant(direct, ada);
    f.addMessage(direct, {.text = "one-to-one", .handle = ada, .date = 1});
    for (int i = 0; i < 2; ++i) {
        // Newer chats, as a group created after the one-to-one chat is.
        const auto group = f.addChat("chat" + std::to_string(i), std::nullopt, 43);
        f.addParticipant(group, ada);
        f.addParticipant(group, bob);
        f.addMessage(group, {.text = "group", .handle = ada, .date = 2});
    }
    // A group whose only participant is Bob, and a short code that is all
    // digits.
    const auto bobs = f.addChat("chat-bob", std::nullopt, 43);
    f.addParticipant(bobs, bob);
    f.addMessage(bobs, {.text = "bob's group", .handle = bob, .date = 3});
    const auto shortCode = f.addChat("72000", std::nullopt, 45);
    f.addMessage(shortCode, {.text = "your code is 1234", .date = 4});
    // A chat with the ROWID 2 exists (a group): "2" names it even though
    // nothing has that identifier.
    struct Case {
        std::string id;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"+15551234567", {"one-to-one"}}, // an E.164 number is not a ROWID: there is no such chat
        {"15551234567", {"one-to-one"}},
        {"(555) 123-4567", {"one-to-one"}},
        {"+1 555-123-4567", {"one-to-one"}},
        {"BOB@example.com", {"bob's group"}}, // no one-to-one chat: the newest group
        {"72000", {"your code is 1234"}},
        {str(shortCode), {"your code is 1234"}},
        {"2", {"group"}},
        {"+2", {"group"}},
        {"-2", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(textsOf(c.id), c.texts) << c.id;
}

TEST_F(ConversationIdentifierTest, AnExactParticipantBeatsANumberEndingAlike)
{
    auto &f = fixture();
    const auto us = f.addHandle("+15559876543");
    const auto uk = f.addHandle("+445559876543");
    const auto group = f.addChat("chat-us", std::nullopt, 43);
    f.addParticipant(group, us);
    f.addMessage(group, {.text = "with the US number", .date = 1});
    const auto direct = f.addChat("+445559876543", std::nullopt, 45);
    f.addParticipant(direct, uk);
    f.addMessage(direct, {.text = "with the UK number", .date = 1});
    EXPECT_EQ(textsOf("+15559876543"), std::vector<std::string>{"with the US number"});
    EXPECT_EQ(textsOf("+44 555 987 6543"), std::vector<std::string>{"with the UK number"});
    EXPECT_EQ(textsOf("(555) 987-6543"), std::vector<std::string>{"with the UK number"})
        << "neither is exact: the one-to-one chat";
}

TEST(ConversationIdentifierRules, OneNormaliserPerRule)
{
    struct RowIdCase {
        const char *text;
        std::optional<std::int64_t> rowId;
    };
    const RowIdCase rowIds[] = {
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"042", 42},
        {"+15551234567", 15551234567},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto &c : rowIds)
        EXPECT_EQ(ConversationIdentifier::parseRowId(c.text), c.rowId) << c.text;

    struct TailCase {
        const char *text;
        std::optional<std::string> tail;
    };
    const TailCase tails[] = {
        {"(555) 123-4567", "5551234567"},
        {"+1 555 123 4567", "5551234567"},
        {"555-1234", std::nullopt},                // fewer than ten
        {"someone@5551234567.com", std::nullopt},  // an e-mail address
        {"urn:biz:12345678901", std::nullopt},     // letters
        {"+1 \u0665\u0665\u0665 123 4567", "\u0665\u0665\u06651234567"}, // characters, not bytes
    };
    for (const auto &c : tails)
        EXPECT_EQ(ConversationIdentifier::phoneTail(ConversationIdentifier(c.text).stripped()), c.tail) << c.text;

    EXPECT_EQ(ConversationIdentifier("+1 (555) 123-4567").stripped(), "+15551234567");
    EXPECT_EQ(ConversationIdentifier("Ann@Example.com").stripped(), "Ann@Example.com") << "letter case stays";
    EXPECT_EQ(ConversationIdentifier::escapeLike("50%_a\\b"), "50\\%\\_a\\\\b");
}

} // namespace
