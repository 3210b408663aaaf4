// Typed calls through the real realtime client against the stand-in backend
// on 127.0.0.1.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "LogAudit.h"
#include "backend/api/DeviceRetirement.h"
#include "backend/realtime/RealtimeClient.h"
#include "core/Logger.h"
#include "core/json/Codec.h"
#include "core/json/CodingError.h"
#include "core/Safely.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

using namespace zelm;
using namespace zelm::realtime;
using namespace zelm::realtime::testing;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;

namespace {

const Logger logger("TypedCallsClientTest");

// Every test gets its own virtual clock and backend. Clients are locals of the test body, so they
// are destroyed before these two fixture members.
class TypedCallsOverTheWire : public ::testing::Test {
protected:
    // A failed assertion in SetUp makes gtest skip the test body, so no test asks for the address
    // of a backend that is not listening.
    void SetUp() override { ASSERT_TRUE(backend.listen()); }

    std::unique_ptr<RealtimeClient> makeClient()
    {
        RealtimeClient::Options o;
        // A constant in place of random numbers makes whatever the client derives from them
        // repeatable. In ReconnectBackoff, for instance, 0.5 gives a jitter factor of exactly 1.0.
        o.random = [] { return 0.5; };
        return std::make_unique<RealtimeClient>(backend.deploymentUrl(), clock, o);
    }

    // The types of the client messages that carried `path`.
    std::vector<std::string> messagesFor(const std::string &path)
    {
        // One entry is kept per send, in order, so comparing with a one-element vector also proves
        // that nothing was sent twice. Calls carry the path at the top level and yield their own
        // type, such as "Mutation"; subscriptions carry it inside "modifications" and yield "Add".
        std::vector<std::string> out;
        for (const auto &r : backend.received()) {
            const AnyCodable *p = r.message.find("udfPath");
            // The type is dereferenced unchecked: a message with a top-level udfPath must also
            // have a string "type".
            if (p && p->string() && *p->string() == path)
                out.push_back(*r.message.find("type")->string());
            if (const AnyCodable *mods = r.message.find("modifications"); mods && mods->array()) {
                for (const auto &m : *mods->array()) {
                    // A modification that names no path is skipped, so it leaves no trace in the
                    // result.
                    const AnyCodable *mp = m.find("udfPath");
                    if (mp && mp->string() && *mp->string() == path)
                        out.push_back("Add");
                }
            }
        }
        return out;
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }

