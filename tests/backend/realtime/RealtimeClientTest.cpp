// The realtime client against the stand-in backend on 127.0.0.1: real
// sockets, the client's own timers on a virtual clock.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/ConvexClientWithAuth.h"
#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/WireValue.h"
#include "WireText.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <vector>

using namespace zelm::realtime;
using namespace zelm::realtime::testing;
using namespace std::chrono_literals;
using zelm::AnyCodable;
using zelm::realtime::testing::messageType;
using zelm::VirtualScheduler;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

namespace {


QString goodToken(const QString &subject)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return StandInBackend::makeToken(subject, now, now + 3600);
}

class RealtimeClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        backend.addQuery(QStringLiteral("messages:list"), [this](const Call &call) {
            const AnyCodable *channel = call.args.find("channel");
            // Subscribing with no arguments ends up here, which gives the tests a query that fails
            // on the server.
            if (!channel || !channel->string())
                throw FunctionError{"ArgumentValidationError: missing channel", std::nullopt};
            AnyCodable::Array out;
            for (const auto &m : messages) {
                // Filtering by channel means that a write to one channel leaves the result of
                // another unchanged.
                if (*m.find("channel")->string() == *channel->string())
                    out.push_back(m);
            }
            return AnyCodable(std::move(out));
        });
        backend.addMutation(QStringLiteral("messages:send"), [this](const Call &call) {
            // Counts executions and not requests, so a test can tell a repeated message from a
            // function that ran twice.
            ++sendRuns;
            // The author comes from the connection's identity at the time of the call, which later
            // shows whether a login is still in force.
            messages.push_back(AnyCodable(AnyCodable::Object{
                {"channel", *call.args.find("channel")},
                {"body", *call.args.find("body")},
                {"author", call.subject ? AnyCodable(*call.subject) : AnyCodable("anonymous")}}));
            // The null result matters to the decoding tests: it cannot be read as a string but can
            // be read as an empty optional.
            return AnyCodable::null;
        });
        backend.addQuery(QStringLiteral("auth:whoami"),
                         [](const Call &call) { return call.subject ? AnyCodable(*call.subject) : AnyCodable::null; });
        backend.addAction(QStringLiteral("ai:echo"), [](const Call &call) { return *call.args.find("text"); });
        backend.addAction(QStringLiteral("ai:fail"), [](const Call &call) -> AnyCodable {
            call.log(QStringLiteral("about to fail"));
            throw FunctionError{"boom", AnyCodable(AnyCodable::Object{{"code", "QUOTA"}})};
        });
    }

    RealtimeClient::Options options()
    {
        // With a fixed draw in place of a random one the back-off waits are exact, and tests can
        // compare them with figures such as 1000 ms.
        RealtimeClient::Options o;
        o.random = [] { return 0.5; }; // jitter factor 1.0
        return o;
    }

    std::unique_ptr<RealtimeClient> makeClient()
    {
        return std::make_unique<RealtimeClient>(backend.deploymentUrl(), clock, options());
    }

    std::unique_ptr<ConvexClientWithAuth<TestCredentials>> makeAuthClient()
    {
        return std::make_unique<ConvexClientWithAuth<TestCredentials>>(backend.deploymentUrl(), provider, clock,
                                                                       options());
    }

    // Client messages of one type, on one connection (0: any).
    std::vector<AnyCodable> sent(const std::string &type, int connection = 0)
    {
        // Connections are numbered from 1 in the order they were made, which leaves 0 free to mean
        // any of them.
        std::vector<AnyCodable> out;
        for (const auto &r : backend.received()) {
            if (messageType(r.message) == type && (connection == 0 || r.connection == connection))
                out.push_back(r.message);
        }
        return out;
    }

    // The types a connection sent, in order.
    std::vector<std::string> typesOn(int connection)
    {
        std::vector<std::string> out;
        for (const auto &r : backend.received()) {
            if (r.connection == connection)
                out.push_back(messageType(r.message));
        }
        return out;
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }

    // The clock, server and provider belong to the fixture and so outlive the clients that the
    // tests create as locals.
    VirtualScheduler clock;
    StandInBackend backend;
    ScriptedProvider provider;
    std::vector<AnyCodable> messages;
    int sendRuns = 0;
};

AnyCodable::Object channel(const char *name) { return {{"channel", name}}; }
AnyCodable::Object send(const char *name, const char *body) { return {{"channel", name}, {"body", body}}; }

} // namespace

TEST_F(RealtimeClientTest, SubscriptionsDeliverEveryNewResultAndShareOneQuery)
{
    auto client = makeClient();
    std::vector<AnyCodable> first, second;
    auto sub1 = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                    .subscribe([&](AnyCodable v) { first.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return first.size() == 1; }));
    // The first result arrives even though it is empty, so a subscriber can tell an empty list
    // from one not yet loaded.
    EXPECT_EQ(first[0].toJson(), "[]");

    // A second subscriber of the same query gets the current result at once
    // and no second query is started.
    auto sub2 = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                    .subscribe([&](AnyCodable v) { second.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return second.size() == 1; }));
    // Both subscribers asked for the same function with equal arguments, so one query on the
    // server feeds both.
    EXPECT_EQ(sent("ModifyQuerySet").size(), 1u);
    EXPECT_EQ(client->liveQueryCount(), 1u);

    // The mutation resolves only once its write is in the subscription.
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "hello")));
    // Checked without pumping in between. If the mutation resolved on its response alone, the
    // subscription could still be at one result here.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].toJson(), R"([{"author":"anonymous","body":"hello","channel":"general"}])");
    ASSERT_TRUE(pump([&] { return second.size() == 2; }));

    // A write elsewhere is no news for this query.
    await(clock, client->mutation(QStringLiteral("messages:send"), send("random", "x")));
    // The query for "general" gives the same list as before, and an unchanged result is not
    // delivered again.
    EXPECT_EQ(first.size(), 2u);

    // The last subscriber leaving removes the query on the server.
    sub1.cancel();
    // Cancelling one subscription leaves the other working, and the shared query stays.
    EXPECT_TRUE(sub2.isActive());
    EXPECT_EQ(client->liveQueryCount(), 1u);
    // Overwriting the handle with an empty one ends its subscription. The live count falls at
    // once, while the server hears of it only after pumping.
    sub2 = Subscription();
    EXPECT_EQ(client->liveQueryCount(), 0u);
    ASSERT_TRUE(pump([&] { return sent("ModifyQuerySet").size() == 2; }));
    EXPECT_EQ(sent("ModifyQuerySet")[1].find("modifications")->toJson(), R"([{"queryId":0,"type":"Remove"}])");

    // A query without arguments sends an empty object.
    std::optional<AnyCodable> who;
    auto sub3 = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });
    ASSERT_TRUE(pump([&] { return who.has_value(); }));
    EXPECT_TRUE(who->isNull());
    // The new query gets id 1: id 0 is not used again after its removal.
    EXPECT_EQ(sent("ModifyQuerySet").back().find("modifications")->toJson(),
              R"([{"args":[{}],"queryId":1,"type":"Add","udfPath":"auth:whoami"}])");
}

