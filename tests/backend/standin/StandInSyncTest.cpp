// The stand-in's sync protocol, driven by hand over a raw WebSocket.
#include "RawSyncClient.h"
#include "StandInBackend.h"

#include "backend/realtime/WireValue.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>

using zelm::AnyCodable;
using zelm::realtime::decodeU64;
using zelm::realtime::encodeU64;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

namespace {

std::string typeOf(const AnyCodable &message)
{
    const AnyCodable *type = message.find("type");
    return type && type->string() ? *type->string() : std::string("<none>");
}

// Takes the pointer from find() directly. An absent field gives "<absent>" and a null one gives
// "null", so the tests can tell the two apart.
std::string jsonOf(const AnyCodable *value) { return value ? value->toJson() : std::string("<absent>"); }

// Gives 0 when the version or its ts is missing or not a string, which then fails the lower-bound
// checks against a wall-clock time.
std::uint64_t tsOf(const AnyCodable &message, const char *version)
{
    const AnyCodable *v = message.find(version);
    const AnyCodable *ts = v ? v->find("ts") : nullptr;
    return ts && ts->string() ? decodeU64(*ts->string()) : 0;
}

// The session id goes in unescaped, so it must not hold quotes or backslashes. A count above 0
// plays a reconnect.
std::string connectMessage(const std::string &sessionId, int connectionCount = 0)
{
    return R"({"type":"Connect","sessionId":")" + sessionId + R"(","connectionCount":)" +
           std::to_string(connectionCount) + R"(,"lastCloseReason":"InitialConnect","clientTs":)" +
           std::to_string(QDateTime::currentMSecsSinceEpoch()) + "}";
}

// Moves the query set up by one version: addQuery(2, 1, ...) sends baseVersion 2, newVersion 3 and
// query id 1. The base must match the version the socket has reached, or the server ends the
// connection.
std::string addQuery(int base, int queryId, const std::string &udfPath, const std::string &args)
{
    return R"({"type":"ModifyQuerySet","baseVersion":)" + std::to_string(base) + R"(,"newVersion":)" +
           std::to_string(base + 1) + R"(,"modifications":[{"type":"Add","queryId":)" + std::to_string(queryId) +
           R"(,"udfPath":")" + udfPath + R"(","args":[)" + args + "]}]}";
}

// The args text is put between the array brackets as it stands, so {"text":1},{"text":2} makes a
// call with two arguments and "{}" one with a single empty object.
std::string request(const char *type, int requestId, const std::string &udfPath, const std::string &args)
{
    return std::string(R"({"type":")") + type + R"(","requestId":)" + std::to_string(requestId) + R"(,"udfPath":")" +
           udfPath + R"(","args":[)" + args + "]}";
}

// The base here is the identity version, which counts apart from the query set version. An
// accepted token raises it by one.
std::string authenticate(int base, const QString &token)
{
    return R"({"type":"Authenticate","tokenType":"User","baseVersion":)" + std::to_string(base) + R"(,"value":")" +
           token.toStdString() + "\"}";
}

// The backend closes without a code after FatalError and AuthError. Qt reads
// an empty close frame as 1000 (browsers and `ws` as 1005); the exact frame is
// checked on a raw socket below.
void expectClosedWithoutCode(const RawSyncClient &client)
{
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(client.closeReason().isEmpty());
}

// A sync socket opened by hand on plain TCP, to see the server's frames as
// bytes.
class RawTcpSession {
public:
    struct Frame {
        quint8 opcode = 0;
        QByteArray payload;
    };

