// Our feature-flag client against a stand-in gate endpoint: the request it
// sends, the two gates it answers, failures, the unconfigured build, and
// product events.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "VirtualScheduler.h"
#include "platform/HttpClient.h"
#include "telemetry/gates/FeatureFlagGateClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <optional>
#include <chrono>

namespace zelm::test {

using namespace std::chrono_literals;
namespace {

using telemetry::FeatureFlagGateClient;

const QString flagPowers = QStringLiteral("ios_native_powers_v1");
const QString kill = QStringLiteral("ios_native_kill_switch");
const QString key = QStringLiteral("client-test-key");

// Runs the client over real HTTP against a backend on the loopback address. The backend answers by
// user, so a test sets up bodies, makes a request through run() and then compares values() or the
// requests the backend recorded.
class FeatureFlagGateClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        origin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(backend.port()));
        // The handler reads status and bodies when a request arrives, so a test can change them
        // between requests. A user without an entry gets an empty gates object, which is a
        // successful reply that turns nothing on.
        backend.addRoute("GET", "/gates", [this](const standin::HttpRequest &request) {
            const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
            const QString user = query.queryItemValue(QStringLiteral("user_id"));
            return standin::StandInHttpReply::json(status, bodies.value(user, QByteArray(R"({"gates":{}})")));
        });
    }

    QUrl gatesUrl() const { return origin.resolved(QUrl(QStringLiteral("/gates"))); }

    // Runs a request to its completion; nullopt when it never completed.
    std::optional<bool> run(const std::function<void(FeatureFlagGateClient::Completion)> &request)
    {
        std::optional<bool> result;
        // Wraps the request's completion to keep its result and to check that it arrives on the
        // application's thread.
        request([&](bool ok) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            result = ok;
        });
        // The outcome of the wait is not checked here: after five seconds without a completion
        // result is still empty, and the caller's comparison with true or false fails.
        realtime::testing::pumpUntil(httpClock, [&] { return result.has_value(); }, 5s);
        return result;
    }

    // Declared before http, which is built from it; members are initialised in this order and
    // destroyed in reverse, so the clock also outlives the client.
    VirtualScheduler httpClock;
    platform::HttpClient http{httpClock};
    standin::StandInBackend backend;
    QUrl origin;
    int status = 200;
    QMap<QString, QByteArray> bodies;
};

TEST_F(FeatureFlagGateClientTest, StartSendsKeyAndUserAndAnswersExactlyTheTwoGates)
{
    // The reply holds one known gate and one unknown. values() must drop other_gate and still list
    // the kill switch, as false, though the reply leaves it out.
    bodies[QStringLiteral("a")] = R"({"gates":{"ios_native_powers_v1":true,"other_gate":true}})";
    FeatureFlagGateClient client(http, httpClock, {gatesUrl(), key});
    EXPECT_FALSE(client.isStarted());
    EXPECT_EQ(run([&](auto done) { client.start(QStringLiteral("a"), done); }), true);
    EXPECT_TRUE(client.isStarted());
    EXPECT_EQ(client.values(), (QMap<QString, bool>{{flagPowers, true}, {kill, false}}));

    const auto sent = backend.routedRequests("/gates");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + key.toUtf8());
    const QUrlQuery query(QUrl(QString::fromUtf8(sent[0].target)));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("user_id")), "a");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("platform")), "macos");
}

TEST_F(FeatureFlagGateClientTest, NoAccountSendsNoUserAndIdentifyReplacesTheUser)
{
    // A request without user_id gives a null string in the route's lookup, so this entry answers
    // the signed-out start.
    bodies[QString()] = R"({"gates":{"ios_native_kill_switch":true}})";
    bodies[QStringLiteral("b")] = R"({"gates":{"ios_native_powers_v1":true}})";
    FeatureFlagGateClient client(http, httpClock, {gatesUrl(), key});
    EXPECT_EQ(run([&](auto done) { client.start(std::nullopt, done); }), true);
    EXPECT_EQ(client.values(), (QMap<QString, bool>{{flagPowers, false}, {kill, true}}));
    // The parameter has to be absent, not merely blank, when there is no account.
    EXPECT_FALSE(QUrlQuery(QUrl(QString::fromUtf8(backend.routedRequests("/gates")[0].target)))
                     .hasQueryItem(QStringLiteral("user_id")));

    EXPECT_EQ(run([&](auto done) { client.identify(QStringLiteral("b"), done); }), true);
    // The new answers replace the old ones as a whole: the kill switch was true for the signed-out
    // start and falls back to false because b's reply does not name it.
    EXPECT_EQ(client.values(), (QMap<QString, bool>{{flagPowers, true}, {kill, false}}));
    EXPECT_EQ(run([&](auto done) { client.refresh(done); }), true);
    // One request each for start, identify and refresh.
    EXPECT_EQ(backend.routedRequests("/gates").size(), 3u);
}

