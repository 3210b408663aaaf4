// The client's protocol state without sockets: what it sends when, and how
// it applies what the server sends.
#include "backend/realtime/ProtocolError.h"
#include "backend/realtime/SyncSession.h"
#include "backend/realtime/WireValue.h"
#include "WireText.h"

#include <gtest/gtest.h>

using namespace zelm::realtime;
using zelm::AnyCodable;
using zelm::realtime::testing::messageType;
using zelm::realtime::testing::versionJson;

namespace {


// Builds the text of a Transition from one version to another. The modifications go in verbatim:
// one object, several joined by commas, or nothing, which gives an empty array. Like the other
// builders here it yields JSON text, so what a test receives passes through the real decoder
// before the session sees it.
std::string transition(StateVersion start, StateVersion end, const std::string &modifications = "")
{
    return R"({"type":"Transition","startVersion":)" + versionJson(start.querySet, start.identity, start.ts) +
           R"(,"endVersion":)" + versionJson(end.querySet, end.identity, end.ts) + R"(,"modifications":[)" +
           modifications + "]}";
}

// Both value and journal are pasted in as JSON, so a string needs its own quotes: R"("large")" is
// the string large, while "1" is a number.
std::string updated(QueryId id, const std::string &value, const std::string &journal = "null")
{
    return R"({"type":"QueryUpdated","queryId":)" + std::to_string(id) + R"(,"value":)" + value +
           R"(,"logLines":[],"journal":)" + journal + "}";
}

// Covers success only, with ts as encodeU64 text in quotes; a failed mutation has a null ts and is
// written out where it is needed.
std::string mutationOk(RequestId id, std::uint64_t ts, const std::string &result = "null")
{
    return R"({"type":"MutationResponse","requestId":)" + std::to_string(id) + R"(,"success":true,"result":)" +
           result + R"(,"ts":")" + encodeU64(ts) + R"(","logLines":[]})";
}

// Has no ts, unlike a mutation's answer: an action has no commit to wait for and resolves as soon
// as it is answered.
std::string actionOk(RequestId id, const std::string &result)
{
    return R"({"type":"ActionResponse","requestId":)" + std::to_string(id) + R"(,"success":true,"result":)" +
           result + R"(,"logLines":[]})";
}

// Turns outgoing texts into values that tests can search by member. Where a test compares toJson()
// of these, the members stand in alphabetical order, so such an expectation says nothing about the
// member order on the wire.
std::vector<AnyCodable> parsed(std::vector<std::string> texts)
{
    std::vector<AnyCodable> out;
    for (const auto &t : texts)
        out.push_back(AnyCodable::fromJson(t));
    return out;
}


// Holds one session and plays the socket and the server for it. A test adds subscribers, requests
// or a token, calls beginSocket() for the Connect and resume() for the rest, drains the texts with
// takeOutgoing(), and feeds answers in through receive(), whose Effects say what changed. No time
// passes and no thread runs, so each step shows its result at once.
struct Fixture : ::testing::Test {
    SyncSession session{QStringLiteral("session-1")};

    // Decoding comes first, so a ProtocolError seen by a test may come from the text itself or
    // from the session refusing a well-formed message.
    SyncSession::Effects receive(const std::string &text) { return session.receive(decodeServerMessage(text)); }

    // Opens a socket, sends everything and acknowledges the query set.
    std::vector<AnyCodable> open(std::uint64_t ts = 10)
    {
        // The order matters: beginSocket() queues the Connect alone, and resume() adds the token,
        // the query set and the requests.
        session.beginSocket(1000);
        session.resume();
        auto sent = parsed(session.takeOutgoing());
        const auto remote = session.remoteVersion();
        // With a token set, the Authenticate sent on the new socket moves the identity version
        // from 0 to 1; without one it stays 0.
        const std::uint32_t identity = session.authToken() ? 1 : 0;
        // The first query set on a socket takes the version from 0 to 1 even when it is empty,
        // hence the fixed 1. After open(10) without a token the session stands at {1, 0, 10}.
        receive(transition(remote, {1, identity, ts}));
        return sent;
    }
};

using SyncSessionTest = Fixture;

} // namespace