    // Only starts the connection. The request is written at once because Qt buffers it until the
    // socket is connected; upgraded() then waits for the answer.
    explicit RawTcpSession(quint16 port)
    {
        QObject::connect(&m_tcp, &QTcpSocket::readyRead, [this] { m_in += m_tcp.readAll(); });
        m_tcp.connectToHost(QHostAddress::LocalHost, port);
        m_tcp.write("GET /api/1.45.0/sync HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
    }

    // Waits for the server's 101 and drops the handshake from the bytes read.
    bool upgraded()
    {
        // Waits for the blank line that ends the HTTP header, so the status line is complete when
        // it is checked.
        if (!QTest::qWaitFor([this] { return m_in.contains("\r\n\r\n"); }, 10000) || !m_in.startsWith("HTTP/1.1 101"))
            return false;
        // Only the header goes, because the first frames may have come in the same read. With the
        // separator at index 120, 124 bytes are removed and the frames start at 0.
        m_in.remove(0, m_in.indexOf("\r\n\r\n") + 4);
        return true;
    }

    // A masked (all-zero mask) text frame.
    void sendText(const QByteArray &payload)
    {
        // The first byte marks a final text frame, and the second holds the mask bit and a
        // seven-bit length. So the payload can be at most 125 bytes: the five bytes of "{oops"
        // give 0x85.
        m_tcp.write(QByteArray("\x81") + char(0x80 | payload.size()) + QByteArray(4, '\0') + payload);
    }

    // This class sends no close frame, so it is up to the server to end the TCP connection.
    bool waitDisconnected()
    {
        return QTest::qWaitFor([this] { return m_tcp.state() == QAbstractSocket::UnconnectedState; }, 10000);
    }

    // The complete frames read so far; `rest` gets the bytes after them.
    std::vector<Frame> frames(QByteArray *rest = nullptr) const
    {
        // Parses the buffer from the start on each call and consumes nothing, so it can be called
        // again as more bytes arrive.
        std::vector<Frame> out;
        qsizetype at = 0;
        while (m_in.size() - at >= 2) {
            // The low seven bits are the payload length. Server frames are not masked, so the
            // payload follows the header directly.
            qsizetype length = quint8(m_in[at + 1]) & 0x7F;
            qsizetype header = 2;
            // A length of 126 means the real one is in the next two bytes, high byte first: 0x00
            // 0xC8 gives 200. The header is then four bytes long.
            if (length == 126) {
                if (m_in.size() - at < 4)
                    break;
                length = (quint8(m_in[at + 2]) << 8) | quint8(m_in[at + 3]);
                header = 4;
            }
            // A frame that has not fully arrived is not reported. Its bytes stay in the buffer and
            // go to `rest`.
            if (m_in.size() - at < header + length)
                break;
            // The low four bits are the opcode; the mask drops the final-frame bit, so 0x81
            // becomes 0x1.
            out.push_back({quint8(quint8(m_in[at]) & 0x0F), m_in.mid(at + header, length)});
            at += header + length;
        }
        if (rest)
            *rest = m_in.mid(at);
        return out;
    }

    // Empty until a whole close frame (opcode 8) has arrived, so a test can poll it.
    std::optional<Frame> closeFrame() const
    {
        for (const Frame &f : frames())
            if (f.opcode == 0x8)
                return f;
        return std::nullopt;
    }

private:
    QTcpSocket m_tcp;
    // Bytes received since the handshake once upgraded() has returned true.
    QByteArray m_in;
};

// The same clock and unit as the server's ts, so the two can be compared directly.
std::uint64_t wallClockNanos()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The messages vector serves as the database: messages:send appends to it and messages:list reads
// it. The run counters show whether a handler really ran, which an answer alone cannot tell.
class StandInSyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs a string "channel", as it is read without a check. Messages come out in the order
        // they were sent.
        backend.addQuery(QStringLiteral("messages:list"), [this](const Call &call) {
            AnyCodable::Array out;
            for (const auto &[channel, body, author] : messages)
                if (channel == *call.args.find("channel")->string())
                    out.emplace_back(AnyCodable::Object{{"author", author}, {"body", body}});
            return AnyCodable(std::move(out));
        });
        backend.addMutation(QStringLiteral("messages:send"), [this](const Call &call) {
            // Counts executions, so a mutation answered from the record leaves it unchanged.
            ++sendRuns;
            call.log(QStringLiteral("sent"));
            messages.push_back({*call.args.find("channel")->string(), *call.args.find("body")->string(),
                                call.subject ? call.subject->toStdString() : "anonymous"});
            return AnyCodable::null;
        });
        // Fails once in the life of the fixture and succeeds from then on, so a test can see
        // whether a failed mutation is run again. It throws without data, so the answer has no
        // errorData.
        backend.addMutation(QStringLiteral("messages:failFirst"), [this](const Call &) -> AnyCodable {
            if (failFirstRuns++ == 0)
                throw FunctionError{"not yet", std::nullopt};
            return AnyCodable("ok");
        });
        backend.addAction(QStringLiteral("ai:echo"), [](const Call &call) { return *call.args.find("text"); });
        // The explicit return type is needed, as the body only throws.
        backend.addAction(QStringLiteral("ai:fail"), [](const Call &) -> AnyCodable {
            throw FunctionError{"boom", AnyCodable(AnyCodable::Object{{"code", "QUOTA"}})};
        });
        backend.addQuery(QStringLiteral("auth:whoami"), [](const Call &call) {
            return call.subject ? AnyCodable(*call.subject) : AnyCodable::null;
        });
        ASSERT_TRUE(backend.listen());
    }

    // A failed connection is reported but the client is still returned, since only a void function
    // may use a fatal assertion.
    std::unique_ptr<RawSyncClient> open(const QString &path = QStringLiteral("/api/1.45.0/sync"))
    {
        QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(backend.port()));
        url.setPath(path);
        auto client = std::make_unique<RawSyncClient>(QNetworkRequest(url));
        EXPECT_TRUE(client->waitConnected());
        return client;
    }

    // Connected, with one query added (query id 0) and its first Transition read.
    std::unique_ptr<RawSyncClient> subscribed(const std::string &sessionId, const std::string &udfPath,
                                              const std::string &args)
    {
        auto client = open();
        client->send(connectMessage(sessionId));
        // Takes the query set from version 0 to 1, so the caller's next ModifyQuerySet must use
        // baseVersion 1. The identity version is still 0.
        client->send(addQuery(0, 0, udfPath, args));
        EXPECT_EQ(typeOf(client->next()), "Transition");
        return client;
    }

    StandInBackend backend;
    struct Message {
        std::string channel, body, author;
    };
    std::vector<Message> messages;
    int sendRuns = 0;
    int failFirstRuns = 0;
};

