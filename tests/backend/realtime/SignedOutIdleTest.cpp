// The realtime client going quiet while signed out, against the stand-in on
// 127.0.0.1: once every query is answered it closes its socket on purpose,
// reconnects for nothing while quiet, and opens again (query set re-sent,
// fresh results) whenever something needs the server.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/RealtimeClient.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zelm::realtime;
using namespace zelm::realtime::testing;
using namespace std::chrono_literals;
using zelm::AnyCodable;
using zelm::VirtualScheduler;
using zelm::standin::Call;
using zelm::standin::StandInBackend;
using zelm::test::passVirtualTime;

namespace {

const QString quietVersionQuery = QStringLiteral("desktop/versionCheck:checkVersion");

// A message whose type is missing or not a string gives an empty string, so a comparison with a
// type name fails instead of following a null pointer.
std::string quietTypeOf(const AnyCodable &m)
{
    const AnyCodable *t = m.find("type");
    return t && t->string() ? *t->string() : std::string();
}

// Each test drives one client against a local backend, with time moved by hand through clock. The
// query handler reads latestVersion at every call, so a test changes the server's answer by
// assigning it, and the delivered values pile up in versions. A client made in a test body is
// destroyed before the fixture's members, so clock and backend outlive it.
class SignedOutIdleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port must be open before makeClient() reads the deployment URL; a failure here ends
        // SetUp and GoogleTest skips the test body.
        ASSERT_TRUE(backend.listen());
        backend.addQuery(quietVersionQuery, [this](const Call &) { return AnyCodable(latestVersion); });
        backend.addQuery(QStringLiteral("other:list"), [](const Call &) { return AnyCodable("other"); });
        backend.addMutation(QStringLiteral("feedback:send"), [](const Call &) { return AnyCodable::null; });
        // The echo handler dereferences the "text" argument without a check, so every call to it
        // has to pass one, as the action trigger does with "hi".
        backend.addAction(QStringLiteral("ai:echo"), [](const Call &call) { return *call.args.find("text"); });
    }

    std::unique_ptr<RealtimeClient> makeClient(bool quietWhileSignedOut = true)
    {
        RealtimeClient::Options o;
        // A constant in place of a random number makes the back-off repeatable; the retry test
        // relies on it when it expects exactly 1000 ms.
        o.random = [] { return 0.5; };
        // The stand-in's keep-alives run on real time, which hardly moves
        // while these tests pass minutes of virtual time.
        o.inactivityTimeout = std::chrono::hours(24);
        o.signedOutIdle.enabled = quietWhileSignedOut;
        return std::make_unique<RealtimeClient>(backend.deploymentUrl(), clock, o);
    }

    // Subscribes to the version check and waits until the socket went quiet.
    void subscribeAndGoQuiet(RealtimeClient &client)
    {
        // Call this with versions empty and latestVersion at "v1", because the last check compares
        // the whole list with {"v1"}.
        versionSub = client.subscribe<AnyCodable>(quietVersionQuery, AnyCodable::Object{{"appVersion", "1.0"}})
                         .subscribe([this](AnyCodable v) { versions.push_back(*v.string()); },
                                    [this](const ClientError &) { ++errors; });
        // Two views have to agree: the client says it is quiet, and the backend has seen the
        // socket close. Waiting for the first alone could return while the close is still under
        // way.
        ASSERT_TRUE(pumpUntil(clock, [&] { return client.isQuiet() && backend.openConnectionCount() == 0; }));
        ASSERT_EQ(versions, std::vector<std::string>{"v1"});
    }

    // Client messages of one type on one connection.
    std::vector<AnyCodable> sentOn(const std::string &type, int connection)
    {
        // Connections count from 1 in order of opening, so the first socket of a test is 1 and the
        // one opened after a quiet spell is 2. Messages come back as copies, in the order
        // received.
        std::vector<AnyCodable> out;
        for (const auto &r : backend.received()) {
            if (r.connection == connection && quietTypeOf(r.message) == type)
                out.push_back(r.message);
        }
        return out;
    }

    VirtualScheduler clock;
    StandInBackend backend;
    // Read at call time, not when the handler is added, so a new value shows only in answers given
    // afterwards.
    std::string latestVersion = "v1";
    std::vector<std::string> versions;
    // Counts errors only from the subscription made in subscribeAndGoQuiet(); the tests that
    // subscribe by themselves pass no error callback.
    int errors = 0;
    // Keeps the version check subscribed after the helper that made it returns; assigning an empty
    // Subscription gives it up.
    Subscription versionSub;
};

} // namespace