// Everything is added before there is a socket, then the test drains once after beginSocket() and
// once after resume() to see which call releases which message.
TEST_F(SyncSessionTest, OpeningMessagesFollowTheProtocolOrder)
{
    session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"a"})");
    session.addSubscriber(QStringLiteral("auth:whoami"), "{}");
    session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), R"({"body":"x"})");
    session.addRequest(RequestKind::Action, QStringLiteral("ai:echo"), R"({"text":"y"})");
    session.setAuthToken(QStringLiteral("token-1"));
    EXPECT_FALSE(session.hasOutgoing()) << "nothing is sent before a socket is ready";

    session.beginSocket(1755820800123);
    const auto connect = parsed(session.takeOutgoing());
    // Only the Connect is out at this point; the token, queries and requests wait for resume().
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(messageType(connect[0]), "Connect");
    EXPECT_EQ(*connect[0].find("sessionId")->string(), "session-1");
    EXPECT_EQ(connect[0].find("connectionCount")->integer(), 0);
    EXPECT_EQ(*connect[0].find("lastCloseReason")->string(), "InitialConnect");
    // The member is absent, not null, as long as no timestamp has been seen from the server.
    EXPECT_EQ(connect[0].find("maxObservedTimestamp"), nullptr);
    EXPECT_EQ(connect[0].find("clientTs")->integer(), 1755820800123);

    session.resume();
    const auto rest = parsed(session.takeOutgoing());
    // Four messages: Authenticate, one ModifyQuerySet for both queries, the mutation, the action.
    // The token goes first although it was set last.
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[0].toJson(), R"({"baseVersion":0,"tokenType":"User","type":"Authenticate","value":"token-1"})");
    // Both subscriptions travel in a single change from version 0 to 1, with query ids 0 and 1 in
    // the order they were added.
    EXPECT_EQ(rest[1].toJson(),
              R"({"baseVersion":0,"modifications":[{"args":[{"channel":"a"}],"queryId":0,"type":"Add","udfPath":"messages:list"},)"
              R"({"args":[{}],"queryId":1,"type":"Add","udfPath":"auth:whoami"}],"newVersion":1,"type":"ModifyQuerySet"})");
    EXPECT_EQ(messageType(rest[2]), "Mutation");
    // Mutations and actions draw ids from one counter, so the mutation is 0 and the action 1.
    // Query ids are counted apart and start at 0 as well.
    EXPECT_EQ(rest[2].find("requestId")->integer(), 0);
    EXPECT_EQ(messageType(rest[3]), "Action");
    EXPECT_EQ(rest[3].find("requestId")->integer(), 1);

    // The empty query set is sent too.
    SyncSession empty(QStringLiteral("s"));
    empty.beginSocket(0);
    empty.resume();
    const auto sent = parsed(empty.takeOutgoing());
    // The Connect and an empty query set. The change from 0 to 1 is made even with no query, which
    // is why open() can acknowledge version 1 in any test.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].toJson(), R"({"baseVersion":0,"modifications":[],"newVersion":1,"type":"ModifyQuerySet"})");
}

TEST_F(SyncSessionTest, SubscribersShareQueryIdsAndTheLastOneRemovesTheQuery)
{
    // Brings the query set to version 1 and drains the queue, so the messages counted below come
    // from the subscribers alone.
    open();
    const auto a = session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"a"})");
    const auto a2 = session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"a"})");
    const auto b = session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"b"})");
    // added is true only for the subscriber that creates the query. The second one with the same
    // path and arguments joins id 0, while other arguments make a query of their own.
    EXPECT_TRUE(a.added);
    EXPECT_FALSE(a2.added);
    EXPECT_EQ(a.queryId, a2.queryId);
    EXPECT_NE(a.queryId, b.queryId);
    auto sent = parsed(session.takeOutgoing());
    // Three subscribers but two messages, as a2 added nothing: a takes the version from 1 to 2 and
    // b from 2 to 3.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].find("baseVersion")->integer(), 1);
    EXPECT_EQ(sent[0].find("newVersion")->integer(), 2);
    EXPECT_EQ(sent[1].find("baseVersion")->integer(), 2);

    // The id has two subscribers. The first removal only lowers the count, returns false and sends
    // nothing; the second returns true and queues the Remove.
    EXPECT_FALSE(session.removeSubscriber(a.queryId));
    EXPECT_FALSE(session.hasOutgoing());
    EXPECT_TRUE(session.removeSubscriber(a.queryId));
    sent = parsed(session.takeOutgoing());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].toJson(), R"({"baseVersion":3,"modifications":[{"queryId":0,"type":"Remove"}],"newVersion":4,"type":"ModifyQuerySet"})");

    // Ids are never reused, even for the same query.
    const auto again = session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"a"})");
    // Ids 0 and 1 have been given out, so the same query comes back as 2.
    EXPECT_EQ(again.queryId, 2u);
}