// A Transition leads from a startVersion to an endVersion, and each start must equal the end
// before it. A client can then notice a lost message.
TEST_F(StandInSyncTest, EveryQuerySetChangeGetsATransitionChainedToTheLastOne)
{
    // Taken before the socket opens, so it is a lower bound for the server times below.
    const std::uint64_t before = wallClockNanos();
    auto client = open();
    client->send(connectMessage("s1"));
    // Even a change with no modifications must be answered, as the version has moved from 0 to 1.
    client->send(R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[]})");
    const AnyCodable first = client->next();
    ASSERT_EQ(typeOf(first), "Transition");
    EXPECT_EQ(jsonOf(first.find("startVersion")), R"({"identity":0,"querySet":0,"ts":"AAAAAAAAAAA="})");
    EXPECT_EQ(jsonOf(first.find("endVersion")->find("querySet")), "1");
    EXPECT_EQ(jsonOf(first.find("modifications")), "[]");
    EXPECT_GE(tsOf(first, "endVersion"), before) << "ts is wall-clock nanoseconds";
    // Unlike the ts inside a version, which is an encoded string, serverTs is a plain JSON
    // integer.
    ASSERT_TRUE(first.find("serverTs") && first.find("serverTs")->integer());
    EXPECT_GE(std::uint64_t(*first.find("serverTs")->integer()), before);
    ASSERT_TRUE(first.find("clientClockSkew") && first.find("clientClockSkew")->number());

    // Two queries added in one message are answered by one Transition, with the results in the
    // order they were added.
    client->send(R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[
        {"type":"Add","queryId":0,"udfPath":"messages:list","args":[{"channel":"general"}],"journal":null},
        {"type":"Add","queryId":1,"udfPath":"auth:whoami","args":[{}]}]})");
    const AnyCodable second = client->next();
    EXPECT_EQ(jsonOf(second.find("startVersion")), jsonOf(first.find("endVersion")));
    EXPECT_EQ(jsonOf(second.find("endVersion")->find("querySet")), "2");
    // Equal times are allowed, as the chain needs a ts that does not go back rather than one that
    // grows.
    EXPECT_GE(tsOf(second, "endVersion"), tsOf(first, "endVersion"));
    EXPECT_EQ(jsonOf(second.find("modifications")),
              R"([{"journal":null,"logLines":[],"queryId":0,"type":"QueryUpdated","value":[]},)"
              R"({"journal":null,"logLines":[],"queryId":1,"type":"QueryUpdated","value":null}])");

    // Only the removal is reported: the other query's result did not change.
    client->send(R"({"type":"ModifyQuerySet","baseVersion":2,"newVersion":3,"modifications":[{"type":"Remove","queryId":0}]})");
    const AnyCodable third = client->next();
    EXPECT_EQ(jsonOf(third.find("startVersion")), jsonOf(second.find("endVersion")));
    EXPECT_EQ(jsonOf(third.find("modifications")), R"([{"queryId":0,"type":"QueryRemoved"}])");

    // Connect and the three query set changes. Connect is recorded although it got no answer.
    ASSERT_EQ(backend.received().size(), 4u);
    EXPECT_EQ(backend.received().front().connection, 1);
    EXPECT_EQ(typeOf(backend.received().front().message), "Connect");
    // Recorded as sent, not normalised.
    EXPECT_EQ(jsonOf(backend.received()[2].message.find("modifications")->array()->front().find("journal")), "null");
}

// The writer gets its response first and then the new query result. Other sockets get a Transition
// only when a result of theirs has changed.
TEST_F(StandInSyncTest, MutationAnswersThenSendsItsWriteToEverySubscriber)
{
    auto writer = subscribed("w", "messages:list", R"({"channel":"general"})");
    // Query ids and versions belong to a socket, so all three clients can use query id 0 and start
    // at version 0.
    auto reader = subscribed("r", "messages:list", R"({"channel":"general"})");
    auto bystander = subscribed("b", "messages:list", R"({"channel":"other"})");

    writer->send(request("Mutation", 0, "messages:send", R"({"channel":"general","body":"hi"})"));
    const AnyCodable response = writer->next();
    ASSERT_EQ(typeOf(response), "MutationResponse");
    EXPECT_EQ(jsonOf(response.find("requestId")), "0");
    EXPECT_EQ(jsonOf(response.find("success")), "true");
    EXPECT_EQ(jsonOf(response.find("result")), "null");
    EXPECT_EQ(jsonOf(response.find("logLines")), R"(["[LOG] 'sent'"])");
    ASSERT_TRUE(response.find("ts") && response.find("ts")->string());
    // The commit time is an encoded string and has to be decoded to be compared as a number.
    const std::uint64_t mutationTs = decodeU64(*response.find("ts")->string());

    const AnyCodable transition = writer->next();
    ASSERT_EQ(typeOf(transition), "Transition");
    EXPECT_GE(tsOf(transition, "endVersion"), mutationTs) << "the client resolves the mutation only at this ts";
    EXPECT_EQ(jsonOf(transition.find("modifications")),
              R"([{"journal":null,"logLines":[],"queryId":0,"type":"QueryUpdated","value":[{"author":"anonymous","body":"hi"}]}])");

    const AnyCodable pushed = reader->next();
    ASSERT_EQ(typeOf(pushed), "Transition");
    // The push carries the whole new result, not a difference.
    EXPECT_EQ(jsonOf(pushed.find("modifications")->array()->front().find("value")), R"([{"author":"anonymous","body":"hi"}])");

    // Nothing reached the bystander, whose result did not change: its next
    // message is the answer to its own query-set change.
    bystander->send(R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[]})");
    const AnyCodable own = bystander->next();
    EXPECT_EQ(jsonOf(own.find("endVersion")->find("querySet")), "2");
    EXPECT_EQ(jsonOf(own.find("modifications")), "[]");
    EXPECT_EQ(sendRuns, 1);
}