TEST_F(RealtimeClientTest, FailuresReachTheCallerWithMessageDataAndLogLines)
{
    auto client = makeClient();
    // The requested type decides how the answer is decoded; here a JSON string becomes a
    // std::string.
    EXPECT_EQ(await(clock, client->action<std::string>(QStringLiteral("ai:echo"), {{"text", "ping"}})), "ping");

    // An application error: its data and the function's log lines.
    auto failed = launch(client->action(QStringLiteral("ai:fail"), {}));
    ASSERT_TRUE(pump([&] { return failed->done; }));
    const auto error = errorOf<ClientError>(failed->error);
    // A failure that carries data is a ConvexError. One without data, like the missing channel
    // below, is a ServerError.
    EXPECT_EQ(error.kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(error.dataJson(), R"({"code":"QUOTA"})");
    EXPECT_NE(error.message().find("boom"), std::string::npos);
    EXPECT_EQ(error.logLines(), std::vector<std::string>{"[LOG] 'about to fail'"});

    // A failing query fails its stream, once, with the server's message.
    std::optional<ClientError> queryError;
    int values = 0;
    // The empty argument object makes the list query throw on the server.
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), AnyCodable::Object{})
                   .subscribe([&](AnyCodable) { ++values; }, [&](const ClientError &e) { queryError = e; });
    ASSERT_TRUE(pump([&] { return queryError.has_value(); }));
    EXPECT_EQ(queryError->kind(), ClientError::Kind::ServerError);
    EXPECT_NE(queryError->message().find("missing channel"), std::string::npos);
    // The failure ends the subscription without any call from the subscriber.
    EXPECT_FALSE(sub.isActive());
    EXPECT_EQ(values, 0);

    // An answer that does not decode: the stream ends with the client's
    // internal error; a mutation fails with the decoding error itself after
    // the function ran.
    std::optional<ClientError> decodeError;
    // The server answers with an array where a double was asked for, so the query succeeds there
    // and fails only in the client.
    auto typed = client->subscribe<double>(QStringLiteral("messages:list"), channel("general"))
                     .subscribe([](double) {}, [&](const ClientError &e) { decodeError = e; });
    ASSERT_TRUE(pump([&] { return decodeError.has_value(); }));
    EXPECT_EQ(decodeError->kind(), ClientError::Kind::InternalError);
    EXPECT_FALSE(typed.isActive());
    // The function returns null, which a plain string cannot take, hence ValueNotFound.
    auto typedMutation = launch(client->mutation<std::string>(QStringLiteral("messages:send"), send("general", "x")));
    ASSERT_TRUE(pump([&] { return typedMutation->done; }));
    EXPECT_EQ(errorOf<zelm::coding::DecodingError>(typedMutation->error).kind(),
              zelm::coding::DecodingError::Kind::ValueNotFound);
    // The write has happened although the caller sees an error, so a decoding failure must not be
    // read as "not executed".
    EXPECT_EQ(sendRuns, 1);
    // An optional result takes null as no value.
    EXPECT_EQ(await(clock, client->mutation<std::optional<std::string>>(QStringLiteral("messages:send"),
                                                                        send("general", "y"))),
              std::nullopt);

    // Arguments the wire cannot carry are refused before anything is sent.
    const auto before = backend.received().size();
    auto bad = launch(client->mutation(QStringLiteral("messages:send"), {{"$id", "x"}}));
    // No pumping is needed: the refusal is there as soon as the call is launched. The stream below
    // reports its error only after pumping.
    ASSERT_TRUE(bad->done);
    EXPECT_THROW(std::rethrow_exception(bad->error), zelm::coding::EncodingError);
    std::optional<ClientError> streamError;
    auto badSub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), AnyCodable::Object{{"$x", 1.0}})
                      .subscribe([](AnyCodable) {}, [&](const ClientError &e) { streamError = e; });
    ASSERT_TRUE(pump([&] { return streamError.has_value(); }));
    // The next message on the socket is a later call's.
    EXPECT_EQ(await(clock, client->action<std::string>(QStringLiteral("ai:echo"), {{"text", "after"}})), "after");
    // Messages keep their order on a socket. Had either refused call sent something, it would have
    // arrived before this action and the count would be higher.
    ASSERT_EQ(backend.received().size(), before + 1);
    EXPECT_EQ(messageType(backend.received().back().message), "Action");
}

TEST_F(RealtimeClientTest, HandWrittenUpdateServerCallSendsHeadersAsExplicitNull)
{
    std::vector<std::string> calls;
    bool fail = false;
    backend.addAction(QStringLiteral("integrations/mcp/mcpActions:updateServer"), [&](const Call &call) -> AnyCodable {
        // Records the arguments as the server decoded them, which shows what was left out and what
        // was sent as null.
        calls.push_back(call.args.toJson());
        if (fail)
            throw FunctionError{"no such server", std::nullopt};
        return AnyCodable(AnyCodable::Object{{"ok", true}});
    });
    auto client = makeClient();
    // std::nullopt leaves an argument out, while ConvexNull sends an explicit null.
    const AnyCodable result = await(clock, client->integrationsMcpMcpactionsUpdateServer(
                                               QStringLiteral("s1"), std::nullopt, std::nullopt, ConvexNull::null,
                                               std::nullopt, std::nullopt));
    EXPECT_EQ(result.toJson(), R"({"ok":true})");
    await(clock, client->integrationsMcpMcpactionsUpdateServer(QStringLiteral("s1"), QStringLiteral("n"), std::nullopt,
                                                               ConvexNull::null, false, std::nullopt));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], R"({"headers":null,"serverId":"s1"})");
    // isActive appears although it is false: an optional is left out for having no value, not for
    // holding a false one.
    EXPECT_EQ(calls[1], R"({"headers":null,"isActive":false,"name":"n","serverId":"s1"})");

    fail = true;
    auto failed = launch(client->integrationsMcpMcpactionsUpdateServer(QStringLiteral("s1"), std::nullopt,
                                                                       std::nullopt, ConvexNull::null, std::nullopt,
                                                                       std::nullopt));
    ASSERT_TRUE(pump([&] { return failed->done; }));
    // This failure carries no data, so it is a plain server error.
    EXPECT_EQ(errorOf<ClientError>(failed->error).kind(), ClientError::Kind::ServerError);
}