TEST_F(SyncSessionTest, TransitionsApplyInOrderAndBadOnesChangeNothing)
{
    // Subscribed before open(), so the query is part of the set that open() acknowledges.
    const auto q = session.addSubscriber(QStringLiteral("messages:list"), "{}");
    open(10);
    const StateVersion remote = session.remoteVersion();
    ASSERT_EQ(remote, (StateVersion{1, 0, 10}));

    auto fx = receive(transition(remote, {1, 0, 20}, updated(q.queryId, R"([{"body":"hi"}])")));
    ASSERT_EQ(fx.changedQueries, std::vector<QueryId>{q.queryId});
    // The reference for the loop below: version {1, 0, 20} with the result [{"body":"hi"}].
    const StateVersion good = session.remoteVersion();

    // Each entry breaks one rule and also carries an update to 1, so a Transition applied in part
    // would show in the stored result. In the last one a valid update comes before the unknown id
    // 99: the whole list has to be checked before anything is applied.
    const std::vector<std::pair<const char *, std::string>> bad = {
        {"start behind", transition({1, 0, 10}, {1, 0, 30}, updated(q.queryId, "1"))},
        {"start ahead", transition({1, 0, 25}, {1, 0, 30}, updated(q.queryId, "1"))},
        {"query set never sent", transition(good, {2, 0, 30}, updated(q.queryId, "1"))},
        {"identity never sent", transition(good, {1, 1, 30}, updated(q.queryId, "1"))},
        {"time going back", transition(good, {1, 0, 5}, updated(q.queryId, "1"))},
        {"query id never used", transition(good, {1, 0, 30}, updated(q.queryId, "1") + "," + updated(99, "1"))},
    };
    for (const auto &[name, text] : bad) {
        // The session must refuse the message and keep its version, result and highest timestamp.
        // Since nothing moves, every entry starts from the same state and their order is free.
        EXPECT_THROW(receive(text), ProtocolError) << name;
        EXPECT_EQ(session.remoteVersion(), good) << name;
        EXPECT_EQ(std::get<AnyCodable>(*session.result(q.queryId)).toJson(), R"([{"body":"hi"}])") << name;
        // Most of the refused messages name time 30; it must not be remembered, or the next
        // Connect would report a timestamp that was never accepted.
        EXPECT_EQ(session.maxObservedTimestamp(), 20u) << name;
    }

    // An empty Transition (sent after every response) is fine; the same value
    // again is no news.
    fx = receive(transition(good, {1, 0, 30}));
    // Nothing changed, yet the version has moved to time 30; the next Transition has to start from
    // there.
    EXPECT_TRUE(fx.changedQueries.empty());
    fx = receive(transition({1, 0, 30}, {1, 0, 40}, updated(q.queryId, R"([{"body":"hi"}])")));
    EXPECT_TRUE(fx.changedQueries.empty());

    // A query failure is a result too.
    fx = receive(transition({1, 0, 40}, {1, 0, 50},
                            R"({"type":"QueryFailed","queryId":0,"errorMessage":"boom","errorData":"E","logLines":["[LOG] 'x'"],"journal":null})"));
    // The failure replaces the earlier value and is reported as a change. Its queryId 0 is q, the
    // first subscriber of this session.
    ASSERT_EQ(fx.changedQueries.size(), 1u);
    const auto &error = std::get<ClientError>(*session.result(q.queryId));
    EXPECT_EQ(error.kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(error.message(), "boom");
    // Error data is kept as JSON text, so the string E comes back with its quotes.
    EXPECT_EQ(error.dataJson(), "\"E\"");
}

TEST_F(SyncSessionTest, MutationResolvesOnlyOnceItsCommitIsVisible)
{
    open(10);
    // The request is answered with ts 100 while the session has seen the server only up to time
    // 10, so the answer has to wait for a Transition.
    const RequestId m = session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), "{}");
    session.takeOutgoing();

    auto fx = receive(mutationOk(m, 100, R"({"$integer":"KgAAAAAAAAA="})"));
    EXPECT_TRUE(fx.completed.empty()) << "answered is not yet visible";
    // An answer's ts counts as observed at once, although the session's own version is still at
    // time 10.
    EXPECT_EQ(session.maxObservedTimestamp(), 100u);

    // 99 is one short of the commit at 100, so the mutation stays pending; the next Transition
    // reaches 100 exactly, and that is enough.
    fx = receive(transition({1, 0, 10}, {1, 0, 99}));
    EXPECT_TRUE(fx.completed.empty());
    fx = receive(transition({1, 0, 99}, {1, 0, 100}));
    ASSERT_EQ(fx.completed.size(), 1u);
    // The result held back since the answer is delivered now, with its $integer wrapper read as
    // 42.
    EXPECT_EQ(std::get<AnyCodable>(fx.completed[0].outcome).integer(), 42);
    EXPECT_EQ(session.pendingRequestCount(), 0u);

    // Already visible when answered: resolves at once.
    const RequestId m2 = session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), "{}");
    // The session is at time 100 by now and this commit is at 90, so there is nothing to wait for.
    fx = receive(mutationOk(m2, 90));
    ASSERT_EQ(fx.completed.size(), 1u);

    // A failure resolves at once, with the server's message and data.
    const RequestId m3 = session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), "{}");
    fx = receive(R"({"type":"MutationResponse","requestId":)" + std::to_string(m3) +
                 R"(,"success":false,"result":"[Request ID: 1] Server Error","ts":null,"logLines":["[ERROR] 'no'"],"errorData":{"code":"QUOTA"}})");
    // A failed mutation has no commit, its ts being null, so it completes without any Transition.
    ASSERT_EQ(fx.completed.size(), 1u);
    const auto &error = std::get<ClientError>(fx.completed[0].outcome);
    EXPECT_EQ(error.kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(error.dataJson(), R"({"code":"QUOTA"})");
    EXPECT_EQ(error.logLines(), std::vector<std::string>{"[ERROR] 'no'"});
}

