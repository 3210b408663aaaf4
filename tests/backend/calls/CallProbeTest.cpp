// Every generated typed call against a recording client: the operation, the
// path and the exact argument object it hands over, and how it reads the
// answer. What each call must do is worked out from the function list alone.
#include "ProbeExpectations.h"
#include "FakeRealtimeClient.h"
#include "RealtimeTestSupport.h"

#include "backend/api/ApiFunctions.h"
#include "backend/api/AssistantMutationsSendMessageOrigin.h"
#include "backend/api/TasksMutationsCreateTaskWithSessionMessageOrigin.h"
#include "backend/api/TasksMutationsCreateTaskWithSessionResult.h"
#include "core/json/CodingError.h"
#include "VirtualScheduler.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace zelm;
using namespace zelm::api;
using namespace zelm::api::testing;
using zelm::realtime::ClientError;

namespace {

// The switch has no default label, so a compiler can warn when a mode is added without a name. The
// "?" is for values outside the enum.
const char *modeName(ProbeMode mode)
{
    switch (mode) {
    case ProbeMode::RequiredRich: return "required arguments";
    case ProbeMode::AllEdge: return "every argument, edge values";
    case ProbeMode::AllRich: return "every argument";
    }
    return "?";
}

// The client records a query as "subscription"; mutations and actions keep their listed kind.
std::string operationFor(const std::string &kind)
{
    return kind == "query" ? "subscription" : kind;
}

// Keeps a missing argument object apart from an empty one: the first gives the fixed text, the
// second "{}". Calls differ in which they send, so the two must not compare equal.
std::string describe(const std::optional<AnyCodable::Object> &args)
{
    return args ? canonicalJson(AnyCodable(*args)) : std::string("(no argument object)");
}

// One probe on a fresh client answering `answer`.
struct Probed {
    // Declared before the probe because members are destroyed in reverse order: the hold on the
    // probe is released while the client still exists.
    zelm::test::FakeRealtimeClient client;
    std::shared_ptr<CallProbe> probe;
};

// Returned through a pointer, so the client that was passed to the probe keeps its address.
// Without an answer nothing is registered for the path.
std::unique_ptr<Probed> probeWith(const GeneratedFunctionInfo &info, ProbeMode mode, std::optional<AnyCodable> answer)
{
    auto out = std::make_unique<Probed>();
    // Both this flag and the answer must be in place before info.probe starts the call, since the
    // tests read the outcome as soon as this function returns.
    out->client.answerOnSubscribe = true;
    if (answer)
        out->client.answers[QString::fromUtf8(info.path.data(), qsizetype(info.path.size()))] = *answer;
    out->probe = info.probe(out->client, mode);
    return out;
}

} // namespace

TEST(CallProbe, EveryCallSendsItsArgumentObjectAndReadsItsAnswer)
{
    for (const auto &info : generatedFunctions()) {
        // The listed entry supplies the expected kind, path, arguments and result; the generated
        // info supplies just the path to find it by and the call to run.
        const ListedFunction &listed = listedFunction(info.path);
        for (const ProbeMode mode : {ProbeMode::RequiredRich, ProbeMode::AllEdge, ProbeMode::AllRich}) {
            SCOPED_TRACE(std::string(info.path) + ", " + modeName(mode));
            const std::optional<AnyCodable> answer =
                listed.result ? std::optional(answerFor(*listed.result)) : std::nullopt;
            auto probed = probeWith(info, mode, answer);

            // Fatal, because front() needs an entry. A count of one also rules out repeated calls.
            ASSERT_EQ(probed->client.calls.size(), 1u);
            const auto &call = probed->client.calls.front();
            EXPECT_EQ(call.operation, operationFor(listed.kind));
            EXPECT_EQ(call.path.toStdString(), listed.path);
            EXPECT_EQ(describe(call.args), describe(expectedArguments(listed, mode)));

            // Mutations and actions finish at once here; a query has had its delivery.
            EXPECT_FALSE(probed->probe->error);
            ASSERT_EQ(probed->probe->values.size(), 1u);
            // A function listed without a result has no answer registered and is expected to
            // report "null" as its single value.
            const std::string expected = listed.result ? expectedResultJson(*listed.result) : "null";
            EXPECT_EQ(canonicalJsonText(probed->probe->values.front()), canonicalJsonText(expected));
            // A query stays subscribed after its delivery, whereas the other kinds are over once
            // they have answered.
            if (listed.kind == "query")
                EXPECT_TRUE(probed->probe->subscription.isActive());
            else
                EXPECT_TRUE(probed->probe->finished);
        }
    }
}