TEST_F(RealtimeClientTest, ADroppedConnectionFailsTheActionInFlightAndResendsTheMutation)
{
    auto client = makeClient();
    std::vector<AnyCodable> list;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                   .subscribe([&](AnyCodable v) { list.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return list.size() == 1; }));

    // The server runs both but its answers never arrive.
    backend.setSilent(true);
    auto action = launch(client->action(QStringLiteral("ai:echo"), {{"text", "lost"}}));
    auto mutation = launch(client->mutation(QStringLiteral("messages:send"), send("general", "kept")));
    // Both messages must have reached the server before the connection drops, or the later resend
    // would prove nothing about calls in flight.
    ASSERT_TRUE(pump([&] { return sent("Action").size() == 1 && sent("Mutation").size() == 1; }));
    backend.closeAllConnections(1011, QStringLiteral("InternalServerError"));
    // The clock has not moved: the action fails on the drop itself and does not wait for a
    // reconnect.
    ASSERT_TRUE(pump([&] { return action->done; }));
    const auto error = errorOf<ClientError>(action->error);
    EXPECT_EQ(error.message(), "Connection lost while action was in flight");
    // A mutation stays pending over the drop, because repeating it under its old id is harmless to
    // the data.
    EXPECT_FALSE(mutation->done);
    // Answers have to flow again before the reconnect below, or the second connection would stay
    // mute as well.
    backend.setSilent(false);

    // Back-off on the virtual clock: 1 s for InternalServerError.
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client->connectionAttempts() == 2; }), 1000);
    // The repeat goes out by itself once the new socket is up, and its answer completes the
    // original call.
    ASSERT_TRUE(pump([&] { return mutation->done; }));
    EXPECT_FALSE(mutation->error);
    EXPECT_EQ(sendRuns, 1) << "the server answered the repeat from its record";
    const auto mutations = sent("Mutation");
    ASSERT_EQ(mutations.size(), 2u);
    // The unchanged request id is what lets the server recognise the repeat, so the function ran
    // once for two messages.
    EXPECT_EQ(mutations[0].find("requestId")->integer(), mutations[1].find("requestId")->integer());
    EXPECT_TRUE(sent("Action", 2).empty()) << "an action in flight is never repeated";
    ASSERT_TRUE(pump([&] { return list.back().toJson().find("kept") != std::string::npos; }));
}

TEST_F(RealtimeClientTest, ReconnectResendsTheSameQueryIdsAndAFreshToken)
{
    provider.loginTokens = {goodToken(QStringLiteral("user-1"))};
    // The added letter makes the cached token differ from the login token, so the check on the
    // second connection can tell which of the two was sent.
    provider.cacheTokens = {goodToken(QStringLiteral("user-1")) + QStringLiteral("x")};
    // Accepts tokens by their first letters alone, so the altered one passes too.
    backend.setTokenValidator([](const QString &token) { return token.startsWith(QStringLiteral("ey")); });
    auto client = makeAuthClient();
    std::vector<WebSocketState> states;
    QObject::connect(client.get(), &RealtimeClient::webSocketStateChanged,
                     [&](WebSocketState s) { states.push_back(s); });

    std::optional<AnyCodable> who;
    std::vector<AnyCodable> list;
    auto whoSub = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });
    auto listSub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                       .subscribe([&](AnyCodable v) { list.push_back(std::move(v)); });
    const auto login = await(clock, client->login());
    ASSERT_TRUE(login.hasValue());
    // The query first answers null for the anonymous connection and is answered again after the
    // login.
    ASSERT_TRUE(pump([&] { return who && who->string() && *who->string() == "user-1"; }));
    EXPECT_EQ(provider.loginFromCacheCalls, 0) << "a token just obtained is not refreshed";
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);

    backend.closeAllConnections(1011, QStringLiteral("InternalServerError"));
    // Waits for the drop to be noticed before virtual time is measured; until then no back-off has
    // begun.
    ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connecting; }));
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client->connectionAttempts() == 2; }), 1000);
    ASSERT_TRUE(pump([&] { return sent("ModifyQuerySet", 2).size() == 1; }));
    EXPECT_EQ(provider.loginFromCacheCalls, 1) << "a new socket asks the provider for a fresh token";

    const auto connect1 = sent("Connect", 1).at(0);
    const auto connect2 = sent("Connect", 2).at(0);
    // The session id stays the same over a reconnect, and connectionCount holds the number of
    // earlier connections, 1 on the second socket.
    EXPECT_EQ(*connect2.find("sessionId")->string(), *connect1.find("sessionId")->string());
    EXPECT_EQ(connect2.find("connectionCount")->integer(), 1);
    EXPECT_EQ(*connect2.find("lastCloseReason")->string(), "InternalServerError");
    // Only the presence of the field is checked: the client has seen a timestamp on the first
    // socket and reports it on the second.
    ASSERT_NE(connect2.find("maxObservedTimestamp"), nullptr);
    // Authentication goes before the query set, so the resent queries already run as the user.
    EXPECT_EQ(typesOn(2), (std::vector<std::string>{"Connect", "Authenticate", "ModifyQuerySet"}));
    EXPECT_EQ(*sent("Authenticate", 2)[0].find("value")->string(), provider.lastCacheToken.toStdString());

    // The same ids, added again in one set.
    std::vector<std::int64_t> ids1, ids2;
    // The first connection may have sent its queries in several sets, so the ids are gathered from
    // all of them and compared with the single set of the second.
    for (const auto &m : sent("ModifyQuerySet", 1))
        for (const auto &mod : *m.find("modifications")->array())
            ids1.push_back(*mod.find("queryId")->integer());
    const auto resent = sent("ModifyQuerySet", 2);
    for (const auto &mod : *resent.at(0).find("modifications")->array())
        ids2.push_back(*mod.find("queryId")->integer());
    EXPECT_EQ(ids1, ids2);

    // And the subscriptions go on.
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "after")));
    // The author of the new message is user-1, so the second connection carries the identity as
    // well as the queries.
    EXPECT_NE(list.back().toJson().find("user-1"), std::string::npos);
    // The signal reports changes from here on, so the first entry is the first Connected; the
    // later pair is the drop and the recovery.
    EXPECT_EQ(states, (std::vector<WebSocketState>{WebSocketState::Connected, WebSocketState::Connecting,
                                                    WebSocketState::Connected}));
}