TEST_F(SyncSessionTest, AnswersMustMatchRequestsMade)
{
    open();
    const RequestId m = session.addRequest(RequestKind::Mutation, QStringLiteral("m:m"), "{}");
    const RequestId a = session.addRequest(RequestKind::Action, QStringLiteral("a:a"), "{}");
    // The mutation has id 0 and the action id 1, so 7 was never given out. The next two use real
    // ids with the wrong kind of answer, and those are refused as well.
    EXPECT_THROW(receive(actionOk(7, "1")), ProtocolError) << "never made";
    EXPECT_THROW(receive(actionOk(m, "1")), ProtocolError) << "a mutation answered as an action";
    EXPECT_THROW(receive(mutationOk(a, 5)), ProtocolError) << "an action answered as a mutation";
    // A refused answer settles nothing: both requests are still waiting for their proper one.
    EXPECT_EQ(session.pendingRequestCount(), 2u);

    auto fx = receive(actionOk(a, R"("done")"));
    ASSERT_EQ(fx.completed.size(), 1u);
    EXPECT_EQ(*std::get<AnyCodable>(fx.completed[0].outcome).string(), "done");
    // A repeat answer to a settled request is dropped.
    fx = receive(actionOk(a, R"("again")"));
    // Id 1 was given out and is settled, so a second answer is ignored, whereas an id never given
    // out throws as above.
    EXPECT_TRUE(fx.completed.empty());
}