// A Transition follows even when the function failed or was an action, and it links into the
// version chain like the others.
TEST_F(StandInSyncTest, EveryResponseIsFollowedByATransitionFailuresIncluded)
{
    struct Case {
        const char *type;
        const char *udfPath;
        const char *args;
        bool success;
        const char *result;       // JSON on success; a part of the message otherwise
        const char *errorData;    // nullptr: absent
    };
    // The rows cover success, an error with data, one without, an unknown function, a function of
    // the wrong kind and a call with two arguments. No row writes a message, so the subscribed
    // query keeps its result.
    const Case cases[] = {
        {"Action", "ai:echo", R"({"text":"x"})", true, R"("x")", nullptr},
        {"Action", "ai:fail", "{}", false, "Uncaught ConvexError: boom", R"({"code":"QUOTA"})"},
        {"Mutation", "messages:failFirst", "{}", false, "Uncaught Error: not yet", nullptr},
        {"Mutation", "nowhere:fn", "{}", false, "Could not find public function for 'nowhere:fn'", nullptr},
        {"Mutation", "messages:list", R"({"channel":"general"})", false,
         "as Mutation, but it is defined as Query", nullptr},
        {"Action", "ai:echo", R"({"text":1},{"text":2})", false, "one argument object", nullptr},
    };
    auto client = subscribed("s", "messages:list", R"({"channel":"general"})");
    int requestId = 0;
    std::string lastEnd;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.udfPath);
        client->send(request(c.type, requestId, c.udfPath, c.args));
        const AnyCodable response = client->next();
        EXPECT_EQ(typeOf(response), std::string(c.type) + "Response");
        EXPECT_EQ(jsonOf(response.find("requestId")), std::to_string(requestId));
        EXPECT_EQ(jsonOf(response.find("success")), c.success ? "true" : "false");
        if (c.success) {
            EXPECT_EQ(jsonOf(response.find("result")), c.result);
        } else {
            ASSERT_TRUE(response.find("result") && response.find("result")->string());
            // The text starts with a request id in brackets, so the expected message is looked for
            // inside it.
            EXPECT_TRUE(response.find("result")->string()->starts_with("[Request ID: "));
            EXPECT_NE(response.find("result")->string()->find(c.result), std::string::npos)
                << *response.find("result")->string();
        }
        EXPECT_EQ(jsonOf(response.find("errorData")), c.errorData ? c.errorData : "<absent>");
        EXPECT_EQ(jsonOf(response.find("logLines")), "[]");
        // The mutations in this table all fail and have a null ts, because nothing was committed.
        // An action has no ts field at all.
        if (std::string_view(c.type) == "Mutation")
            EXPECT_EQ(jsonOf(response.find("ts")), "null");
        else
            EXPECT_EQ(response.find("ts"), nullptr);

        const AnyCodable transition = client->next();
        EXPECT_EQ(typeOf(transition), "Transition");
        EXPECT_EQ(jsonOf(transition.find("modifications")), "[]");
        // The first row has no earlier end version from this loop to compare with.
        if (!lastEnd.empty()) {
            EXPECT_EQ(jsonOf(transition.find("startVersion")), lastEnd);
        }
        lastEnd = jsonOf(transition.find("endVersion"));
        ++requestId;
    }
}

// Successful mutations are remembered by session and request id. A client that lost its connection
// can resend one without its write happening twice.
TEST_F(StandInSyncTest, ResentMutationIsAnsweredFromTheRecordOfItsSession)
{
    std::string firstTs;
    {
        // The inner block destroys the first socket before the session comes back on another one.
        auto first = subscribed("session-a", "messages:list", R"({"channel":"general"})");
        first->send(request("Mutation", 7, "messages:send", R"({"channel":"general","body":"once"})"));
        const AnyCodable response = first->next();
        firstTs = jsonOf(response.find("ts"));
        first->send(request("Mutation", 8, "messages:failFirst", "{}"));
        // Request 8 was sent before this Transition was read, so it comes ahead of the response to
        // request 8 and has to be taken off the queue.
        first->next(); // Transition of request 7
        EXPECT_EQ(jsonOf(first->next().find("success")), "false");
    }

    // The same session on a new socket re-sends both, as the npm client does after a reconnect.
    auto again = open();
    // The same session id links this socket to the earlier record, and the count of 1 marks it as
    // a reconnect.
    again->send(connectMessage("session-a", 1));
    again->send(request("Mutation", 7, "messages:send", R"({"channel":"general","body":"once"})"));
    const AnyCodable replay = again->next();
    EXPECT_EQ(jsonOf(replay.find("success")), "true");
    EXPECT_EQ(jsonOf(replay.find("ts")), firstTs) << "the original commit ts";
    // A replayed answer is followed by a Transition too, at or past the original commit time. A
    // client waiting for that time can then finish the mutation.
    const AnyCodable transition = again->next();
    ASSERT_EQ(typeOf(transition), "Transition");
    EXPECT_GE(tsOf(transition, "endVersion"), decodeU64(*replay.find("ts")->string()));
    // Both the run counter and the stored messages show that the handler did not run for the
    // replay.
    EXPECT_EQ(sendRuns, 1);
    EXPECT_EQ(messages.size(), 1u);

    // A failed mutation was not recorded, so it runs again.
    again->send(request("Mutation", 8, "messages:failFirst", "{}"));
    // failFirstRuns is already 1 from the first attempt, so this run returns "ok". A replay would
    // have repeated the failure.
    const AnyCodable retried = again->next();
    EXPECT_EQ(jsonOf(retried.find("success")), "true");
    EXPECT_EQ(jsonOf(retried.find("result")), R"("ok")");
    again->next();

    // The record is per session: another session's request 7 is a new mutation.
    auto other = open();
    other->send(connectMessage("session-b"));
    other->send(request("Mutation", 7, "messages:send", R"({"channel":"general","body":"twice"})"));
    EXPECT_NE(jsonOf(other->next().find("ts")), firstTs);
    EXPECT_EQ(sendRuns, 2);
}