TEST_F(RealtimeClientTest, ARefusedTokenIsReplacedByAFreshOneFromTheProvider)
{
    provider.loginTokens = {QStringLiteral("refused-token")};
    provider.cacheTokens = {goodToken(QStringLiteral("user-2"))};
    // Refuses this one token and accepts others, so the provider's replacement gets through.
    backend.setTokenValidator([](const QString &token) { return token != QStringLiteral("refused-token"); });
    auto client = makeAuthClient();
    std::vector<bool> authChanges;
    QObject::connect(client.get(), &RealtimeClient::authenticationChanged,
                     [&](bool authenticated) { authChanges.push_back(authenticated); });
    std::optional<AnyCodable> who;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });
    // An anonymous result has arrived, so the socket is up and the refused token travels over a
    // live connection.
    ASSERT_TRUE(pump([&] { return who.has_value(); }));

    ASSERT_TRUE(await(clock, client->login()).hasValue());
    // Refused, then a fresh token and an immediate reconnect: no clock advance.
    ASSERT_TRUE(pump([&] { return who->string() && *who->string() == "user-2"; }));
    EXPECT_EQ(provider.loginFromCacheCalls, 1);
    // Only success is reported. The refusal in between brings no false, because the replacement
    // token settles it.
    EXPECT_EQ(authChanges, std::vector<bool>{true});
    EXPECT_TRUE(client->isAuthConfirmed());
    const auto connect2 = sent("Connect", 2).at(0);
    // The client closed the first socket itself to start over with the new token, so it gives no
    // reason for the close.
    EXPECT_TRUE(connect2.find("lastCloseReason")->isNull()) << "a deliberate restart";
    EXPECT_EQ(typesOn(2).at(1), "Authenticate");
}

TEST_F(RealtimeClientTest, ATokenRefusedAgainIsDropped)
{
    provider.loginTokens = {QStringLiteral("refused-token")};
    // The provider repeats the refused token, so the single retry fails as well.
    provider.cacheTokens = {QStringLiteral("refused-token")};
    backend.setTokenValidator([](const QString &token) { return token != QStringLiteral("refused-token"); });
    auto client = makeAuthClient();
    std::vector<bool> authChanges;
    QObject::connect(client.get(), &RealtimeClient::authenticationChanged,
                     [&](bool authenticated) { authChanges.push_back(authenticated); });
    std::vector<AnyCodable> who;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami"))
                   .subscribe([&](AnyCodable v) { who.push_back(std::move(v)); });
    ASSERT_TRUE(await(clock, client->login()).hasValue());
    // The provider has nothing better: the client goes on unauthenticated.
    ASSERT_TRUE(pump([&] { return !client->hasAuthToken() && sent("ModifyQuerySet", 2).size() == 1; }));
    // One false is reported once the token is given up, not one for each refusal.
    EXPECT_EQ(authChanges, std::vector<bool>{false});
    // Without a token the second connection sends no Authenticate, and the queries continue
    // anonymously.
    EXPECT_EQ(typesOn(2), (std::vector<std::string>{"Connect", "ModifyQuerySet"}));
    // Waiting for a mutation shows that the connection is usable and lets the query results settle
    // before the last one is read.
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "x")));
    EXPECT_TRUE(who.back().isNull());
}

TEST_F(RealtimeClientTest, LoginAndLogoutGoThroughTheProvider)
{
    auto client = makeAuthClient();
    std::optional<AnyCodable> who;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });

    // Failures are results, not exceptions.
    const auto failedLogin = await(clock, client->login());
    // No login token has been scripted, so the provider fails, and its exception comes back inside
    // the result.
    ASSERT_FALSE(failedLogin.hasValue());
    EXPECT_THROW(std::rethrow_exception(failedLogin.error()), std::runtime_error);
    EXPECT_FALSE(client->hasAuthToken());

    provider.cacheTokens = {goodToken(QStringLiteral("user-3"))};
    const auto restored = await(clock, client->loginFromCache());
    ASSERT_TRUE(restored.hasValue());
    // The result hands on the provider's credentials, not just the token inside them.
    EXPECT_EQ(restored.value().email, QStringLiteral("user@example.com"));
    ASSERT_TRUE(pump([&] { return who && who->string() && *who->string() == "user-3"; }));

    // A cancelled restore authenticates nothing.
    auto token = zelm::CancellationToken::create();
    // Cancelled before the call starts, so the restore has no chance to finish first.
    token.cancel();
    // Dropping the earlier login matters here: otherwise hasAuthToken would be true whatever the
    // cancelled restore did.
    client->clearAuth();
    EXPECT_TRUE(await(clock, client->loginFromCache(token)).failedWith<zelm::Cancelled>());
    EXPECT_FALSE(client->hasAuthToken());
    await(clock, client->loginFromCache());

    // A refused logout keeps the authentication and sends nothing.
    ASSERT_TRUE(pump([&] { return client->isAuthConfirmed(); }));
    // Taken after the confirmation, so an Authenticate still on its way cannot be mistaken for one
    // that the logout sent.
    const auto authenticates = sent("Authenticate").size();
    provider.refuseLogout = true;
    await(clock, client->logout());
    EXPECT_EQ(provider.logoutCalls, 1);
    // The token is kept when the provider refuses, so the user stays signed in on both sides.
    EXPECT_TRUE(client->hasAuthToken());
    // Anything sent for the logout would reach the server before a later call.
    await(clock, client->action(QStringLiteral("ai:echo"), {{"text", "x"}}));
    EXPECT_EQ(sent("Authenticate").size(), authenticates);

    provider.refuseLogout = false;
    await(clock, client->logout());
    // The client drops its token when the logout completes, while the query's null result follows
    // once the server has processed the change.
    EXPECT_FALSE(client->hasAuthToken());
    ASSERT_TRUE(pump([&] { return who->isNull(); }));
    // Logging out is itself an Authenticate message, with the token type "None".
    EXPECT_EQ(*sent("Authenticate").back().find("tokenType")->string(), "None");
}