TEST_F(FeatureFlagGateClientTest, FailuresCompleteFalse)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
    };
    // The first body would turn a gate on if it were read, so the 500 status alone must reject it.
    // The last is valid JSON whose gates value is an array instead of an object.
    const Case cases[] = {
        {"server error", 500, R"({"gates":{"ios_native_powers_v1":true}})"},
        {"not json", 200, "nope"},
        {"no gates object", 200, R"({"gates":[true]})"},
    };
    for (const Case &c : cases) {
        // A new client for each case, so the false values below cannot be left over from an
        // earlier one.
        FeatureFlagGateClient client(http, httpClock, {gatesUrl(), key});
        status = c.status;
        bodies[QStringLiteral("a")] = c.body;
        EXPECT_EQ(run([&](auto done) { client.start(QStringLiteral("a"), done); }), false) << c.name;
        EXPECT_TRUE(client.isStarted()) << c.name; // a failed start is still a start
        EXPECT_EQ(client.values(), (QMap<QString, bool>{{flagPowers, false}, {kill, false}})) << c.name;
    }
}

TEST_F(FeatureFlagGateClientTest, KeyNeverGoesToARemotePlainHttpHost)
{
    // The fixture's own origin is plain http as well and works in the other tests because it is on
    // the loopback address. With a remote host the same scheme makes start complete with false.
    FeatureFlagGateClient client(http, httpClock, {QUrl(QStringLiteral("http://flags.example/gates")), key});
    EXPECT_EQ(run([&](auto done) { client.start(QStringLiteral("a"), done); }), false);
}

TEST_F(FeatureFlagGateClientTest, UnconfiguredSucceedsAtOnceWithEveryGateOff)
{
    // Either a missing URL or a missing key is enough to leave the client unconfigured.
    const FeatureFlagGateClient::Config configs[] = {{QUrl(), key}, {gatesUrl(), QString()}};
    for (const auto &config : configs) {
        FeatureFlagGateClient client(http, httpClock, config);
        EXPECT_FALSE(client.isConfigured());
        bool called = false;
        // called takes the value of ok, so finding it true later proves both that the completion
        // ran and that it reported success.
        client.start(QStringLiteral("a"), [&](bool ok) { called = ok; });
        EXPECT_FALSE(called); // never inside the call
        // Waiting for refresh turns the event loop, which also delivers the completion that start
        // left pending.
        EXPECT_EQ(run([&](auto done) { client.refresh(done); }), true);
        EXPECT_TRUE(called);
        EXPECT_TRUE(client.isStarted());
        EXPECT_EQ(client.values(), (QMap<QString, bool>{{flagPowers, false}, {kill, false}}));
        client.logEvent(QStringLiteral("dropped"), {});
    }
    EXPECT_TRUE(backend.routedRequests().empty());
}

TEST_F(FeatureFlagGateClientTest, LogEventPostsToEvents)
{
    std::vector<QByteArray> posted;
    backend.addRoute("POST", "/gates/events", [&](const standin::HttpRequest &request) {
        posted.push_back(request.body);
        return standin::StandInHttpReply::json(200, "{}");
    });
    FeatureFlagGateClient client(http, httpClock, {gatesUrl(), key});
    // The event posted below carries user "a", the account given to this start.
    run([&](auto done) { client.start(QStringLiteral("a"), done); });
    client.logEvent(QStringLiteral("app_launched"), {{QStringLiteral("k"), QStringLiteral("v")}});
    // logEvent is called without a completion, so the test waits until the backend has received
    // the body.
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return !posted.empty(); }, 5s));
    const QJsonObject body = QJsonDocument::fromJson(posted[0]).object();
    EXPECT_EQ(body.value(QStringLiteral("eventName")).toString(), "app_launched");
    EXPECT_EQ(body.value(QStringLiteral("user_id")).toString(), "a");
    EXPECT_EQ(body.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("k")).toString(), "v");
    EXPECT_EQ(backend.routedRequests("/gates/events")[0].header("authorization"), "Bearer " + key.toUtf8());
}

TEST_F(FeatureFlagGateClientTest, DestroyedClientDropsItsCompletion)
{
    bool called = false;
    {
        // Without a URL the completion is delivered on a later turn of the event loop, which
        // leaves time to destroy the client first. called lives outside the block so that a stray
        // delivery would still be seen.
        FeatureFlagGateClient client(http, httpClock, {QUrl(), key});
        client.start(std::nullopt, [&](bool) { called = true; });
    }
    QCoreApplication::processEvents(); // delivers whatever was queued
    EXPECT_FALSE(called);
}

} // namespace
} // namespace zelm::test