// With no Connect there is no session to file the result under, so repeating request id 0 runs the
// mutation again.
TEST_F(StandInSyncTest, MutationsBeforeConnectRunEveryTime)
{
    auto client = open();
    for (int i = 0; i < 2; ++i) {
        client->send(request("Mutation", 0, "messages:send", R"({"channel":"c","body":"x"})"));
        EXPECT_EQ(jsonOf(client->next().find("success")), "true");
        EXPECT_EQ(typeOf(client->next()), "Transition");
    }
    EXPECT_EQ(sendRuns, 2);
}

TEST_F(StandInSyncTest, AcceptedTokenRaisesTheIdentityVersionAndRerunsQueries)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Query 0 depends on the caller's identity, and the query 1 added next does not.
    auto client = subscribed("s", "auth:whoami", "{}");
    client->send(R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[
        {"type":"Add","queryId":1,"udfPath":"messages:list","args":[{"channel":"general"}]}]})");
    client->next();

    // The base of 0 is the identity version. The query set is already at 2 and must stay there.
    client->send(authenticate(0, StandInBackend::makeToken(QStringLiteral("alice"), now, now + 3600)));
    const AnyCodable confirmed = client->next();
    ASSERT_EQ(typeOf(confirmed), "Transition");
    EXPECT_EQ(jsonOf(confirmed.find("startVersion")->find("identity")), "0");
    EXPECT_EQ(jsonOf(confirmed.find("endVersion")->find("identity")), "1");
    EXPECT_EQ(jsonOf(confirmed.find("endVersion")->find("querySet")), "2");
    // Query 1 is missing because its result is still an empty list; a new identity reports only
    // the results it changes.
    EXPECT_EQ(jsonOf(confirmed.find("modifications")),
              R"([{"journal":null,"logLines":[],"queryId":0,"type":"QueryUpdated","value":"alice"}])");

    // The next read drops the MutationResponse, and the one after it is the Transition. Query 1 is
    // now the one reported, as "alice" has become the author of the new message.
    client->send(request("Mutation", 0, "messages:send", R"({"channel":"general","body":"signed"})"));
    client->next();
    EXPECT_EQ(jsonOf(client->next().find("modifications")->array()->front().find("value")),
              R"([{"author":"alice","body":"signed"}])");

    // Logging out is an identity change too, confirmed the same way.
    client->send(R"({"type":"Authenticate","tokenType":"None","baseVersion":1})");
    const AnyCodable loggedOut = client->next();
    EXPECT_EQ(jsonOf(loggedOut.find("endVersion")->find("identity")), "2");
    EXPECT_EQ(jsonOf(loggedOut.find("modifications")),
              R"([{"journal":null,"logLines":[],"queryId":0,"type":"QueryUpdated","value":null}])");
}

// A refused token ends the connection, even though an earlier token on the same socket was
// accepted.
TEST_F(StandInSyncTest, RefusedTokenGetsAuthErrorWithTheLastSentIdentityThenClose)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString alice = StandInBackend::makeToken(QStringLiteral("alice"), now, now + 3600);
    struct Case {
        const char *name;
        QString token;
        // Lets the last row fail by the validator's choice alone, since its token has not expired.
        bool onlyAlice; // a validator that accepts alice's token and nothing else
    };
    const Case cases[] = {
        {"expired", StandInBackend::makeToken(QStringLiteral("bob"), now - 100, now - 1), false},
        {"not a token", QStringLiteral("abc.def"), false},
        {"claims missing", QStringLiteral("e30.e30.sig"), false},
        {"refused by the validator", StandInBackend::makeToken(QStringLiteral("mallory"), now, now + 3600), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set or cleared in each round, because the backend is shared by all the rows and would
        // keep the previous validator.
        if (c.onlyAlice)
            backend.setTokenValidator([alice](const QString &token) { return token == alice; });
        else
            backend.setTokenValidator({});
        auto client = subscribed("s", "auth:whoami", "{}");
        // Gets the identity to version 1 first, so the baseVersion of 1 in the error can be told
        // from the starting 0.
        client->send(authenticate(0, alice));
        EXPECT_EQ(jsonOf(client->next().find("endVersion")->find("identity")), "1");

        client->send(authenticate(1, c.token));
        // The accepted Transition was read above, so the AuthError must be the one message left.
        const std::vector<AnyCodable> last = client->drainUntilClosed();
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(typeOf(last[0]), "AuthError");
        // True because an Authenticate message caused the error. An identity that expires later
        // gives false.
        EXPECT_EQ(jsonOf(last[0].find("authUpdateAttempted")), "true");
        EXPECT_EQ(jsonOf(last[0].find("baseVersion")), "1");
        ASSERT_TRUE(last[0].find("error") && last[0].find("error")->string());
        // The backend closes without a code after AuthError.
        expectClosedWithoutCode(*client);
    }
}

