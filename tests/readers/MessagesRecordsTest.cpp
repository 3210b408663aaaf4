/*
 * Pins down the JSON form of the message records: what encoding writes, what decoding accepts and
 * how results and failures are wrapped. Encoded output is compared as whole strings, so key order,
 * escaping and left-out keys all count. The decoding tests go through a helper that parses the
 * text and hands the value to the record type, where a mismatch throws coding::DecodingError.
 */
#include "readers/messages/ConversationType.h"
#include "readers/messages/IMessageAttachmentContent.h"
#include "readers/messages/IMessageConversation.h"
#include "readers/messages/IMessageResult.h"
#include "readers/messages/IMessageSearchResult.h"

#include <gtest/gtest.h>

using namespace zelm;

namespace {

// Parses the text and decodes it as type T from a fresh path, so the value counts as the root of
// the document.
template <class T>
T decode(const std::string &json)
{
    coding::Path path;
    return T::fromJsonValue(AnyCodable::fromJson(json), path);
}

} // namespace

// The expected strings list their keys sorted by name, not in the order the fields are set. A new
// field must therefore be placed by its key.
TEST(MessagesRecords, AbsentOptionalsAreLeftOut)
{
    // The contact name is never set, so its key is missing altogether instead of being null. The
    // participant count of 1 is the record's default.
    IMessageConversation c;
    c.conversationId = "7";
    c.phoneOrEmail = "+15551234567";
    EXPECT_EQ(c.toJsonValue().toJson(), "{\"conversation_id\":\"7\",\"isGroup\":false,\"participantCount\":1,"
                                        "\"phone_or_email\":\"+15551234567\",\"unreadCount\":0}");

    IMessageMessage m;
    m.id = "1";
    // An empty string is a value and is written, unlike an unset optional.
    m.date = "";
    EXPECT_EQ(m.toJsonValue().toJson(),
              "{\"date\":\"\",\"hasAttachments\":false,\"id\":\"1\",\"isFromMe\":false,\"isRead\":false}");
    // An empty list is written as [], which keeps it distinct from reactions that were never set.
    m.reactions = std::vector<IMessageReaction>{};
    EXPECT_EQ(
        m.toJsonValue().toJson(),
        "{\"date\":\"\",\"hasAttachments\":false,\"id\":\"1\",\"isFromMe\":false,\"isRead\":false,\"reactions\":[]}");

    // The inner message was checked above, so its own encoding is reused and only the wrapper is
    // spelled out.
    IMessageSearchResult r{m, "3", "chat3"};
    EXPECT_EQ(r.toJsonValue().toJson(), "{\"conversationId\":\"3\",\"conversationIdentifier\":\"chat3\",\"message\":" +
                                            m.toJsonValue().toJson() + "}");

    IMessageAttachmentContent a;
    a.attachmentId = "9";
    a.mimeType = "text/plain";
    EXPECT_EQ(a.toJsonValue().toJson(),
              "{\"attachment_id\":\"9\",\"is_image\":false,\"mime_type\":\"text\\/plain\",\"total_bytes\":0}");
}

TEST(MessagesRecords, EnvelopeShapes)
{
    using Result = IMessageResult<std::vector<IMessageConversation>>;
    // A success with no rows still has its data key, and both error keys are left out.
    EXPECT_EQ(Result::ok({}).toJson(), "{\"data\":[],\"success\":true}");
    EXPECT_EQ(
        Result::failure("Database query failed: no such table: chat", "QUERY_ERROR").toJson(),
        "{\"error\":\"Database query failed: no such table: chat\",\"errorCode\":\"QUERY_ERROR\",\"success\":false}");
    // Quote, backslash, slash and newline are escaped, while the accented letter passes through as
    // it is.
    EXPECT_EQ(IMessageResult<std::string>::failure("a\"b\\c/\u00e9\n", "X").toJson(),
              "{\"error\":\"a\\\"b\\\\c\\/\u00e9\\n\",\"errorCode\":\"X\",\"success\":false}");

    // A null data key reads back as no value, although encoding a failure leaves the key out.
    const auto back = Result::fromJson("{\"data\":null,\"error\":\"e\",\"errorCode\":\"C\",\"success\":false}");
    EXPECT_FALSE(back.success);
    EXPECT_EQ(back.data, std::nullopt);
    // The data is fine here, but the success key is missing, and it has no default.
    EXPECT_THROW(Result::fromJson("{\"data\":[]}"), coding::DecodingError);
}

TEST(MessagesRecords, DecodingIsStrict)
{
    // Valid baseline: contactName may be null. The two inputs after it each spoil one required
    // field, first by leaving out unreadCount, then by giving isGroup as the string "true", which
    // is not converted to a Bool.
    const std::string full = "{\"contactName\":null,\"conversation_id\":\"1\",\"isGroup\":false,\"participantCount\":2,"
                             "\"phone_or_email\":\"x\",\"unreadCount\":0}";
    const auto c = decode<IMessageConversation>(full);
    EXPECT_EQ(c.contactName, std::nullopt);
    EXPECT_EQ(c.participantCount, 2);
    EXPECT_THROW(decode<IMessageConversation>("{\"conversation_id\":\"1\",\"isGroup\":false,\"participantCount\":2,"
                                              "\"phone_or_email\":\"x\"}"),
                 coding::DecodingError);
    EXPECT_THROW(decode<IMessageConversation>("{\"conversation_id\":\"1\",\"isGroup\":\"true\",\"participantCount\":2,"
                                              "\"phone_or_email\":\"x\",\"unreadCount\":0}"),
                 coding::DecodingError);

    IMessageMessage m;
    m.id = "5";
    m.text = "hi";
    // The attachment's last field stays unset, so the round trip covers an absent optional as well
    // as filled lists.
    m.attachments = std::vector<IMessageAttachmentMeta>{{"1", "a.png", "image/png", 10, std::nullopt}};
    m.reactions = std::vector<IMessageReaction>{{"love", "+1555", "Ann", false}};
    m.replyToId = "4";
    EXPECT_EQ(decode<IMessageMessage>(m.toJsonValue().toJson()), m);
}

TEST(MessagesRecords, ConversationTypeRawValues)
{
    // Raw values match exactly: "Direct" with a capital and the empty string give no type.
    EXPECT_EQ(rawValue(ConversationType::group), "group");
    EXPECT_EQ(conversationTypeFromRawValue("direct"), ConversationType::direct);
    EXPECT_EQ(conversationTypeFromRawValue("Direct"), std::nullopt);
    EXPECT_EQ(conversationTypeFromRawValue(""), std::nullopt);
}