TEST_F(RealtimeClientTest, ASilentServerTimesOutOnTheVirtualClock)
{
    auto client = makeClient();
    std::vector<AnyCodable> list;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                   .subscribe([&](AnyCodable v) { list.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return list.size() == 1; }));

    // From here no server message arrives, so nothing pushes the inactivity deadline back.
    backend.setSilent(true);
    clock.advance(50s);
    // A message at 50 s moves the deadline to 110 s.
    backend.setSilent(false);
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "a")));
    backend.setSilent(true);
    // 50 s + 59 s = 109 s, one second short of the moved deadline. With the old deadline of 60 s
    // the socket would be gone by now.
    clock.advance(59s);
    EXPECT_EQ(client->connectionAttempts(), 1);
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);

    // Reaches 110 s. The time-out acts within the advance, so the next check needs no pumping.
    clock.advance(1s);
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connecting);
    // Lets the server speak again before the reconnect, or the new connection would be silent too.
    backend.setSilent(false);
    clock.advance(100ms); // the client closed it itself: 100 ms back-off
    ASSERT_TRUE(pump([&] { return sent("Connect", 2).size() == 1; }));
    EXPECT_EQ(*sent("Connect", 2)[0].find("lastCloseReason")->string(), "InactiveServer");
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "b")));
    EXPECT_NE(list.back().toJson().find("\"b\""), std::string::npos);
}

TEST_F(RealtimeClientTest, MalformedOrOutOfOrderMessagesCloseTheSocketAndTheClientRecovers)
{
    LogCapture logs;
    auto client = makeClient();
    std::vector<AnyCodable> list;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                   .subscribe([&](AnyCodable v) { list.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return list.size() == 1; }));

    // This marker goes into each bad message, so finding it in the log would mean that the client
    // had logged message contents.
    const std::string secret = "hunter2-secret";
    // Each case is refused for another reason: text that does not parse, a start version the
    // client is not at, a request id never issued, and a well-formed message whose special value
    // does not decode.
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"not JSON", "{\"type\":\"Transition\"," + secret},
        {"out-of-order Transition",
         R"({"type":"Transition","startVersion":{"querySet":7,"identity":0,"ts":"AAAAAAAAAAA="},"endVersion":{"querySet":7,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[{"type":"QueryUpdated","queryId":0,"value":")" +
             secret + R"(","logLines":[]}]})"},
        {"answer to no request",
         R"({"type":"ActionResponse","requestId":4000,"success":true,"result":")" + secret + R"(","logLines":[]})"},
        {"bad special value",
         R"({"type":"MutationResponse","requestId":0,"success":true,"result":{"$integer":")" + secret + R"("},"ts":"AAAAAAAAAAA=","logLines":[]})"},
    };
    int connections = 1;
    for (const auto &[name, text] : cases) {
        // Cleared for each case, or the log line of the previous one would satisfy the check
        // below.
        logs.lines.clear();
        backend.sendRawToAll(QString::fromStdString(text));
        ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connecting; })) << name;
        EXPECT_TRUE(logs.contains("invalid server message")) << name;
        EXPECT_FALSE(logs.contains(secret)) << name;
        // Longer than the 16 s at which back-off is capped, so the reconnect comes due however
        // many failures have been counted.
        clock.advance(20s);
        ++connections;
        ASSERT_TRUE(pump([&] { return backend.totalConnectionCount() == connections && list.size() >= 1; })) << name;
        ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connected; })) << name;
        // The connection number goes up by one per case, so this looks at the Connect message of
        // the newest socket only.
        ASSERT_TRUE(pump([&] { return sent("Connect", connections).size() == 1; })) << name;
        EXPECT_EQ(*sent("Connect", connections)[0].find("lastCloseReason")->string(), "InvalidServerMessage");
    }
    // The query kept its id and results still arrive.
    const auto resent = sent("ModifyQuerySet", connections);
    // Id 0 again after four reconnects, since a resend keeps the ids and does not hand out new
    // ones.
    for (const auto &mod : *resent.at(0).find("modifications")->array())
        EXPECT_EQ(mod.find("queryId")->integer(), 0);
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "still")));
    EXPECT_NE(list.back().toJson().find("still"), std::string::npos);
}