// Null is an answer only for optional and untyped results; elsewhere a query
// stream fails and a mutation or action reports its answer unreadable.
TEST(CallProbe, NullAnswers)
{
    int accepted = 0;
    for (const auto &info : generatedFunctions()) {
        const ListedFunction &listed = listedFunction(info.path);
        // Without a listed result there is no type to say whether null is acceptable.
        if (!listed.result)
            continue;
        SCOPED_TRACE(listed.path);
        auto probed = probeWith(info, ProbeMode::RequiredRich, AnyCodable::null);
        // The decision rests on the spelling of the listed type: a trailing question mark or
        // exactly AnyCodable accepts null. An AnyCodable inside a longer type name does not count.
        const bool nullIsAValue = listed.result->back() == '?' || *listed.result == "AnyCodable";
        if (nullIsAValue) {
            ++accepted;
            EXPECT_FALSE(probed->probe->error);
            EXPECT_EQ(probed->probe->values, std::vector<std::string>{"null"});
            continue;
        }
        EXPECT_TRUE(probed->probe->values.empty());
        ASSERT_TRUE(probed->probe->error);
        if (listed.kind == "query") {
            // A query reports the unreadable answer as a client error and its subscription ends.
            // The other kinds surface the DecodingError directly, so the two branches expect
            // different exception types.
            EXPECT_EQ(realtime::testing::errorOf<ClientError>(probed->probe->error).kind(),
                      ClientError::Kind::InternalError);
            EXPECT_FALSE(probed->probe->subscription.isActive());
        } else {
            (void)realtime::testing::errorOf<coding::DecodingError>(probed->probe->error);
        }
    }
    // Requires at least 18 functions that accept null, so the branch above cannot quietly go
    // unused.
    EXPECT_GT(accepted, 17);
}

// An answer of the wrong shape: a mutation or action fails with the decoding
// error itself, and is not sent again.
TEST(CallProbe, AnswersOfTheWrongShape)
{
    int checked = 0;
    for (const auto &info : generatedFunctions()) {
        const ListedFunction &listed = listedFunction(info.path);
        // Some result types have no wrong answer to offer, and those functions are skipped.
        const auto wrong = listed.result ? wrongAnswerFor(*listed.result) : std::nullopt;
        if (!wrong)
            continue;
        ++checked;
        SCOPED_TRACE(listed.path);
        auto probed = probeWith(info, ProbeMode::AllRich, *wrong);
        // Counted after the failure, so a call repeated because of the unreadable answer would
        // show up as a second entry.
        EXPECT_EQ(probed->client.calls.size(), 1u);
        EXPECT_TRUE(probed->probe->values.empty());
        ASSERT_TRUE(probed->probe->error);
        if (listed.kind == "query") {
            EXPECT_EQ(realtime::testing::errorOf<ClientError>(probed->probe->error).kind(),
                      ClientError::Kind::InternalError);
            EXPECT_FALSE(probed->probe->subscription.isActive());
        } else {
            (void)realtime::testing::errorOf<coding::DecodingError>(probed->probe->error);
        }
    }
    // The skips above could otherwise empty the test; at least 101 functions must have been tried.
    EXPECT_GT(checked, 100);
}