TEST_F(SignedOutIdleTest, ClosesOnceAnsweredAndReconnectsForNothingWhileQuiet)
{
    auto client = makeClient();
    std::vector<WebSocketState> states;
    QObject::connect(client.get(), &RealtimeClient::webSocketStateChanged,
                     [&](WebSocketState s) { states.push_back(s); });
    // The state handler is connected before this call, so the first Connected is recorded as well.
    subscribeAndGoQuiet(*client);
    EXPECT_EQ(client->connectionAttempts(), 1);
    EXPECT_EQ(client->reconnectFailures(), 0) << "a deliberate close is no failure";
    EXPECT_EQ(client->liveQueryCount(), 1u) << "the subscription stays registered";

    // Twenty-nine minutes of nothing: no socket, no reconnect attempt, no error.
    passVirtualTime(clock, 29min, 1s);
    // Twenty-nine minutes end one minute before the half-hour refresh timer would open a socket,
    // so the count must still be 1.
    EXPECT_EQ(client->connectionAttempts(), 1);
    EXPECT_EQ(backend.totalConnectionCount(), 1);
    EXPECT_TRUE(client->isQuiet());
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(versions, std::vector<std::string>{"v1"});
    // Two changes in all: the socket came up, then closed on purpose. Quiet has no state of its
    // own here; it shows as Connecting, and isQuiet() tells it from a real attempt.
    EXPECT_EQ(states, (std::vector<WebSocketState>{WebSocketState::Connected, WebSocketState::Connecting}));
}

// Each round takes a new client to quiet with "v1", changes the server's answer to "v2" and fires
// one trigger. A second value can then arrive only if the socket opened and the version check was
// answered again.
TEST_F(SignedOutIdleTest, EachTriggerOpensTheSocketAgainWithTheQuerySetAndAFreshResult)
{
    struct Trigger {
        const char *name;
        std::function<void(RealtimeClient &)> fire;
        // Signed in afterwards: the socket stays up.
        bool staysOpen = false;
    };
    // Declared outside the table because a trigger captures it by reference and fills it during
    // the loop.
    std::vector<Subscription> extra;
    const std::vector<Trigger> triggers = {
        {"wake (activation, shown window, resume, network back)", [](RealtimeClient &c) { c.wake(); }},
        {"restartConnection", [](RealtimeClient &c) { c.restartConnection(); }},
        {"the refresh timer", [this](RealtimeClient &) { clock.advance(30min); }},
        {"a new subscription",
         [&extra](RealtimeClient &c) {
             // Stored so that the new subscription is still held while the test waits for the
             // server.
             extra.push_back(c.subscribe<AnyCodable>(QStringLiteral("other:list")).subscribe([](AnyCodable) {}));
         }},
        {"a mutation", [](RealtimeClient &c) { launch(c.mutation(QStringLiteral("feedback:send"), {})); }},
        {"an action",
         [](RealtimeClient &c) { launch(c.action<AnyCodable>(QStringLiteral("ai:echo"), {{"text", "hi"}})); }},
        {"a sign-in",
         [](RealtimeClient &c) {
             // The token's times come from the wall clock, not from the virtual one, and span one
             // hour.
             const qint64 now = QDateTime::currentSecsSinceEpoch();
             c.setAuthToken(StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 3600));
         },
         true},
    };
    for (const Trigger &trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        // The backend and these members live through all rounds, so they are reset to what
        // subscribeAndGoQuiet() expects.
        latestVersion = "v1";
        versions.clear();
        extra.clear();
        auto client = makeClient();
        subscribeAndGoQuiet(*client);
        // The number the next socket will get, read while the client has none open. Each round
        // opens two sockets: the first round counts 1 here and looks at 2, the second counts 3 and
        // looks at 4.
        const int connection = backend.totalConnectionCount() + 1;

        // Set before the trigger fires, so the first answer on the new socket already carries it.
        latestVersion = "v2";
        trigger.fire(*client);
        ASSERT_TRUE(pumpUntil(clock, [&] { return versions.size() == 2; }));
        EXPECT_EQ(versions.back(), "v2");
        // One attempt for the start and one for the trigger; a trigger that opened the socket
        // twice would give 3.
        EXPECT_EQ(client->connectionAttempts(), 2);
        // The next Connect reports no close reason: the client closed on purpose.
        const auto connects = sentOn("Connect", connection);
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_TRUE(connects[0].find("lastCloseReason")->isNull());
        // The version check is in the query set re-sent on the new socket.
        const auto sets = sentOn("ModifyQuerySet", connection);
        // Guards the sets[0] below, which is the first query set sent on the new socket.
        ASSERT_FALSE(sets.empty());
        EXPECT_NE(sets[0].toJson().find("versionCheck:checkVersion"), std::string::npos) << sets[0].toJson();

        if (trigger.staysOpen) {
            passVirtualTime(clock, 2min, 1s);
            EXPECT_FALSE(client->isQuiet());
            EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);
        } else {
            // Answered again, it goes quiet again.
            ASSERT_TRUE(pumpUntil(clock, [&] { return client->isQuiet(); }));
        }
        EXPECT_EQ(errors, 0);
        // Both subscriptions are given up while their client still exists; it is destroyed at the
        // end of this round.
        versionSub = Subscription();
        extra.clear();
    }
}