TEST_F(RealtimeClientTest, TokensAndArgumentValuesNeverReachTheLog)
{
    LogCapture logs;
    const QString refused = QStringLiteral("refused-secret-token");
    const QString fresh = goodToken(QStringLiteral("user-4"));
    provider.loginTokens = {refused};
    provider.cacheTokens = {fresh};
    // Refusing the first token takes the client through both the refusal and the replacement, the
    // two places where a token might be logged.
    backend.setTokenValidator([&](const QString &token) { return token != refused; });
    auto client = makeAuthClient();
    std::optional<AnyCodable> who;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });
    await(clock, client->login());
    ASSERT_TRUE(pump([&] { return who && who->string(); }));
    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "argument-secret-value")));
    // Here the server itself repeats the argument in its error text, so logging that text would
    // reveal it just as logging the argument would.
    backend.sendRawToAll(QStringLiteral(R"({"type":"FatalError","error":"argument-secret-value echoed"})"));
    ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connecting; }));
    EXPECT_TRUE(logs.contains("fatal error"));
    // With no captured lines the loop below would pass without having checked anything.
    EXPECT_FALSE(logs.lines.empty());
    // Each line is searched for both tokens and for the argument's value.
    for (const auto &line : logs.lines) {
        EXPECT_EQ(line.find(refused.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find(fresh.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find("argument-secret-value"), std::string::npos) << line;
    }
}

TEST_F(RealtimeClientTest, OnlyLoopbackHostsMayGoUnencrypted)
{
    EXPECT_THROW(RealtimeClient(QUrl(QStringLiteral("ws://example.com")), clock), DeploymentUrl::Invalid);
    // An address on a private network does not count as loopback and is refused as well.
    EXPECT_THROW(RealtimeClient(QUrl(QStringLiteral("http://192.168.1.2:3210")), clock), DeploymentUrl::Invalid);
    RealtimeClient secure(QUrl(QStringLiteral("https://example.com")), clock);
    // https turns into wss for the sync socket. The client is never started here, so the test
    // needs no connection to that host.
    EXPECT_EQ(secure.deploymentUrl().syncUrl().scheme(), QStringLiteral("wss"));
}

TEST_F(RealtimeClientTest, AnAcceptedTokenIsRefreshedBeforeItsLifetimeEnds)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The login token lasts 100 s and its replacement an hour, so the test sees one refresh and
    // not a chain of them.
    provider.loginTokens = {StandInBackend::makeToken(QStringLiteral("user-5"), now, now + 100)};
    provider.cacheTokens = {StandInBackend::makeToken(QStringLiteral("user-6"), now, now + 3600)};
    auto o = options();
    o.inactivityTimeout = 1h; // the stand-in's keep-alives run in real time
    ConvexClientWithAuth<TestCredentials> client(backend.deploymentUrl(), provider, clock, o);
    std::optional<AnyCodable> who;
    auto sub = client.subscribe<AnyCodable>(QStringLiteral("auth:whoami")).subscribe([&](AnyCodable v) { who = v; });
    ASSERT_TRUE(await(clock, client.login()).hasValue());
    // Results for user-5 show that the token was accepted, the moment from which the refresh is
    // counted.
    ASSERT_TRUE(pump([&] { return who && who->string() && *who->string() == "user-5"; }));

    // 100 s lifetime, refreshed 10 s early, counted from the acceptance.
    // The refresh starts on the timer itself, so the count is current.
    clock.advance(89s);
    // The refresh is due at 100 - 10 = 90 s, so at 89 s the provider must not have been asked yet.
    EXPECT_EQ(provider.loginFromCacheCalls, 0);
    clock.advance(1s);
    ASSERT_TRUE(pump([&] { return who->string() && *who->string() == "user-6"; }));
    EXPECT_EQ(provider.loginFromCacheCalls, 1);
    EXPECT_EQ(backend.totalConnectionCount(), 1) << "the new token goes over the live socket";
    // One Authenticate from the login and one from the refresh, both on the first connection.
    EXPECT_EQ(sent("Authenticate", 1).size(), 2u);
}

TEST_F(RealtimeClientTest, TheClientMayBeDestroyedFromItsOwnCallback)
{
    auto client = makeClient();
    int deliveries = 0;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                   .subscribe([&](AnyCodable) {
                       ++deliveries;
                       // The client is destroyed while it is still delivering, so after the
                       // handler returns the delivery must not touch the client again.
                       client.reset();
                   });
    ASSERT_TRUE(pump([&] { return !client; }));
    // The handle outlives its client and must still answer, reporting that it is no longer active.
    EXPECT_FALSE(sub.isActive());
    // The server sees the socket close, so the destroyed client leaves no connection behind.
    ASSERT_TRUE(pump([&] { return backend.openConnectionCount() == 0; }));
    EXPECT_EQ(deliveries, 1);
}

TEST_F(RealtimeClientTest, DestroyingTheClientWhileItsTokenRefreshIsSuspendedIsHarmless)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The short lifetime puts the refresh at 90 s, within reach of the "before expiry" cases.
    const QString accepted = StandInBackend::makeToken(QStringLiteral("user-7"), now, now + 100);
    const QString refused = QStringLiteral("refused-token");
    backend.setTokenValidator([&](const QString &token) { return token != refused; });
    struct Case {
        const char *when;
        bool honourCancel;
    };
    // Three moments at which a refresh can start, each with a provider that stops on cancellation
    // and with one that carries on regardless.
    const Case cases[] = {
        {"new socket", true},         {"new socket", false},         {"refused token", true},
        {"refused token", false},     {"before expiry", true},       {"before expiry", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.when) + (c.honourCancel ? ", provider honours cancel" : ", provider ignores it"));
        const std::string when = c.when;
        // A new provider for each case starts the counters at zero, and it is declared before the
        // client so that it outlives it.
        SuspendingProvider suspending(clock, when == "refused token" ? refused : accepted);
        suspending.honourCancel = c.honourCancel;
        auto o = options();
        o.inactivityTimeout = 1h;
        auto client =
            std::make_unique<ConvexClientWithAuth<TestCredentials>>(backend.deploymentUrl(), suspending, clock, o);
        ASSERT_TRUE(await(clock, client->login()).hasValue());
        if (when == "new socket") {
            ASSERT_TRUE(pump([&] { return client->isAuthConfirmed(); }));
            backend.closeAllConnections(1011, QStringLiteral("InternalServerError"));
            ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connecting; }));
            // The back-off after InternalServerError is 1 s; the new socket then asks the provider
            // for a token, and the refresh hangs there.
            clock.advance(1s);
            ASSERT_TRUE(pump([&] { return suspending.started == 1; }));
        } else if (when == "refused token") {
            // There is no confirmation to wait for: the refusal of the login token is what starts
            // the refresh.
            ASSERT_TRUE(pump([&] { return suspending.started == 1; }));
        } else {
            ASSERT_TRUE(pump([&] { return client->isAuthConfirmed(); }));
            clock.advance(90s);
            // Checked without pumping, because the refresh starts on the timer during the advance.
            ASSERT_EQ(suspending.started, 1);
        }

        // The provider has started but not finished, so the refresh is suspended at the moment its
        // client goes away.
        client.reset();
        // What the event loop does next: the client's socket goes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Gives a provider that ignores the cancellation time to finish, so its late result
        // arrives when the client no longer exists.
        clock.advance(10s);
        // The refresh must end exactly once, either finished or cancelled.
        ASSERT_TRUE(pump([&] { return suspending.finished + suspending.cancelled == 1; }));
        EXPECT_EQ(suspending.cancelled, c.honourCancel ? 1 : 0) << "the client's end cancels the refresh";
        ASSERT_TRUE(pump([&] { return backend.openConnectionCount() == 0; }));
    }
}