// Builds up one of everything (token, query with a journal, answered and unanswered mutation,
// action in flight), drops the socket, and checks what the next one sends and how the pending
// answer is settled.
TEST_F(SyncSessionTest, ReconnectResendsTheStateWithTheSameIds)
{
    session.setAuthToken(QStringLiteral("tok"));
    const auto q = session.addSubscriber(QStringLiteral("messages:list"), R"({"channel":"a"})");
    open(10);
    // The journal that comes with the result is remembered and goes back to the server in the Add
    // after the reconnect.
    receive(transition({1, 1, 10}, {1, 1, 20}, updated(q.queryId, "[]", R"("journal-1")")));
    const RequestId answered = session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), "{}");
    const RequestId unanswered = session.addRequest(RequestKind::Mutation, QStringLiteral("messages:send"), "{}");
    const RequestId action = session.addRequest(RequestKind::Action, QStringLiteral("ai:echo"), "{}");
    session.takeOutgoing();
    // Answered at 500 while the session stands at time 20, so this mutation is still pending when
    // the socket drops.
    receive(mutationOk(answered, 500));

    // The socket drops: the action in flight fails, the mutations stay.
    const auto failed = session.endSocket(QStringLiteral("InternalServerError"));
    // Only the action is given up. Both mutations stay in the session and go out again under their
    // old ids.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].requestId, action);
    EXPECT_EQ(std::get<ClientError>(failed[0].outcome).message(), "Connection lost while action was in flight");
    // Added between two sockets, this action has not been in flight, so it is not failed. No text
    // is queued for it now; resume() sends it on the next socket.
    const RequestId later = session.addRequest(RequestKind::Action, QStringLiteral("ai:echo"), "{}");
    EXPECT_FALSE(session.hasOutgoing()) << "sends while disconnected are dropped";

    session.beginSocket(2000);
    session.resume();
    const auto sent = parsed(session.takeOutgoing());
    // Connect, Authenticate, the query set, two mutations and the later action. The failed action
    // is not among them.
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(*sent[0].find("sessionId")->string(), "session-1");
    EXPECT_EQ(sent[0].find("connectionCount")->integer(), 1);
    EXPECT_EQ(*sent[0].find("lastCloseReason")->string(), "InternalServerError");
    // The mutation's answer raised this to 500; the newest Transition had only reached 20.
    EXPECT_EQ(decodeU64(*sent[0].find("maxObservedTimestamp")->string()), 500u);
    // Versions belong to a socket, so identity and query set both start from 0 again, while query
    // and request ids carry on.
    EXPECT_EQ(sent[1].toJson(), R"({"baseVersion":0,"tokenType":"User","type":"Authenticate","value":"tok"})");
    EXPECT_EQ(sent[2].toJson(),
              R"({"baseVersion":0,"modifications":[{"args":[{"channel":"a"}],"journal":"journal-1","queryId":0,"type":"Add","udfPath":"messages:list"}],"newVersion":1,"type":"ModifyQuerySet"})");
    // The mutation already answered is sent again too, ahead of the unanswered one, in the order
    // they were made.
    EXPECT_EQ(sent[3].find("requestId")->integer(), answered);
    EXPECT_EQ(sent[4].find("requestId")->integer(), unanswered);
    EXPECT_EQ(messageType(sent[5]), "Action");
    EXPECT_EQ(sent[5].find("requestId")->integer(), later);

    // The server answers the repeat from its record; the first answer stands,
    // and the mutation resolves once a Transition reaches its original ts.
    auto fx = receive(mutationOk(answered, 600));
    EXPECT_TRUE(fx.completed.empty());
    // The new socket starts at {0, 0, 0}. Time 550 lies between the first answer's 500 and the
    // repeat's 600, so the mutation completes here only if the first ts was kept.
    fx = receive(transition({0, 0, 0}, {1, 1, 550}, updated(q.queryId, "[]")));
    EXPECT_TRUE(fx.changedQueries.empty()) << "the same result again is not news";
    EXPECT_TRUE(fx.connectionHealthy);
    EXPECT_TRUE(fx.authConfirmed);
    // Only one: the other mutation is still waiting for its answer.
    ASSERT_EQ(fx.completed.size(), 1u);
    EXPECT_EQ(fx.completed[0].requestId, answered);
}