TEST_F(SignedOutIdleTest, TheRefreshTimerRenewsTheResultEveryHalfHour)
{
    auto client = makeClient();
    subscribeAndGoQuiet(*client);
    latestVersion = "v2";
    // 30 * 60 * 1000 is 1,800,000 ms of virtual time, counted from this call, which is made once
    // the client is quiet.
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client->connectionAttempts() == 2; }), 30 * 60 * 1000);
    // Being quiet again is part of the condition because the next half hour is measured from
    // there.
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->isQuiet() && versions.size() == 2; }));
    EXPECT_EQ(versions.back(), "v2");
    // And again half an hour later.
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client->connectionAttempts() == 3; }), 30 * 60 * 1000);
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->isQuiet(); }));
}

TEST_F(SignedOutIdleTest, AnUnansweredRequestKeepsTheSocketOpen)
{
    auto client = makeClient();
    subscribeAndGoQuiet(*client);

    // The server holds its answers: the mutation is in flight.
    backend.setSilent(true);
    // The returned handle records done and error, which lets the test see later that the request
    // outlived its first socket.
    auto sent = launch(client->mutation(QStringLiteral("feedback:send"), {}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !sentOn("Mutation", 2).empty(); }));
    clock.advance(10s);
    EXPECT_FALSE(client->isQuiet());
    EXPECT_EQ(backend.openConnectionCount(), 1);

    // The server drops the socket: after the back-off the mutation goes
    // again, is answered, and only then does the socket go quiet.
    backend.closeAllConnections(1011, QStringLiteral("InternalServerError"));
    // A close by the server counts as a failure, unlike the client's own close, which leaves this
    // count at 0.
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->reconnectFailures() == 1; }));
    EXPECT_FALSE(client->isQuiet());
    // Answers are allowed again before the retry, so the mutation sent on the third socket can
    // finish.
    backend.setSilent(false);
    // Attempt 1 was the start, 2 carried the mutation, 3 is the retry, due after exactly 1000 ms
    // with the random number fixed at 0.5.
    EXPECT_EQ(virtualMsUntil(clock, [&] { return client->connectionAttempts() == 3; }), 1000);
    ASSERT_TRUE(pumpUntil(clock, [&] { return sent->done; }));
    EXPECT_FALSE(sent->error);
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->isQuiet(); }));
    EXPECT_EQ(sentOn("Mutation", 3).size(), 1u);
}

TEST_F(SignedOutIdleTest, SignedInNeverGoesQuietAndSigningOutDoes)
{
    auto client = makeClient();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The token is set before subscribing, so this client is signed in from the start and has no
    // signed-out spell in which to go quiet.
    client->setAuthToken(StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 3600));
    versionSub = client->subscribe<AnyCodable>(quietVersionQuery).subscribe([this](AnyCodable v) {
        versions.push_back(*v.string());
    });
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->isAuthConfirmed() && versions.size() == 1; }));
    passVirtualTime(clock, 2min, 1s);
    EXPECT_FALSE(client->isQuiet());
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);
    EXPECT_EQ(client->connectionAttempts(), 1);

    // The subscription stays and only the identity goes, so it is the sign-out that lets the same
    // client close its socket.
    client->clearAuth();
    ASSERT_TRUE(pumpUntil(clock, [&] { return client->isQuiet() && backend.openConnectionCount() == 0; }));
}

// The counterpart of the quiet tests: the same answered query and no token, but the option is off,
// so two idle minutes must leave the socket connected.
TEST_F(SignedOutIdleTest, WithoutThePolicyTheSocketStaysUp)
{
    auto client = makeClient(false);
    versionSub = client->subscribe<AnyCodable>(quietVersionQuery).subscribe([this](AnyCodable v) {
        versions.push_back(*v.string());
    });
    ASSERT_TRUE(pumpUntil(clock, [&] { return versions.size() == 1; }));
    passVirtualTime(clock, 2min, 1s);
    EXPECT_FALSE(client->isQuiet());
    EXPECT_EQ(client->webSocketState(), WebSocketState::Connected);
}