TEST_F(RealtimeClientTest, AThrowingSubscriberStopsNeitherTheClientNorTheOtherSubscribers)
{
    LogCapture logs;
    auto client = makeClient();
    int thrown = 0;
    std::vector<AnyCodable> calm;
    // This handler and the calm one below have the same query and arguments, so a single result
    // has to reach both in spite of the exception.
    auto throwing = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                        .subscribe([&](AnyCodable) {
                            ++thrown;
                            throw std::runtime_error("handler-secret-value");
                        });
    auto other = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), channel("general"))
                     .subscribe([&](AnyCodable v) { calm.push_back(std::move(v)); });
    int errorHandlerRuns = 0;
    auto failing = client->subscribe<AnyCodable>(QStringLiteral("messages:list"), AnyCodable::Object{})
                       .subscribe([](AnyCodable) {}, [&](const ClientError &) {
                           ++errorHandlerRuns;
                           // An int does not derive from std::exception, so a handler that catches
                           // only that type would let it escape into the event loop.
                           throw 42;
                       });
    ASSERT_TRUE(pump([&] { return calm.size() == 1 && thrown == 1 && errorHandlerRuns == 1; }));

    await(clock, client->mutation(QStringLiteral("messages:send"), send("general", "hi")));
    ASSERT_TRUE(pump([&] { return calm.size() == 2; }));
    // The count reaches 2 because the subscription survived the first exception and took the
    // second result too.
    EXPECT_EQ(thrown, 2) << "a handler that threw keeps its subscription";
    EXPECT_TRUE(throwing.isActive());
    // Still the first connection: an error in a subscriber is not treated as a fault of the
    // socket.
    EXPECT_EQ(client->connectionAttempts(), 1);
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);
    EXPECT_TRUE(logs.contains("threw from its handler"));
    // The log records that a handler threw but leaves out the exception's text, which might hold
    // user data.
    EXPECT_FALSE(logs.contains("handler-secret-value"));
}

TEST_F(RealtimeClientTest, TheServersCloseCodeChoosesTheBackOff)
{
    struct Case {
        const char *name;
        std::function<void()> close;
        std::int64_t backoffMs; // with the jitter factor at 1.0
        const char *nextCloseReason;
    };
    // Two classes of wait: 3000 ms for 1012 and 1013, and 1000 ms for the rest, including a close
    // without a code. Where the server gives no reason, the client makes one up from the code it
    // sees. A null reason leaves that check out.
    const Case cases[] = {
        // Qt reports 1013 as its own 1002 and loses the reason.
        {"1013 overload", [this] { backend.closeAllConnections(1013, QStringLiteral("TooManyConcurrentRequests")); },
         3000, "UnsupportedCloseCode"},
        {"1012 restart", [this] { backend.closeAllConnections(1012, QString()); }, 3000, "UnsupportedCloseCode"},
        {"1011 internal error", [this] { backend.closeAllConnections(1011, QStringLiteral("InternalServerError")); },
         1000, "InternalServerError"},
        {"4040 not found", [this] { backend.closeAllConnections(4040, QString()); }, 1000, "closed with code 4040"},
        {"no code", [this] { backend.closeAllConnections(std::nullopt, QString()); }, 1000, "closed with code 1000"},
        // Genuine protocol errors stay in the ordinary class.
        {"one-byte close payload", [this] { backend.writeRawToAll(QByteArray::fromHex("880103")); }, 1000,
         "Payload of close frame is too small."},
        {"reserved opcode", [this] { backend.writeRawToAll(QByteArray::fromHex("8300")); }, 1000, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case has no earlier failures, so the wait measured is the first
        // step and not a doubled one.
        auto client = makeClient();
        // Without a subscription or a call, the client has to be told to connect.
        client->start();
        ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connected; }));
        // The server is shared by all cases and its numbering runs on, so the reconnect will be
        // this number plus one.
        const int connection = backend.totalConnectionCount();
        c.close();
        // The close must have been noticed first, so that the measured time is the back-off alone.
        ASSERT_TRUE(pump([&] { return client->webSocketState() == WebSocketState::Connecting; }));
        const std::int64_t measured = virtualMsUntil(clock, [&] { return client->connectionAttempts() == 2; });
        EXPECT_EQ(measured, c.backoffMs);
        ::testing::Test::RecordProperty(std::string("backoff_ms ") + c.name, std::to_string(measured));
        ASSERT_TRUE(pump([&] { return sent("Connect", connection + 1).size() == 1; }));
        if (c.nextCloseReason) {
            EXPECT_EQ(*sent("Connect", connection + 1)[0].find("lastCloseReason")->string(), c.nextCloseReason);
        }
    }
}

TEST_F(RealtimeClientTest, ValuesBeyondTheIntegerRangeArriveAsDoubles)
{
    // Float64s printed without a fraction, as the service's JavaScript does.
    const AnyCodable wide(AnyCodable::Array{AnyCodable(-9223372036854775808.0), AnyCodable(18446744073709551616.0)});
    // Checks the premise of the test. The shortened digits lie just outside the 64-bit ranges, the
    // first one 192 below the smallest signed value, so the client cannot read them as integers.
    ASSERT_EQ(toWireJson(wide), "[-9223372036854776000,18446744073709552000]");
    backend.addQuery(QStringLiteral("numbers:wide"), [&](const Call &) { return wide; });
    auto client = makeClient();
    std::vector<AnyCodable> values;
    auto sub = client->subscribe<AnyCodable>(QStringLiteral("numbers:wide"))
                   .subscribe([&](AnyCodable v) { values.push_back(std::move(v)); });
    ASSERT_TRUE(pump([&] { return !values.empty(); }));
    ASSERT_TRUE(values[0].array());
    ASSERT_EQ(values[0].array()->size(), 2u);
    // Reading the rounded digits as the nearest double gives the original value back, so the
    // comparison can be exact.
    EXPECT_EQ(values[0].array()->at(0).doubleValue(), -9223372036854775808.0);
    EXPECT_EQ(values[0].array()->at(1).doubleValue(), 18446744073709551616.0);
    EXPECT_EQ(client->connectionAttempts(), 1) << "the message was not taken as malformed";
}