TEST_F(SyncSessionTest, AuthConfirmationAndRefusal)
{
    session.setAuthToken(QStringLiteral("t1"));
    session.beginSocket(0);
    session.resume();
    session.takeOutgoing();
    // The token has been sent, but no Transition has shown its identity version yet.
    EXPECT_EQ(session.authState(), SyncSession::AuthState::Waiting);

    // The expiry of an identity still unconfirmed is not about the new token.
    EXPECT_FALSE(receive(R"({"type":"AuthError","error":"x","baseVersion":0,"authUpdateAttempted":false})").authRefused);
    // authRefused only reports the refusal. The session keeps the token, which is why the
    // Transition below can still confirm it.
    EXPECT_TRUE(receive(R"({"type":"AuthError","error":"x","baseVersion":0,"authUpdateAttempted":true})").authRefused);

    // Identity version 1 is the one produced by the Authenticate with baseVersion 0; reaching it
    // is what confirms the token.
    auto fx = receive(transition({0, 0, 0}, {1, 1, 5}));
    EXPECT_TRUE(fx.authConfirmed);
    EXPECT_EQ(session.authState(), SyncSession::AuthState::Confirmed);

    // A second token while connected: baseVersion 1, then 2 for a log-out.
    session.setAuthToken(QStringLiteral("t2"));
    // Two changes before the server has answered either: t2 leads from identity version 1 to 2 and
    // the log-out from 2 to 3, each with a message of its own.
    session.setAuthToken(std::nullopt);
    const auto sent = parsed(session.takeOutgoing());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].find("baseVersion")->integer(), 1);
    EXPECT_EQ(*sent[1].find("tokenType")->string(), "None");
    EXPECT_EQ(sent[1].find("baseVersion")->integer(), 2);
    // A log-out takes effect locally at once, without waiting for the server.
    EXPECT_EQ(session.authState(), SyncSession::AuthState::None);
    EXPECT_FALSE(receive(R"({"type":"AuthError","error":"x","baseVersion":1,"authUpdateAttempted":true})").authRefused)
        << "nothing to refuse without a token";

    // The server may pass over an identity version: going from 1 straight to 3 acknowledges both
    // changes, and t3 is then sent with baseVersion 3.
    receive(transition({1, 1, 5}, {1, 3, 6}));
    session.setAuthToken(QStringLiteral("t3"));
    session.takeOutgoing();
    // baseVersion is the server's identity version before the refused token;
    // one further back is about an older Authenticate: stale.
    EXPECT_FALSE(receive(R"({"type":"AuthError","error":"x","baseVersion":2,"authUpdateAttempted":true})").authRefused);
    EXPECT_TRUE(receive(R"({"type":"AuthError","error":"x","baseVersion":3,"authUpdateAttempted":true})").authRefused);
}

TEST_F(SyncSessionTest, ChunkedTransitionsAreReassembled)
{
    const auto q = session.addSubscriber(QStringLiteral("big:list"), "{}");
    open(10);
    // A complete Transition cut into pieces below. Its pieces are not valid JSON by themselves, so
    // decoding has to wait for the last one.
    const std::string whole = transition({1, 0, 10}, {1, 0, 20}, updated(q.queryId, R"("large")"));
    // The piece goes through AnyCodable to become a JSON string, because its own quotes need
    // escaping inside the outer message.
    auto chunk = [](const std::string &part, int n, int total, const char *id) {
        return R"({"type":"TransitionChunk","chunk":)" + AnyCodable(part).toJson() + R"(,"partNumber":)" +
               std::to_string(n) + R"(,"totalParts":)" + std::to_string(total) + R"(,"transitionId":")" + id + "\"}";
    };
    // Integer division leaves a remainder of up to two characters, which the last piece picks up
    // by running to the end: 200 characters would give 66, 66 and 68.
    const std::size_t third = whole.size() / 3;
    EXPECT_TRUE(receive(chunk(whole.substr(0, third), 0, 3, "t1")).changedQueries.empty());
    EXPECT_TRUE(receive(chunk(whole.substr(third, third), 1, 3, "t1")).changedQueries.empty());
    const auto fx = receive(chunk(whole.substr(2 * third), 2, 3, "t1"));
    // The last part alone produces the effects, the same as if the Transition had come in one
    // message.
    EXPECT_EQ(fx.changedQueries, std::vector<QueryId>{q.queryId});

    EXPECT_THROW(receive(chunk("x", 1, 2, "t2")), ProtocolError) << "part 1 before part 0";
    // Part 0 of t3 is accepted and waits for more; a part 1 that names t4 must not be joined to
    // it, although its number fits.
    receive(chunk("{", 0, 2, "t3"));
    EXPECT_THROW(receive(chunk("}", 1, 2, "t4")), ProtocolError) << "parts of another transition";
}