    VirtualScheduler clock;
    StandInBackend backend;
};

// "[Request ID: <id>] " is new on every run.
std::string withoutRequestId(const std::string &message)
{
    const auto start = message.find("[Request ID: ");
    const auto end = message.find("] ", start);
    // For "[Request ID: ab] Server Error", start is 0 and end is 15, so the text resumes at 17 and
    // "Server Error" remains. A message without the complete marker comes back unchanged.
    return start == std::string::npos || end == std::string::npos ? message
                                                                  : message.substr(0, start) + message.substr(end + 2);
}


TEST_F(TypedCallsOverTheWire, AQueryStreamEndsAtItsFirstUndecodableDelivery)
{
    // The handler captures this variable by reference, so assigning to it and calling invalidate()
    // makes the running query deliver the new value.
    AnyCodable count(1.0);
    backend.addQuery(QStringLiteral("agents/agents:getEnabledWorkflowCount"), [&](const Call &) { return count; });
    auto client = makeClient();

    std::vector<double> seen;
    std::optional<ClientError> failure;
    auto subscription = client->agentsAgentsGetEnabledWorkflowCount(false).subscribe(
        [&](double v) { seen.push_back(v); }, [&](const ClientError &e) { failure = e; });
    // Each value has to arrive before the next one is set. Otherwise the query might be evaluated
    // only after the change, and the first value would never be seen.
    ASSERT_TRUE(pump([&] { return seen.size() == 1; }));
    count = AnyCodable(2.0);
    backend.invalidate();
    ASSERT_TRUE(pump([&] { return seen.size() == 2; }));
    // The typed stream delivers doubles, so a string is an answer it cannot decode.
    count = AnyCodable("three");
    backend.invalidate();
    ASSERT_TRUE(pump([&] { return failure.has_value(); }));

    EXPECT_EQ(seen, (std::vector<double>{1, 2}));
    // A decoding failure reaches the subscriber as a ClientError of kind InternalError, through
    // the same handler as a failure of the query itself.
    EXPECT_EQ(failure->kind(), ClientError::Kind::InternalError);
    EXPECT_FALSE(subscription.isActive());
    // The stream is over: the query is gone from the server, and later answers reach nobody.
    ASSERT_TRUE(pump([&] { return client->liveQueryCount() == 0; }));
    // One "Add" in total shows that the client did not subscribe again after the stream failed.
    EXPECT_EQ(messagesFor("agents/agents:getEnabledWorkflowCount"), std::vector<std::string>{"Add"});
}

TEST_F(TypedCallsOverTheWire, AMutationCalledFromAWorkerRunsAndAnswersOnTheMainThread)
{
    QThread *mainThread = QCoreApplication::instance()->thread();
    QThread *ranOn = nullptr;
    backend.addMutation(QStringLiteral("tasks/mutations:createTask"), [&](const Call &call) {
        // The absent second argument is left out of the object instead of being sent as null, and
        // the due date, a double in C++, appears without a fraction.
        EXPECT_EQ(call.args.toJson(), R"({"dueDate":1767225600000,"title":"water the plants"})");
        return AnyCodable("task-1");
    });
    auto client = makeClient();
    struct State {
        QThread *resumedOn = nullptr;
        std::string result;
        bool done = false;
    };
    // The state is shared because the coroutine can still be suspended when the worker's function
    // returns.
    auto state = std::make_shared<State>();
    // The lambda captures nothing. Its shared_ptr parameter is copied into the coroutine frame and
    // lives as long as the coroutine, whereas a capture would live in the lambda object.
    auto caller = [](RealtimeClient &c, std::shared_ptr<State> s) -> QCoro::Task<void> {
        s->result = co_await c.tasksMutationsCreateTask("water the plants", std::nullopt, 1767225600000.0);
        s->resumedOn = QThread::currentThread();
        s->done = true;
    };
    std::thread worker([&] {
        ranOn = QThread::currentThread();
        caller(*client, state);
    });
    // Joining before pumping means the calling thread is gone by the time the main thread handles
    // the answer, so the call must not need its caller's thread to finish. It also makes reading
    // ranOn below free of a race.
    worker.join();
    ASSERT_TRUE(pump([&] { return state->done; }));
    EXPECT_NE(ranOn, mainThread);
    EXPECT_EQ(state->resumedOn, mainThread);
    EXPECT_EQ(state->result, "task-1");
    EXPECT_EQ(messagesFor("tasks/mutations:createTask"), std::vector<std::string>{"Mutation"});
}

TEST_F(TypedCallsOverTheWire, AServerErrorPassesThroughUnchanged)
{
    backend.addAction(QStringLiteral("notifications/localApproval:shouldDeliver"), [](const Call &call) -> AnyCodable {
        // The log line gives the comparison of logLines() below something to compare.
        call.log(QStringLiteral("checking"));
        throw FunctionError{"approval is gone", AnyCodable(AnyCodable::Object{{"code", "GONE"}})};
    });
    backend.addMutation(QStringLiteral("assistant/mutations:pinThread"), [](const Call &) -> AnyCodable {
        // This error carries no data, unlike the one above. That is the difference between the
        // kinds ServerError and ConvexError checked at the end.
        throw FunctionError{"thread not found", std::nullopt};
    });
    auto client = makeClient();

    // Each function is called twice, through its typed method and by path with the same arguments
    // written out, so any difference in the errors comes from the typed layer.
    auto typed = launch(client->notificationsLocalapprovalShouldDeliver("a1"));
    auto plain = launch(client->actionValue(QStringLiteral("notifications/localApproval:shouldDeliver"),
                                            AnyCodable::Object{{"approvalId", AnyCodable("a1")}}));
    auto typedServer = launch(client->assistantMutationsPinThread("t1"));
    auto plainServer = launch(client->mutationValue(QStringLiteral("assistant/mutations:pinThread"),
                                                    AnyCodable::Object{{"threadId", AnyCodable("t1")}}));
    ASSERT_TRUE(pump([&] { return typed->done && plain->done && typedServer->done && plainServer->done; }));

    for (const auto &[a, b] :
         {std::pair{typed->error, plain->error}, std::pair{typedServer->error, plainServer->error}}) {
        const auto mine = errorOf<ClientError>(a);
        const auto theirs = errorOf<ClientError>(b);
        EXPECT_EQ(mine.kind(), theirs.kind());
        // The two calls are separate runs with different request ids, so the messages can match
        // only once the ids are cut out.
        EXPECT_EQ(withoutRequestId(mine.message()), withoutRequestId(theirs.message()));
        EXPECT_EQ(mine.dataJson(), theirs.dataJson());
        EXPECT_EQ(mine.logLines(), theirs.logLines());
    }
    // The loop only proves that both routes agree. These checks pin the actual values, which would
    // otherwise go unnoticed if both routes were wrong in the same way.
    EXPECT_EQ(errorOf<ClientError>(typed->error).kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(errorOf<ClientError>(typed->error).dataJson(), R"({"code":"GONE"})");
    EXPECT_EQ(errorOf<ClientError>(typedServer->error).kind(), ClientError::Kind::ServerError);
}

TEST_F(TypedCallsOverTheWire, AnUnreadableAnswerOfAnAppliedMutationFailsWithTheDecodingErrorAndIsNotSentAgain)
{
    int runs = 0;
    backend.addMutation(QStringLiteral("feedback/mutations:submitFeedback"), [&](const Call &) {
        ++runs;
        // The typed call expects a plain string, so this object makes decoding fail after the
        // mutation has already run.
        return AnyCodable(AnyCodable::Object{{"feedbackId", AnyCodable("f1")}});
    });
    auto client = makeClient();
    auto call = launch(client->feedbackMutationsSubmitFeedback("it works", std::nullopt, false));
    ASSERT_TRUE(pump([&] { return call->done; }));

    // The same error, kind, path and text, that decoding the answer gives.
    std::optional<coding::DecodingError> direct;
    // Decoding the same object directly gives the reference error, so the expected text need not
    // be spelled out here.
    try {
        (void)coding::decodeValue<std::string>(AnyCodable(AnyCodable::Object{{"feedbackId", AnyCodable("f1")}}));
    } catch (const coding::DecodingError &e) {
        direct = e;
    }
    ASSERT_TRUE(direct);
    const auto e = errorOf<coding::DecodingError>(call->error);
    EXPECT_EQ(e.kind(), coding::DecodingError::Kind::TypeMismatch);
    EXPECT_EQ(e.kind(), direct->kind());
    EXPECT_EQ(e.codingPath(), direct->codingPath());
    EXPECT_STREQ(e.what(), direct->what());
    // The handler's count and the recorded messages check the same rule from both ends. Sending
    // again would apply the mutation a second time, although only its answer was unreadable.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(messagesFor("feedback/mutations:submitFeedback"), std::vector<std::string>{"Mutation"});
}

// Whether the client encodes the value (a dynamic one) or the typed call does
// (a record), the call fails with the encoding error and nothing is sent.
TEST_F(TypedCallsOverTheWire, ArgumentsThatCannotBeEncodedFailTheCall)
{
    // Both functions exist and would answer null, so a failure below can only arise before
    // anything reaches the backend.
    backend.addMutation(QStringLiteral("analytics/client:trackEvent"), [](const Call &) { return AnyCodable::null; });
    backend.addMutation(QStringLiteral("nativeTools/devices:deregister"),
                        [](const Call &) { return AnyCodable::null; });
    auto client = makeClient();
    // NaN has no JSON form. The error path starts at the argument name and goes on to the key
    // inside the object, giving "event.value".
    auto event = launch(client->analyticsClientTrackEvent(AnyCodable(AnyCodable::Object{{"value", AnyCodable(NAN)}})));
    // The infinite number sits in a record that is encoded on its own, so the path starts at the
    // record's field, "beatSequence", without an argument name in front.
    auto retirement = launch(client->nativetoolsDevicesDeregister(
        "dev-1", api::deviceRetirement(INFINITY, api::DeviceRetirementReason::Stopped)));
    ASSERT_TRUE(pump([&] { return event->done && retirement->done; }));
    EXPECT_EQ(coding::describePath(errorOf<coding::EncodingError>(event->error).codingPath()), "event.value");
    EXPECT_EQ(coding::describePath(errorOf<coding::EncodingError>(retirement->error).codingPath()), "beatSequence");
    EXPECT_TRUE(messagesFor("analytics/client:trackEvent").empty());
    EXPECT_TRUE(messagesFor("nativeTools/devices:deregister").empty());
}

TEST_F(TypedCallsOverTheWire, TheKindComesFromTheFunctionListNotTheFolder)
{
    // Both paths sit under "queries", yet one is registered as an action and the other as a
    // mutation. A client that went by the folder would send the wrong type of message.
    backend.addAction(QStringLiteral("wiki/queries:getWikiPage"),
                      [](const Call &call) { return *call.args.find("slug"); });
    backend.addMutation(QStringLiteral("renderedToolData/queries:ensurePopulated"),
                        [](const Call &) { return AnyCodable(true); });
    auto client = makeClient();
    auto page = launch(client->wikiQueriesGetWikiPage("home", std::nullopt, false));
    auto populated = launch(client->renderedtooldataQueriesEnsurePopulated("e1", "s1"));
    ASSERT_TRUE(pump([&] { return page->done && populated->done; }));
    ASSERT_FALSE(page->error);
    ASSERT_FALSE(populated->error);
    // toJson() keeps the quotes of a JSON string, hence the raw literal with quotes inside.
    EXPECT_EQ(page->value->toJson(), R"("home")");
    EXPECT_TRUE(*populated->value);
    EXPECT_EQ(messagesFor("wiki/queries:getWikiPage"), std::vector<std::string>{"Action"});
    EXPECT_EQ(messagesFor("renderedToolData/queries:ensurePopulated"), std::vector<std::string>{"Mutation"});
}

// The backend's argument validation quotes the value it refused, as the
// service does; credentials must not come back out of a call that way, nor
// reach the log when a caller logs the failure.
TEST_F(TypedCallsOverTheWire, CredentialsStayOutOfErrorsAndTheLog)
{
    const std::string pushToken = "apns-7f3a9c1e5b2d4f60";
    const std::string sessionToken = "sess_Q2hhbmdlTWU0Mg";
    const std::string code = "482913";
    const std::string header = "Key ab12cd34ef56";
    const std::string fileSecret = "fs-0c9d8e7f";
    // Registering the values with the log audit makes the test fail if one of them turns up in the
    // log, even where no expectation looks for it.
    for (const auto &s : {pushToken, sessionToken, code, header, fileSecret})
        test::watchSecret(QString::fromStdString(s));

    // The arguments are echoed in three places, the log line, the message and the error data,
    // because each reaches the caller by a separate route.
    auto refuse = [](const Call &call) -> AnyCodable {
        const std::string args = call.args.toJson();
        call.log(QString::fromStdString("validating " + args));
        throw FunctionError{"ArgumentValidationError: Value does not match validator.\nValue: " + args,
                            AnyCodable(AnyCodable::Object{{"args", call.args}})};
    };
    backend.addMutation(QStringLiteral("pushTokens:register"), refuse);
    backend.addMutation(QStringLiteral("presence:disconnect"), refuse);
    backend.addMutation(QStringLiteral("integrations/whatsapp/accounts:verifyPhone"), refuse);
    backend.addAction(QStringLiteral("integrations/mcp/mcpActions:addServer"), refuse);
    backend.addQuery(QStringLiteral("content/file:getFileByIdAndSecret"), refuse);
    auto client = makeClient();

    std::vector<std::shared_ptr<Outcome<void>>> calls;
    // The typed calls return different result types. Wrapping each in a Task<void> lets one vector
    // hold them all, and moving the task into the parameter keeps it alive in the coroutine frame.
    auto failing = [&](auto task) {
        calls.push_back(launch([](auto t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task))));
    };
    failing(client->pushtokensRegister(pushToken, "macos"));
    failing(client->presenceDisconnect(sessionToken));
    failing(client->integrationsWhatsappAccountsVerifyPhone(code));
    // This credential is a value inside a nested object, not an argument of its own, so redaction
    // has to reach below the top level.
    failing(client->integrationsMcpMcpactionsAddServer("files", "https://mcp.example.com", std::nullopt,
                                                       AnyCodable::Object{{"Authorization", AnyCodable(header)}}));
    // A query reports failure through its handler instead of a task, so it needs a slot of its
    // own.
    std::optional<ClientError> queryFailure;
    auto subscription = client->contentFileGetFileByIdAndSecret("f1", fileSecret)
                            .subscribe([](AnyCodable) {}, [&](const ClientError &e) { queryFailure = e; });
    ASSERT_TRUE(pump([&] {
        return queryFailure && std::all_of(calls.begin(), calls.end(), [](const auto &c) { return c->done; });
    }));

    // The query's error goes first, which makes errors[1] the push token registration that the
    // platform check below relies on.
    std::vector<ClientError> errors{*queryFailure};
    for (const auto &c : calls)
        errors.push_back(errorOf<ClientError>(c->error));
    for (const auto &e : errors) {
        EXPECT_EQ(e.kind(), ClientError::Kind::ConvexError);
        // The explanation around the refused values must survive, so blanking the whole message
        // would fail here.
        EXPECT_NE(e.message().find("Value does not match validator"), std::string::npos);
        EXPECT_NE(e.message().find("<redacted>"), std::string::npos);
        std::string everything = std::string(e.what()) + e.message() + e.dataJson();
        for (const auto &line : e.logLines())
            everything += line;
        for (const auto &s : {pushToken, sessionToken, code, header, fileSecret})
            EXPECT_EQ(everything.find(s), std::string::npos) << s << " in " << everything;
    }
    // The other arguments are left as they were.
    EXPECT_NE(errors[1].message().find("\"platform\":\"macos\""), std::string::npos);

    // A caller that logs the failure logs no credential (the log audit fails the test otherwise).
    bool logged = false;
    detach(
        [](auto task, bool &done) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (...) {
                // The flag tells the pump that the call has ended, and the rethrow is what gives
                // detach a failure to log. Without it the coroutine would end normally and the
                // audit would have nothing to check.
                done = true;
                throw;
            }
        }(client->pushtokensRegister(pushToken, "macos"), logged),
        logger, "registering the push token");
    // The coroutine writes to this local by reference, so the test waits for the write before it
    // returns.
    ASSERT_TRUE(pump([&] { return logged; }));
}

} // namespace
