/*
 * Drives the iMessage tools as a caller does, with a tool name and raw JSON parameters, and
 * compares the JSON envelope that comes back. Tests built on the test class work in a temporary
 * home: a MessagesFixture writes the Messages database there, a contact resolver turns handles
 * into names, and the executor answers through the service that reads both. They cover exact
 * output, parameter decoding, error codes and overlapping calls. Two tests do without that class:
 * one checks the tool definitions, the other that the shared executor follows the database
 * setting.
 */
#include "ContactFixtures.h"
#include "MessagesFixture.h"

#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/ContactResolver.h"
#include "readers/contacts/ContactStore.h"
#include "readers/messages/IMessageService.h"
#include "readers/messages/IMessageToolExecutor.h"
#include "readers/messages/IMessageToolManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace zelm;
using zelm::test::appleDate;
using zelm::test::MessagesFixture;

namespace {

// A contact store that only records the thread it is read on.
class ThreadRecordingStore final : public ContactStore {
public:
    AuthorizationStatus authorizationStatus() const override { return AuthorizationStatus::authorized; }
    QCoro::Task<bool> requestAccess() override { co_return true; }
    // The look-ups find nobody, so a name in a tool's answer has to come from the address book
    // files under the temporary home.
    std::vector<Contact> unifiedContactsMatchingName(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingPhoneNumber(const QString &) const override { return {}; }
    std::vector<Contact> unifiedContactsMatchingEmailAddress(const QString &) const override { return {}; }
    void enumerateContacts(const std::function<void(const Contact &)> &) const override
    {
        // The flag only goes from false to true, so a single read on the main thread is remembered
        // whatever reads follow. The visitor is not called, which makes this a store without
        // contacts.
        readOnMainThread = readOnMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
        ++reads;
    }
    mutable std::atomic<bool> readOnMainThread{false};
    mutable std::atomic<int> reads{0};
};

// Wires a resolver, service and executor to one temporary home. The member order matters: the home
// and the store come before the objects that are built from them, and destruction runs the other
// way, so the executor and service go first and the directory last.
class IMessageToolExecutorTest : public ::testing::Test {
protected:
    QString home() const { return m_home.path(); }

    std::string run(const char *tool, const QByteArray &parameters)
    {
        // Blocks the test while an event loop runs, so work finished on another thread can still
        // be delivered here.
        const QByteArray out = QCoro::waitFor(m_executor.execute(QString::fromUtf8(tool), parameters));
        return out.toStdString();
    }

    // Chat 1 with Ada: her message, the user's reply with a picture, and
    // her love on the reply.
    void buildGoldenFixture()
    {
        // The number is written with spaces and brackets while the handle below has digits only,
        // so finding Ada's name also depends on phone numbers being compared without their
        // formatting.
        zelm::test::AddressBookFixture::write(home(),
                                              {{.first = "Ada", .last = "Lovelace", .phones = {"+1 (555) 123-4567"}}});
        m_fixture = std::make_unique<MessagesFixture>(home());
        auto &f = *m_fixture;
        const auto ada = f.addHandle("+15551234567");
        const auto chat = f.addChat("+15551234567");
        f.addParticipant(chat, ada);
        // The golden strings rely on the insertion order: this message gets id 1, the reply id 2
        // and the reaction id 3. The slash in the text is there to show up escaped in the JSON.
        f.addMessage(chat, {.text = "Hi/there",
                            .handle = ada,
                            .date = appleDate("2024-05-01T10:00:00Z"),
                            .isRead = false,
                            .guid = "G1"});
        // The originator guid G1 names Ada's message, which the output turns into a replyToId of
        // 1.
        const auto reply = f.addMessage(chat, {.text = "Reply",
                                               .isFromMe = true,
                                               .date = appleDate("2024-05-01T10:01:00Z"),
                                               .hasAttachments = true,
                                               .guid = "G2",
                                               .threadOriginatorGuid = "G1"});
        f.addAttachment(reply, {.filename = "~/Library/Messages/Attachments/a/b/pic.png",
                                .transferName = "pic.png",
                                .mimeType = "image/png",
                                .totalBytes = 3,
                                .uti = "public.png"});
        // Type 2000 pointing at G2 is a reaction on the reply. It shows up as the entry "love" on
        // message 2 and not as a message of its own.
        f.addMessage(chat, {.text = "Loved \u201cReply\u201d",
                            .handle = ada,
                            .date = appleDate("2024-05-01T10:02:00Z"),
                            .guid = "G3",
                            .associatedGuid = "p:0/G2",
                            .associatedType = 2000});
        QDir().mkpath(home() + QStringLiteral("/Library/Messages/Attachments/a/b"));
        QFile file(home() + QStringLiteral("/Library/Messages/Attachments/a/b/pic.png"));
        // ASSERT_TRUE returns from the enclosing function, so this helper has to return void.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Three bytes, in line with the totalBytes of 3 above. The file is flushed and closed when
        // the helper returns, before a tool can look at it.
        file.write("png");
    }