// Expiry is noticed when a function runs for that identity, not by a timer. That includes a query
// rerun because another socket wrote.
TEST_F(StandInSyncTest, ExpiredIdentityFailsAtItsNextFunctionRun)
{
    qint64 now = QDateTime::currentSecsSinceEpoch();
    // Captured by reference, so changing the local variable moves the server's idea of the time.
    backend.setTokenClock([&now] { return now; });
    struct Case {
        const char *name;
        std::function<void(RawSyncClient &self, RawSyncClient &other)> trigger;
    };
    const Case cases[] = {
        {"own mutation",
         [](RawSyncClient &self, RawSyncClient &) {
             self.send(request("Mutation", 0, "messages:send", R"({"channel":"general","body":"late"})"));
         }},
        {"own action",
         [](RawSyncClient &self, RawSyncClient &) { self.send(request("Action", 0, "ai:echo", R"({"text":"x"})")); }},
        {"a Transition caused by another socket's write",
         [](RawSyncClient &, RawSyncClient &other) {
             other.send(request("Mutation", 0, "messages:send", R"({"channel":"general","body":"other"})"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row moved the clock 61 seconds ahead, so it is set back before new tokens
        // are made.
        now = QDateTime::currentSecsSinceEpoch();
        // Read again for each row, since the rows share the counter.
        const int runsBefore = sendRuns;
        auto self = subscribed("self", "messages:list", R"({"channel":"general"})");
        // This client stays anonymous and has no expiry of its own, so it can still write after
        // the clock has moved.
        auto other = subscribed("other", "auth:whoami", "{}");
        self->send(authenticate(0, StandInBackend::makeToken(QStringLiteral("alice"), now, now + 60)));
        EXPECT_EQ(jsonOf(self->next().find("endVersion")->find("identity")), "1");

        // The token ends at now + 60, so 61 seconds later it is one second past its end.
        now += 61;
        c.trigger(*self, *other);
        const std::vector<AnyCodable> last = self->drainUntilClosed();
        ASSERT_EQ(last.size(), 1u) << "nothing but the AuthError";
        EXPECT_EQ(typeOf(last[0]), "AuthError");
        EXPECT_EQ(jsonOf(last[0].find("authUpdateAttempted")), "false");
        // The identity version the socket had reached, although no Authenticate message was being
        // handled.
        EXPECT_EQ(jsonOf(last[0].find("baseVersion")), "1");
        EXPECT_NE(jsonOf(last[0].find("error")).find("expired"), std::string::npos);
        expectClosedWithoutCode(*self);
        // Checked for this row alone, because in the last row the other client's mutation is meant
        // to run and raises the count.
        if (std::string_view(c.name) == "own mutation") {
            EXPECT_EQ(sendRuns, runsBefore) << "the expired caller's mutation must not run";
        }
    }
}

// There are two ways to fail. One sends a FatalError and closes without a code, the other sends
// nothing and closes with 1011 and a reason.
TEST_F(StandInSyncTest, ProtocolFaultsCloseTheSocketAsTheBackendDoes)
{
    // The largest 64-bit value, so it lies ahead of any time the server has reached.
    const std::string future = encodeU64(std::numeric_limits<std::uint64_t>::max());
    struct Case {
        const char *name;
        std::vector<std::string> messages;
        bool binary;
        bool fatalError; // FatalError then a close without code; otherwise close 1011 without FatalError
    };
    // Messages of the wrong shape get a FatalError, and so does a wrong query set base version. A
    // wrong identity base version, a reused or unknown query id and a version that does not
    // advance count as internal faults.
    const Case cases[] = {
        {"not JSON", {"{\"type\":"}, false, true},
        {"not an object", {"[1,2]"}, false, true},
        {"no type", {R"({"sessionId":"x"})"}, false, true},
        {"unknown type", {R"({"type":"Hello"})"}, false, true},
        {"args not an array", {R"({"type":"Mutation","requestId":0,"udfPath":"messages:send","args":{}})"}, false, true},
        {"negative request id", {R"({"type":"Action","requestId":-1,"udfPath":"ai:echo","args":[{}]})"}, false, true},
        {"query set base version mismatch",
         {R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[]})"}, false, true},
        {"query set version not advancing",
         {R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":0,"modifications":[]})"}, false, false},
        {"duplicate query id",
         {addQuery(0, 0, "auth:whoami", "{}"), addQuery(1, 0, "auth:whoami", "{}")}, false, false},
        {"removal of an unknown query",
         {R"({"type":"ModifyQuerySet","baseVersion":0,"newVersion":1,"modifications":[{"type":"Remove","queryId":5}]})"},
         false, false},
        {"identity base version mismatch",
         {R"({"type":"Authenticate","tokenType":"None","baseVersion":3})"}, false, false},
        {"client ahead of the backend",
         {R"({"type":"Connect","sessionId":"s","connectionCount":1,"maxObservedTimestamp":")" + future + "\"}"}, false,
         false},
        {"binary frame", {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto client = open();
        // Sent without waiting for answers, so in the duplicate id row the second message follows
        // while the first may still be in progress.
        for (const auto &m : c.messages)
            client->send(m);
        if (c.binary)
            client->sendBinary(QByteArray(R"({"type":"Connect"})"));
        std::vector<AnyCodable> last = client->drainUntilClosed();
        // Answers to the valid messages before the fault are not the point.
        std::erase_if(last, [](const AnyCodable &m) { return typeOf(m) == "Transition"; });
        if (c.fatalError) {
            ASSERT_EQ(last.size(), 1u);
            EXPECT_EQ(typeOf(last[0]), "FatalError");
            expectClosedWithoutCode(*client);
        } else {
            // The Transitions were filtered out above, so anything left would be an unexpected
            // message.
            EXPECT_TRUE(last.empty()) << "no FatalError for an internal fault";
            EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeBadOperation);
            EXPECT_EQ(client->closeReason(), QStringLiteral("InternalServerError"));
        }
    }
}

// Read as raw bytes because Qt reports an empty close frame as 1000, which hides whether a code
// was sent.
TEST_F(StandInSyncTest, CloseAfterFatalErrorIsAnEmptyCloseFrame)
{
    RawTcpSession session(backend.port());
    ASSERT_TRUE(session.upgraded());
    session.sendText("{oops");
    // Waits for the end of the connection first, so that all the bytes are in before they are
    // parsed.
    ASSERT_TRUE(session.waitDisconnected());

    QByteArray rest;
    const auto frames = session.frames(&rest);
    // Exactly two complete frames and no bytes left over, so nothing is sent between the error and
    // the close or after it.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opcode, 0x1) << "a text frame first";
    EXPECT_EQ(typeOf(AnyCodable::fromJson(frames[0].payload.toStdString())), "FatalError");
    EXPECT_EQ(frames[1].opcode, 0x8);
    EXPECT_TRUE(frames[1].payload.isEmpty()) << "then a close frame with no code";
    EXPECT_TRUE(rest.isEmpty());
    // The server may note the disconnect a little later than this side does, so the count is
    // polled.
    EXPECT_TRUE(QTest::qWaitFor([this] { return backend.openConnectionCount() == 0; }));
}

// Compares the whole payload of the close frame: two bytes of code, then the reason. 1013 is
// 0x03f5, so its payload starts with 03f5.
TEST_F(StandInSyncTest, ServerClosesCarryExactlyTheCodeAndReasonAsked)
{
    // Longer than a close frame can hold. Two of the 125 bytes go to the code, so 123 of the 200
    // characters are expected.
    const QString longReason(200, QLatin1Char('r'));
    struct Case {
        std::optional<int> code;
        QString reason;
        QByteArray payloadHex; // code (big-endian) then the UTF-8 reason
    };
    // With no code the payload is empty, and with a code but no reason it is just the two bytes,
    // as 4040 gives 0fc8.
    const Case cases[] = {
        // A code WebSocket libraries refuse to read, as the service sends it when overloaded.
        {1013, QStringLiteral("TooManyConcurrentRequests"),
         "03f5" + QByteArray("TooManyConcurrentRequests").toHex()},
        {1011, QStringLiteral("InternalServerError"), "03f3" + QByteArray("InternalServerError").toHex()},
        {4040, QString(), "0fc8"},
        {std::nullopt, QString(), ""},
        // A close frame holds 125 bytes.
        {1012, longReason, "03f4" + QByteArray(123, 'r').toHex()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code ? std::to_string(*c.code) : std::string("no code"));
        const int opened = backend.totalConnectionCount();
        RawTcpSession session(backend.port());
        ASSERT_TRUE(session.upgraded());
        // The client can see the 101 before the server has counted the connection, and a close
        // sent then could miss it. The count is compared with its value before this row because it
        // keeps growing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return backend.totalConnectionCount() == opened + 1; }));
        backend.closeAllConnections(c.code, c.reason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.closeFrame().has_value(); }, 10000));
        EXPECT_EQ(session.closeFrame()->payload.toHex(), c.payloadHex);
    }
}

// Pings go out only while nothing else does, and silent mode must hold back both pings and answers
// while requests are still taken in.
TEST_F(StandInSyncTest, ProtocolPingFillsSilenceAndSilentModeHoldsEverythingBack)
{
    // Set once subscribed, so that the answer to the query set comes first.
    auto client = subscribed("s", "auth:whoami", "{}");
    // Short enough for a Ping to come while the client waits.
    backend.setProtocolPingInterval(30);
    EXPECT_EQ(client->next().toJson(), R"({"type":"Ping"})");

    // Quiet the pings; the answer to a request comes after every Ping sent
    // before it, so any Ping seen later was sent during the silence.
    backend.setProtocolPingInterval(60000);
    client->send(R"({"type":"ModifyQuerySet","baseVersion":1,"newVersion":2,"modifications":[]})");
    AnyCodable answer = client->next();
    // Skips the pings that were already on their way when the interval was raised.
    while (typeOf(answer) == "Ping")
        answer = client->next();
    ASSERT_EQ(typeOf(answer), "Transition") << answer.toJson();

    backend.setSilent(true);
    backend.setProtocolPingInterval(30);
    // The query set is at version 2 after the empty change, so this one takes it to 3.
    client->send(addQuery(2, 1, "messages:list", R"({"channel":"general"})"));
    // Connect, the first query, the empty change and this one make four. The server records the
    // request although it does not answer it, and silence must not end before it has been taken
    // in.
    ASSERT_TRUE(QTest::qWaitFor([this] { return backend.received().size() == 4; }));
    // Several ping intervals pass, each one held back.
    const int heldBefore = backend.heldBackCount();
    // Counts from the value just read, so three further messages must be held back before the
    // silence ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.heldBackCount() >= heldBefore + 3; }));
    backend.setSilent(false);
    // A Ping that had slipped out during the silence would be read here in place of the Transition
    // and fail the test.
    const AnyCodable held = client->next();
    ASSERT_EQ(typeOf(held), "Transition") << held.toJson();
    EXPECT_EQ(jsonOf(held.find("startVersion")->find("querySet")), "2");
    EXPECT_EQ(jsonOf(held.find("endVersion")->find("querySet")), "3");
    EXPECT_EQ(jsonOf(held.find("modifications")),
              R"([{"journal":null,"logLines":[],"queryId":1,"type":"QueryUpdated","value":[]}])");
}

// A version in the path needs three numeric parts and may have a suffix, so 1.28.0-alpha.1 passes
// while 1.45 and "latest" do not.
TEST_F(StandInSyncTest, UpgradeIsServedOnlyAtTheSyncPaths)
{
    struct Case {
        const char *path;
        // At /api/sync the version comes from the header, if there is one: "rust-0.9.0" is
        // accepted and "rust" without a version is not.
        const char *clientHeader; // nullptr: none
        bool accepted;
    };
    const Case cases[] = {
        {"/api/1.45.0/sync", nullptr, true},
        {"/api/sync", "rust-0.9.0", true},
        {"/api/1.28.0-alpha.1/sync", nullptr, true},
        {"/api/latest/sync", nullptr, false},
        {"/api/1.45/sync", nullptr, false},
        {"/api/sync", "rust", false},
        {"/sync", nullptr, false},
    };
    int accepted = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(backend.port()).arg(QLatin1String(c.path))));
        if (c.clientHeader)
            request.setRawHeader("Convex-Client", c.clientHeader);
        RawSyncClient client(request);
        // For a refused path the wait has to end without a connection, which is the expected
        // outcome here and not a failure.
        EXPECT_EQ(client.waitConnected(), c.accepted);
        accepted += c.accepted ? 1 : 0;
    }
    // Refused upgrades are not counted as connections, so the total equals the three accepted
    // rows.
    EXPECT_EQ(backend.totalConnectionCount(), accepted);
}