TEST_F(RealtimeClientTest, AMessageOverTheSizeLimitEndsTheSocketAndTheClientReconnects)
{
    LogCapture logs;
    // The query captures this by reference, so changing it and calling invalidate makes the server
    // send a result of another size.
    std::size_t blobSize = 10;
    backend.addQuery(QStringLiteral("blob:get"), [&](const Call &) { return AnyCodable(std::string(blobSize, 'x')); });
    auto o = options();
    // 65536 bytes. The first result fits easily, and the next one, at 102400, is over the limit
    // before any message framing is counted.
    o.maxIncomingMessageSize = 64 * 1024;
    RealtimeClient client(backend.deploymentUrl(), clock, o);
    std::vector<std::size_t> sizes;
    auto sub = client.subscribe<std::string>(QStringLiteral("blob:get"))
                   .subscribe([&](std::string v) { sizes.push_back(v.size()); });
    ASSERT_TRUE(pump([&] { return sizes.size() == 1; }));

    blobSize = 100 * 1024;
    backend.invalidate();
    ASSERT_TRUE(pump([&] { return client.webSocketState() == WebSocketState::Connecting; }));
    EXPECT_TRUE(logs.contains("larger than the limit of 65536 bytes"));
    // The oversized result is dropped whole and nothing of it reaches the subscriber.
    EXPECT_EQ(sizes.size(), 1u);

    // Shrunk before the reconnect, because the client subscribes again by itself and the same
    // large result would end the new socket too.
    blobSize = 20;
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client.connectionAttempts() == 2; }), 1000);
    ASSERT_TRUE(pump([&] { return sizes.size() == 2; }));
    EXPECT_EQ(sizes.back(), 20u);
    // The client names its own reason for the close, so the server can tell this from an ordinary
    // drop.
    EXPECT_EQ(*sent("Connect", 2).at(0).find("lastCloseReason")->string(), "MessageTooLarge");
}

TEST_F(RealtimeClientTest, AFiftyMegabyteMessageArrivesAndTheParserLetsGoOfItsMemory)
{
    std::size_t blobSize = 10;
    backend.addQuery(QStringLiteral("blob:get"), [&](const Call &) { return AnyCodable(std::string(blobSize, 'x')); });
    // Uses the default size limit, which has to let the large result below through.
    auto client = makeClient();
    std::vector<std::size_t> sizes;
    auto sub = client->subscribe<std::string>(QStringLiteral("blob:get"))
                   .subscribe([&](std::string v) { sizes.push_back(v.size()); });
    ASSERT_TRUE(pump([&] { return sizes.size() == 1; }));

    blobSize = 50'000'000;
    backend.invalidate();
    // Moving 50 MB through a real socket takes real time, hence the longer allowance.
    ASSERT_TRUE(pumpUntil(clock, [&] { return sizes.size() == 2; }, 120s));
    EXPECT_EQ(sizes.back(), blobSize);
    // The parser may keep up to 1 MiB for the next message. Without this bound one large message
    // would hold its memory for as long as the client runs.
    EXPECT_LE(zelm::jsonParserCapacity(), 1024u * 1024u);
    // Still the first connection, so the message was neither refused for its size nor cut off by a
    // time-out.
    EXPECT_EQ(client->connectionAttempts(), 1);
}

TEST_F(RealtimeClientTest, ATokenThatNeverExpiresIsRefreshedAfterTwentyDays)
{
    // Builds the token by hand because exp must go in as raw text: 18446744073709551616 and 1e300
    // do not fit a 64-bit integer.
    auto token = [](const std::string &exp) {
        // JWT segments are base64url without padding.
        const auto segment = [](const std::string &json) {
            return QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding |
                                                            QByteArray::OmitTrailingEquals);
        };
        const std::string payload =
            R"({"sub":"user-8","iat":)" + std::to_string(QDateTime::currentSecsSinceEpoch()) + R"(,"exp":)" + exp + "}";
        return QString::fromLatin1(segment(R"({"alg":"none","typ":"JWT"})") + '.' + segment(payload) + ".sig");
    };
    // The year 9999, the largest 64-bit integer, beyond 64 bits, a huge double.
    for (const char *exp : {"253402300799", "9223372036854775807", "18446744073709551616", "1e300"}) {
        SCOPED_TRACE(exp);
        // Declared inside the loop so that the call count waited for below starts at zero for each
        // token.
        ScriptedProvider scripted;
        scripted.loginTokens = {token(exp)};
        scripted.cacheTokens = {goodToken(QStringLiteral("user-9"))};
        auto o = options();
        // At 400 days the inactivity limit lies far beyond the refresh. A shorter one would close
        // the socket during the 20-day jump, and the new socket would ask for a token early.
        o.inactivityTimeout = std::chrono::hours(24 * 400);
        ConvexClientWithAuth<TestCredentials> client(backend.deploymentUrl(), scripted, clock, o);
        ASSERT_TRUE(await(clock, client.login()).hasValue());
        ASSERT_TRUE(pump([&] { return client.isAuthConfirmed(); }));
        // 20 days are 1,728,000,000 ms. The four expiry values lead to the same wait, so it is a
        // cap and is not computed from the expiry.
        EXPECT_EQ(virtualMsUntil(clock, [&] { return scripted.loginFromCacheCalls == 1; }), 20LL * 24 * 3600 * 1000);
    }
}

// With the service unreachable, each refused socket waits twice as long as
// the one before, up to the cap, and stays there: idle, the app tries about
// every 16 s rather than polling the service.
TEST_F(RealtimeClientTest, AnUnreachableServiceIsTriedAgainTwiceAsLateEachTimeUpToTheCap)
{
    // Listening and closing again yields a port that was free a moment ago, so connecting to it is
    // refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    RealtimeClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), clock, options());
    client.start();
    std::vector<std::int64_t> waits;
    for (int failures = 1; failures <= 8; ++failures) {
        // The refusal is real and needs pumping; the wait after it is virtual. Taking them in turn
        // keeps connection time out of the measured waits.
        ASSERT_TRUE(pump([&] { return client.reconnectFailures() == failures; })) << "failure " << failures;
        // Attempts run one ahead of failures: after the first failure the second attempt is
        // awaited.
        waits.push_back(virtualMsUntil(clock, [&] { return client.connectionAttempts() == failures + 1; }));
    }
    // The wait doubles from 1000 ms and reaches 16000 on the fifth failure. Uncapped, the eighth
    // would be 128000.
    EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 16000, 16000, 16000}));
    // Nothing ever answered, so the client must not claim to be connected after all these
    // attempts.
    EXPECT_NE(client.webSocketState(), WebSocketState::Connected);
}