    // Gives the home as it appears inside JSON output, where each slash is escaped: /tmp/x becomes
    // \/tmp\/x. The canonical path is used because a temporary directory may be reached through a
    // symbolic link, which the tool's file_path has resolved.
    std::string escapedHome() const
    {
        std::string out;
        for (char c : QDir(home()).canonicalPath().toStdString()) {
            if (c == '/')
                out += '\\';
            out += c;
        }
        return out;
    }

    QTemporaryDir m_home;
    ThreadRecordingStore m_store;
    ContactResolver m_resolver{ReaderLocations::underHome(m_home.path()), &m_store};
    // Left empty until a test creates it, so a test can also run a tool while there is no chat.db.
    std::unique_ptr<MessagesFixture> m_fixture;
    IMessageService m_service{ReaderLocations::underHome(m_home.path()), m_resolver};
    IMessageToolExecutor m_executor{m_service};
};

// Shared by the page and the search expectations, so both must render a message the same way. The
// keys are in alphabetical order, and replyToId, attachments and reactions are left out because
// the message has none.
const std::string adaMessage = "{\"date\":\"2024-05-01T10:00:00.000Z\",\"hasAttachments\":false,\"id\":\"1\","
                               "\"isFromMe\":false,\"isRead\":false,\"senderIdentifier\":\"+15551234567\","
                               "\"senderName\":\"Ada Lovelace\",\"text\":\"Hi\\/there\"}";


TEST_F(IMessageToolExecutorTest, GoldenEnvelopes)
{
    buildGoldenFixture();
    // The reaction is the newest row, so it supplies the date and preview here although it is not
    // listed as a message. The unread count of 1 is Ada's first message; the user's reply does not
    // add to it.
    EXPECT_EQ(run("list_imessage_conversations", "{}"),
              "{\"data\":[{\"contactName\":\"Ada Lovelace\",\"conversation_id\":\"1\",\"isGroup\":false,"
              "\"lastMessageDate\":\"2024-05-01T10:02:00.000Z\",\"lastMessagePreview\":\"Loved \u201cReply\u201d\","
              "\"participantCount\":1,\"phone_or_email\":\"+15551234567\",\"unreadCount\":1}],\"success\":true}");

    // Newest first: the reply, id 2, comes before Ada's message. The reply carries no sender
    // fields because the user wrote it.
    EXPECT_EQ(
        run("get_imessage_messages", R"({"conversation_id":"1"})"),
        "{\"data\":[{\"attachments\":[{\"attachment_id\":\"1\",\"file_name\":\"pic.png\",\"mime_type\":"
        "\"image\\/png\",\"total_bytes\":3,\"uti\":\"public.png\"}],\"date\":\"2024-05-01T10:01:00.000Z\","
        "\"hasAttachments\":true,\"id\":\"2\",\"isFromMe\":true,\"isRead\":true,\"reactions\":[{\"isFromMe\":false,"
        "\"senderIdentifier\":\"+15551234567\",\"senderName\":\"Ada Lovelace\",\"type\":\"love\"}],"
        "\"replyToId\":\"1\",\"text\":\"Reply\"}," +
            adaMessage + "],\"success\":true}");

    // The upper-case query finds "Hi/there", so case does not matter. Each hit wraps the message
    // together with the conversation it belongs to.
    EXPECT_EQ(run("search_imessage", R"({"query":"THERE"})"),
              "{\"data\":[{\"conversationId\":\"1\",\"conversationIdentifier\":\"+15551234567\",\"message\":" +
                  adaMessage + "}],\"success\":true}");

    // The stored name starts with "~", which has to expand to the temporary home and not to the
    // home of whoever runs the test.
    const std::string attachments = run("get_imessage_attachments", R"({"message_id":"2"})");
    EXPECT_EQ(attachments,
              "{\"data\":[{\"attachment_id\":\"1\",\"file_name\":\"pic.png\",\"file_path\":\"" + escapedHome() +
                  "\\/Library\\/Messages\\/Attachments\\/a\\/b\\/pic.png\",\"is_image\":true,\"mime_type\":"
                  "\"image\\/png\",\"size_bytes\":3,\"total_bytes\":3}],\"success\":true}");
    // Escaped slashes decode back to the plain path.
    const auto decoded = AnyCodable::fromJson(attachments);
    EXPECT_EQ(*decoded.find("data")->array()->front().find("file_path")->string(),
              QDir(home()).canonicalPath().toStdString() + "/Library/Messages/Attachments/a/b/pic.png");

    EXPECT_FALSE(m_store.readOnMainThread) << "names are loaded on the reader's worker";
    // Without this the check above would also pass if the store had never been read.
    EXPECT_GE(m_store.reads.load(), 1);
}

TEST_F(IMessageToolExecutorTest, UnknownToolNames)
{
    // Names are matched whole and in exact case, so a different case, a prefix or an empty name is
    // unknown. The last name holds a slash to show that the echoed name is escaped like other JSON
    // text.
    for (const char *name : {"LIST_IMESSAGE_CONVERSATIONS", "list_imessage", "search_contacts", "", "get/it"}) {
        std::string escaped;
        for (const char *p = name; *p; ++p) {
            if (*p == '/')
                escaped += '\\';
            escaped += *p;
        }
        // No database exists in this test, yet the answer is UNKNOWN_TOOL and not a database
        // error: the name is judged first.
        EXPECT_EQ(run(name, "{}"),
                  "{\"error\":\"Unknown tool: " + escaped + "\",\"errorCode\":\"UNKNOWN_TOOL\",\"success\":false}");
    }
}

TEST_F(IMessageToolExecutorTest, ParameterDecoding)
{
    m_fixture = std::make_unique<MessagesFixture>(home());
    // Odd numbers get style 45 and count as direct chats, even ones get 43 and count as groups, so
    // 1 to 25 gives 13 direct and 12 group chats. Only chat 3 has an unread message.
    for (int i = 1; i <= 25; ++i) {
        const auto chat = m_fixture->addChat("c" + std::to_string(i), std::nullopt, i % 2 ? 45 : 43);
        m_fixture->addMessage(chat, {.text = "m", .date = i, .isRead = i != 3});
    }
    // Returns the number of entries in data, or -1 when there is no such array, so an error
    // envelope cannot pass for an empty result of 0.
    auto count = [&](const char *tool, const QByteArray &params) -> long {
        const auto v = AnyCodable::fromJson(run(tool, params));
        const auto *data = v.find("data");
        return data && data->array() ? static_cast<long>(data->array()->size()) : -1;
    };
    struct Case {
        const char *params;
        long expected;
    };
    // With 25 chats, a result of 20 shows the default limit at work. A limit of 0 returns nothing,
    // while -1 and 5000 both return all 25. Type names match in any case, but an unknown one such
    // as "groups" filters nothing instead of failing. The camel-case unreadOnly is ignored: it
    // gives the default 20, not the single unread chat.
    const Case listCases[] = {
        {"", 20},
        {"{}", 20},
        {R"({"limit":null})", 20},
        {R"({"limit":3})", 3},
        {R"({"limit":3.0})", 3},
        {R"({"limit":0})", 0},
        {R"({"limit":-1})", 25},
        {R"({"limit":5000})", 25},
        {R"({"type":"DIRECT","limit":100})", 13},
        {R"({"type":"Group","limit":100})", 12},
        {R"({"type":"groups","limit":100})", 25},
        {R"({"type":"","limit":100})", 25},
        {R"({"type":null,"limit":100})", 25},
        {R"({"unread_only":true})", 1},
        {R"({"unreadOnly":true})", 20},
        {R"({"contact_identifier":"c7"})", 1},
    };
    for (const auto &c : listCases)
        EXPECT_EQ(count("list_imessage_conversations", c.params), c.expected) << c.params;

    // A conversation can be named by its ROWID, "1", or by its identifier, "c2". A null
    // has_attachments means no filter, which differs from false.
    const Case messageCases[] = {
        {R"({"conversation_id":"1"})", 1},
        {R"({"conversation_id":"c2","limit":7})", 1},
        {R"({"conversation_id":"c2","before":"2024-01-01","unread_only":false,"has_attachments":null})", 1},
        {R"({"conversation_id":"c2","limit":0})", 0},
    };
    for (const auto &c : messageCases)
        EXPECT_EQ(count("get_imessage_messages", c.params), c.expected) << c.params;

    // All 25 messages read "m", so the first case is cut to 20 by the default limit.
    const Case searchCases[] = {
        {R"({"query":"m"})", 20},
        {R"({"query":"m","limit":3})", 3},
        {R"({"query":"m","limit":0})", 0},
    };
    for (const auto &c : searchCases)
        EXPECT_EQ(count("search_imessage", c.params), c.expected) << c.params;
}

TEST_F(IMessageToolExecutorTest, MalformedParametersAreExecutionErrors)
{
    // The database exists here, so a missing chat.db cannot be the reason for these failures.
    m_fixture = std::make_unique<MessagesFixture>(home());
    struct Case {
        const char *tool;
        const char *params;
    };
    // Decoding forgives less about types than about values: a limit of 2.5 or "5" fails, though
    // 3.0 and 5000 are accepted. Empty parameters fail only for tools with a required key, and a
    // required key that is null, misspelt as conversationId or of the wrong type is an error as
    // well.
    const Case cases[] = {
        {"list_imessage_conversations", R"({"limit":"5"})"},
        {"list_imessage_conversations", R"({"limit":2.5})"},
        {"list_imessage_conversations", R"({"unread_only":"true"})"},
        {"list_imessage_conversations", R"({"type":3})"},
        {"list_imessage_conversations", "[]"},
        {"list_imessage_conversations", "not json"},
        {"get_imessage_messages", ""},
        {"get_imessage_messages", "{}"},
        {"get_imessage_messages", R"({"conversation_id":null})"},
        {"get_imessage_messages", R"({"conversationId":"1"})"},
        {"get_imessage_messages", R"({"conversation_id":1})"},
        {"get_imessage_messages", R"({"conversation_id":"1","has_attachments":"yes"})"},
        {"search_imessage", R"({"limit":5})"},
        {"search_imessage", R"({"query":"x","before":5})"},
        {"get_imessage_attachments", R"({"message_id":5})"},
        {"get_imessage_attachments", ""},
    };
    for (const auto &c : cases) {
        const std::string out = run(c.tool, c.params);
        const auto v = AnyCodable::fromJson(out);
        EXPECT_EQ(*v.find("errorCode")->string(), "EXECUTION_ERROR") << c.tool << " " << c.params;
        EXPECT_TRUE(v.find("error")->string()->starts_with("Tool execution failed: ")) << out;
        EXPECT_EQ(v.find("data"), nullptr);
        EXPECT_EQ(v.find("success")->boolean(), false);
        // Exactly error, errorCode and success, so nothing else slips into the envelope.
        EXPECT_EQ(v.object()->size(), 3u);
    }
}

TEST_F(IMessageToolExecutorTest, ServiceFailuresPassThrough)
{
    // Runs before the fixture exists. The missing database is reported ahead of the bad
    // message_id, and the path is shown with "~" instead of the real temporary directory.
    EXPECT_EQ(run("get_imessage_attachments", R"({"message_id":"abc"})"),
              "{\"error\":\"Cannot access Messages database: ~\\/Library\\/Messages\\/chat.db does not exist. Copy "
              "(or mount) the Messages folder of a Mac's ~\\/Library and set \\\"messagesDatabasePath\\\" to its "
              "chat.db.\",\"errorCode\":\"PERMISSION_DENIED\",\"success\":false}");
    // The same executor is used again once the database is there, so an earlier failure to open it
    // must not stick. Now the id itself is rejected.
    m_fixture = std::make_unique<MessagesFixture>(home());
    EXPECT_EQ(run("get_imessage_attachments", R"({"message_id":"abc"})"),
              "{\"error\":\"Invalid message_id: must be a numeric "
              "ROWID\",\"errorCode\":\"INVALID_PARAM\",\"success\":false}");
}

TEST_F(IMessageToolExecutorTest, CallsInFlightTogetherEachGetTheirAnswer)
{
    buildGoldenFixture();
    // All three calls are started before the first is awaited, and they are awaited in reverse
    // order, so an answer handed to the wrong caller would show. The expected contents differ:
    // message 1 has no attachments, there is one chat, and one message matches "Reply" because the
    // reaction quoting it is not a hit.
    auto a = m_executor.execute(QStringLiteral("search_imessage"), R"({"query":"Reply"})");
    auto b = m_executor.execute(QStringLiteral("list_imessage_conversations"), {});
    auto c = m_executor.execute(QStringLiteral("get_imessage_attachments"), R"({"message_id":"1"})");
    EXPECT_TRUE(AnyCodable::fromJson(QCoro::waitFor(c).toStdString()).find("data")->array()->empty());
    EXPECT_EQ(AnyCodable::fromJson(QCoro::waitFor(b).toStdString()).find("data")->array()->size(), 1u);
    EXPECT_EQ(AnyCodable::fromJson(QCoro::waitFor(a).toStdString()).find("data")->array()->size(), 1u);
}

TEST(IMessageToolManifest, Catalogue)
{
    const auto tools = IMessageToolManifest::generateToolDefinitions();
    // An assertion that stops the test, because the code below indexes the first four entries.
    ASSERT_EQ(tools.size(), 4u);
    const char *names[] = {"list_imessage_conversations", "get_imessage_messages", "search_imessage",
                           "get_imessage_attachments"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(*tools[i].find("name")->string(), names[i]);

    // The first definition is compared in full, which pins the key order, the defaults and the
    // enum. The others are checked only at chosen points.
    EXPECT_EQ(
        AnyCodable(tools[0]).toJson(),
        "{\"description\":\"List recent iMessage conversations. Returns conversation_id, phone_or_email, contact "
        "name, last message preview, and unread count. Use this to find a conversation_id before calling "
        "get_imessage_messages. Pass contact_identifier to filter by a specific phone number or email.\","
        "\"name\":\"list_imessage_conversations\",\"parameters\":{\"properties\":{\"contact_identifier\":{"
        "\"description\":\"Phone number or email to filter by. Returns only conversations involving this "
        "participant.\",\"type\":\"string\"},\"limit\":{\"default\":20,\"description\":\"Maximum conversations "
        "to return (1-100)\",\"type\":\"integer\"},\"type\":{\"default\":\"all\",\"description\":\"Filter by "
        "conversation type: 'all' (default), 'direct' (1:1 chats), or 'group' (group chats)\",\"enum\":[\"all\","
        "\"direct\",\"group\"],\"type\":\"string\"},\"unread_only\":{\"default\":false,\"description\":\"If true, "
        "only return conversations with unread messages\",\"type\":\"boolean\"}},\"required\":[],\"type\":"
        "\"object\"}}");

    const auto &messages = *tools[1].find("parameters");
    EXPECT_EQ(AnyCodable(*messages.find("required")).toJson(), "[\"conversation_id\"]");
    EXPECT_NE(tools[1].find("description")->string()->find("search_imessage \u2014 do NOT"), std::string::npos);
    EXPECT_EQ(messages.find("properties")->find("limit")->find("default")->integer(), 50);
    EXPECT_EQ(*messages.find("properties")->find("before")->find("description")->string(),
              "ISO 8601 date - only return messages sent before this time (for pagination)");
    // No default is given, because leaving has_attachments out means no filter, and neither true
    // nor false would say that.
    EXPECT_EQ(messages.find("properties")->find("has_attachments")->find("default"), nullptr);
    const auto &search = *tools[2].find("parameters")->find("properties");
    EXPECT_EQ(*search.find("before")->find("description")->string(),
              "ISO 8601 date - only return messages sent before this time");
    EXPECT_EQ(*search.find("since")->find("description")->string(),
              *messages.find("properties")->find("since")->find("description")->string());
    EXPECT_EQ(AnyCodable(*tools[3].find("parameters")->find("required")).toJson(), "[\"message_id\"]");
}

// The shared executor reads the database the settings name, and follows a
// change of the setting without a restart.
TEST(IMessageToolExecutorShared, FollowsTheLocationSettings)
{
    // Declared before the service root, so the directory is removed only after the shared
    // instances are gone.
    QTemporaryDir dir;
    // Fresh shared instances, gone with the test.
    ServiceRoot root;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    MessagesFixture a(first);
    // Each database holds one chat with its own identifier, so the identifier in the answer tells
    // which database was read. The chats have no messages and are listed all the same.
    a.addChat("in-first");
    MessagesFixture b(second);
    b.addChat("in-second");

    UserDefaults &defaults = UserDefaults::standard();
    const QString key = QLatin1String(ReaderLocations::messagesDatabaseKey);
    // One executor, taken before the setting changes: it follows the
    // change itself, nobody makes a new one.
    IMessageToolExecutor &executor = IMessageToolExecutor::shared();
    // Gives the identifier of the one listed chat. With any other outcome it gives the whole
    // envelope, so a failed comparison prints the tool's error.
    const auto listed = [&executor] {
        const QByteArray out =
            QCoro::waitFor(executor.execute(QStringLiteral("list_imessage_conversations"), QByteArray()));
        const auto v = AnyCodable::fromJson(out.toStdString());
        const auto *data = v.find("data");
        return data && data->array() && data->array()->size() == 1
                   ? *data->array()->front().find("phone_or_email")->string()
                   : out.toStdString();
    };
    // Stops the test if the setting cannot be stored; otherwise the comparison below would blame
    // the executor for reading the wrong file.
    ASSERT_TRUE(defaults.set(key, MessagesFixture::databasePath(first)));
    EXPECT_EQ(listed(), "in-first");
    ASSERT_TRUE(defaults.set(key, MessagesFixture::databasePath(second)));
    EXPECT_EQ(listed(), "in-second");
    EXPECT_EQ(&IMessageToolExecutor::shared(), &executor) << "the settings made a new executor";
    // The stored path points into the temporary directory, which is about to disappear.
    defaults.remove(key);
}

} // namespace