TEST_F(StandInSyncTest, ServerSideControlsReachEveryOpenSocket)
{
    // The spies are set up before the sockets open, because they record only signals sent after
    // that.
    QSignalSpy opened(&backend, &StandInBackend::connectionOpened);
    QSignalSpy closed(&backend, &StandInBackend::connectionClosed);
    auto a = open();
    auto b = open();
    // The client side can be connected before the server has emitted its signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }));
    // Connection numbers start at 1 and follow the order of opening.
    EXPECT_EQ(opened.at(0).at(0).toInt(), 1);
    EXPECT_EQ(opened.at(1).at(0).toInt(), 2);
    EXPECT_EQ(backend.openConnectionCount(), 2);

    // Sent as given, without being a valid Transition, so a test can feed broken messages to a
    // client.
    backend.sendRawToAll(QStringLiteral(R"({"type":"Transition","garbage":true})"));
    // The fields come back in another order because the message was parsed and then written out
    // with its keys sorted.
    EXPECT_EQ(a->next().toJson(), R"({"garbage":true,"type":"Transition"})");
    EXPECT_EQ(b->next().toJson(), R"({"garbage":true,"type":"Transition"})");

    // With no arguments the close carries 1011 and "InternalServerError", as for an internal
    // fault.
    backend.closeAllConnections();
    // The messages do not matter here; the call is made to wait until the close code and reason
    // can be read.
    a->drainUntilClosed();
    b->drainUntilClosed();
    EXPECT_EQ(a->closeCode(), QWebSocketProtocol::CloseCodeBadOperation);
    EXPECT_EQ(a->closeReason(), QStringLiteral("InternalServerError"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() == 2; }));
    EXPECT_EQ(backend.openConnectionCount(), 0);
    // The total counts connections ever opened, so closing them does not lower it.
    EXPECT_EQ(backend.totalConnectionCount(), 2);
}

} // namespace