// The argument objects other parts of the application rely on, written the
// way they call.
TEST(CallProbe, CallerShapedArgumentObjects)
{
    zelm::test::FakeRealtimeClient client;
    client.answerOnSubscribe = true;
    // Reads the newest recorded call, so each check has to come before the next call on this
    // shared client.
    auto last = [&] { return describe(client.calls.back().args); };

    (void)client.tasksMutationsCreateTaskWithSession("Plan the trip", {}, {}, {}, {}, {}, {}, {}, {}, {},
                                                     TasksMutationsCreateTaskWithSessionMessageOrigin::macos);
    // The arguments passed as {} are left out of the object, not sent as null.
    EXPECT_EQ(last(), R"({"messageOrigin":"macos","title":"Plan the trip"})");

    (void)client.assistantMutationsCreateThread({}, {}, {}, {}, "1.2.3", "macos");
    EXPECT_EQ(last(), R"({"appVersion":"1.2.3","platform":"macos"})");
    (void)client.assistantMutationsCreateThread();
    EXPECT_EQ(last(), "{}");

    (void)client.assistantMutationsSendMessage("t1", "hi", AnyCodable::Array{},
                                               AssistantMutationsSendMessageOrigin::macos);
    // An empty array is a value and is sent, unlike an argument that was not given.
    EXPECT_EQ(last(), R"({"content":"hi","images":[],"origin":"macos","threadId":"t1"})");

    (void)client.approvalsMutationsApproveAction("a1", AnyCodable::null, std::map<std::string, std::string>{});
    // An explicit AnyCodable::null is sent as null, and an empty map as an empty object.
    EXPECT_EQ(last(), R"({"approvalId":"a1","editedTarget":{},"scope":null})");

    (void)client.integrationsMcpMcpactionsAddServer("n", "u", {}, {}, {}, {}, AnyCodable::null);
    // The contrast with the next call matters: connectOrigin given as null appears in the object,
    // while leaving it out removes the member.
    EXPECT_EQ(last(), R"({"connectOrigin":null,"name":"n","url":"u"})");
    (void)client.integrationsMcpMcpactionsAddServer("n", "u");
    EXPECT_EQ(last(), R"({"name":"n","url":"u"})");

    // The handles are kept in named variables, so these subscriptions last until the end of the
    // test.
    auto sidebar = client.sidebarConfigGetSidebarConfig(std::nullopt, true).subscribe([](auto) {});
    EXPECT_EQ(last(), R"({"supportsNestedNavGroups":true})");
    auto pending = client.nativetoolsRequestsGetPendingRequests().subscribe([](auto) {});
    EXPECT_EQ(last(), "{}");
    auto admin = client.libAuthIsAdmin().subscribe([](auto) {});
    // This query passes no object at all, where the one before it passes an empty one.
    EXPECT_EQ(last(), "(no argument object)");

    (void)client.feedbackMutationsGenerateUploadUrl();
    EXPECT_EQ(last(), "{}");
    (void)client.wikiQueriesGetWikiPage("home");
    // The kind comes from the function list and not from the name: this call has Queries in its
    // name but runs as an action.
    EXPECT_EQ(client.calls.back().operation, "action");
}

TEST(CallProbe, MutationsRunAndAnswerOnTheMainThread)
{
    VirtualScheduler clock;
    QThread *main = QCoreApplication::instance()->thread();
    // Both ways of finishing must lead back to the main thread, so the caller need not know where
    // the client completes.
    for (const bool clientFinishesElsewhere : {false, true}) {
        SCOPED_TRACE(clientFinishesElsewhere ? "client finishes on its own thread" : "client finishes in place");
        zelm::test::FakeRealtimeClient client;
        client.completeOnWorker = clientFinishesElsewhere;
        client.answers[QStringLiteral("tasks/mutations:createTaskWithSession")] =
            AnyCodable::fromJson(R"({"taskId":"t1","sessionId":"s1"})");
        // Shared through a shared_ptr that the coroutine holds by value, so it outlives the
        // worker. The join below makes startedOn visible to the main thread.
        struct State {
            QThread *startedOn = nullptr;
            QThread *resumedOn = nullptr;
            std::optional<TasksMutationsCreateTaskWithSessionResult> result;
            bool done = false;
        };
        auto state = std::make_shared<State>();
        // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
        // into the coroutine frame, while captures would stay in the closure object.
        auto caller = [](zelm::test::FakeRealtimeClient &c, std::shared_ptr<State> s) -> QCoro::Task<void> {
            s->startedOn = QThread::currentThread();
            s->result = co_await c.tasksMutationsCreateTaskWithSession("from a worker");
            s->resumedOn = QThread::currentThread();
            // Set last, so once the wait below sees it the result and the thread have been stored.
            s->done = true;
        };
        std::thread worker([&] { caller(client, state); });
        // The worker is gone before the event loop runs, so the rest of the coroutine cannot
        // resume on it.
        worker.join();
        // The main thread was blocked in join until now; work handed to it needs this pumping to
        // run.
        ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return state->done; }));
        EXPECT_NE(state->startedOn, main);
        EXPECT_EQ(state->resumedOn, main);
        ASSERT_EQ(client.calls.size(), 1u);
        // The thread noted by the client shows that the call itself moved to the main thread, not
        // just the answer.
        EXPECT_EQ(client.calls.front().thread, main);
        ASSERT_TRUE(state->result);
        EXPECT_EQ(state->result->taskId, "t1");
    }
}
