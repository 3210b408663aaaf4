// Device heartbeat and deregistration against the stand-in's
// device-presence endpoints.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "FixedTokens.h"
#include "LogAudit.h"
#include "auth/BearerTokenSource.h"
#include "auth/DevicePresenceClient.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zelm::test {
namespace {

using auth::DevicePresenceClient;
using namespace std::chrono_literals;
using standin::StandInHttpReply;
using standin::StandInWebApp;

// HTTP timeouts run on the virtual clock, so a test decides when they expire. The client is built
// on that clock and the web app on the backend, which fixes the order of the members.
class DevicePresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // The last two arguments are issue and expiry times in Unix seconds. 4,000,000,000 falls
        // in the year 2096, so the token does not expire during a run.
        tokens.token = standin::StandInBackend::makeToken(QStringLiteral("user-1"), 1, 4'000'000'000);
        watchSecret(*tokens.token);
    }

    bool run(QCoro::Task<bool> task) { return realtime::testing::await(httpClock, std::move(task)); }

    // Builds the heartbeat without waiting for it, so that the timeout test can start it and move
    // the clock while it is pending. The defaults give a complete heartbeat that nobody cancels.
    QCoro::Task<bool> heartbeatTask(std::optional<QString> appVersion = QStringLiteral("1.4.0"),
                                    CancellationToken cancel = {})
    {
        return DevicePresenceClient::sendHeartbeat(tokens, web.origin(), http, QStringLiteral("device-1"),
                                                          QStringLiteral("macos"), std::move(appVersion),
                                                          {QStringLiteral("screen"), QStringLiteral("files")}, 7,
                                                          std::move(cancel));
    }

    // Runs the same task to its end and returns its answer, for tests that need no control in
    // between.
    bool heartbeat(std::optional<QString> appVersion = QStringLiteral("1.4.0"), CancellationToken cancel = {})
    {
        return run(heartbeatTask(std::move(appVersion), std::move(cancel)));
    }

    VirtualScheduler httpClock;
    platform::HttpClient http{httpClock};
    standin::StandInBackend backend;
    StandInWebApp web{backend};
    FixedTokens tokens;
};

// Comparing whole objects also catches keys that should not be there. The second body must equal
// the first with one key removed, so a null or empty appVersion would fail.
TEST_F(DevicePresenceTest, HeartbeatBodyWithAndWithoutAppVersion)
{
    EXPECT_TRUE(heartbeat());
    EXPECT_TRUE(heartbeat(std::nullopt));
    const auto bodies = web.heartbeats();
    ASSERT_EQ(bodies.size(), 2u);
    const QJsonObject withVersion{
        {QStringLiteral("deviceId"), QStringLiteral("device-1")},
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("screen"), QStringLiteral("files")}},
        {QStringLiteral("beatSequence"), 7},
        {QStringLiteral("appVersion"), QStringLiteral("1.4.0")},
    };
    EXPECT_EQ(bodies[0], withVersion);
    QJsonObject withoutVersion = withVersion;
    withoutVersion.remove(QStringLiteral("appVersion"));
    EXPECT_EQ(bodies[1], withoutVersion) << "no \"appVersion\" key at all";

    // The headers are checked on the request as the server received it, with the bearer taken from
    // the token source.
    const auto requests = web.requests(StandInWebApp::heartbeatPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + tokens.token->toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

// The beat sequence, the platform and the sign-out flag travel in a nested "retirement" object,
// while the device id stays at the top level.
TEST_F(DevicePresenceTest, DeregisterBodyCarriesTheRetirement)
{
    const DevicePresenceClient::Retirement retirement{12, QStringLiteral("macos"), true};
    EXPECT_TRUE(run(DevicePresenceClient::sendDeregister(tokens, web.origin(), http, QStringLiteral("device-1"),
                                                                retirement)));
    ASSERT_EQ(web.deregistrations().size(), 1u);
    EXPECT_EQ(web.deregistrations()[0],
              (QJsonObject{{QStringLiteral("deviceId"), QStringLiteral("device-1")},
                           {QStringLiteral("retirement"), QJsonObject{{QStringLiteral("beatSequence"), 12},
                                                                      {QStringLiteral("platform"), QStringLiteral("macos")},
                                                                      {QStringLiteral("signedOut"), true}}}}));
}

TEST_F(DevicePresenceTest, OnlyA2xxAnswerCountsAsSuccess)
{
    // 200 and 299 are the edges of the accepted range. 302 counts as a failure like the 4xx and
    // 5xx answers.
    const std::pair<int, bool> cases[] = {{200, true}, {204, true}, {299, true}, {302, false},
                                          {401, false}, {403, false}, {500, false}};
    for (const auto &[status, expected] : cases) {
        SCOPED_TRACE(status);
        // Both endpoints get the same status, so one round checks the heartbeat and the
        // deregistration against the same rule.
        web.setStatus(StandInWebApp::heartbeatPath, status);
        web.setStatus(StandInWebApp::deregisterPath, status);
        EXPECT_EQ(heartbeat(), expected);
        EXPECT_EQ(run(DevicePresenceClient::sendDeregister(tokens, web.origin(), http, QStringLiteral("d"),
                                                                  {1, QStringLiteral("macos"), false})),
                  expected);
    }
    // Seven statuses with two calls each ask for a token 14 times. A second attempt after the 401
    // would raise the count to 16.
    EXPECT_EQ(tokens.asked, 14) << "a 401 asks for no fresh token";
}

// A missing token and an empty one are treated alike. The connection count of 0 shows that not
// even a socket was opened, which is stronger than finding no routed request.
TEST_F(DevicePresenceTest, NoTokenOrACancelledCallSendsNothing)
{
    tokens.token.reset();
    EXPECT_FALSE(heartbeat());
    tokens.token = QString();
    EXPECT_FALSE(heartbeat());
    // With a usable token in place again, only the cancelled flag can be what stops the next call.
    tokens.token = QStringLiteral("opaque");
    auto cancel = CancellationToken::create();
    cancel.cancel();
    EXPECT_FALSE(heartbeat(QStringLiteral("1.0"), cancel));
    EXPECT_EQ(backend.totalConnectionCount(), 0);
    EXPECT_TRUE(backend.routedRequests().empty());
}

TEST_F(DevicePresenceTest, AHungServerAnswersFalseAfterFifteenSeconds)
{
    web.scriptReply(StandInWebApp::heartbeatPath, StandInHttpReply::hang());
    auto out = realtime::testing::launch(heartbeatTask());
    // Time moves only after the request has reached the server, so what expires below is the wait
    // for an answer, not a request that was never sent.
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return !backend.routedRequests().empty(); }));
    // One millisecond before the limit the task must still be pending; the next one completes
    // 15,000 ms and ends it.
    httpClock.advance(14'999ms);
    EXPECT_FALSE(out->done);
    httpClock.advance(1ms);
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return out->done; }));
    EXPECT_EQ(out->value, false);
}

// Builds requests without sending them, so neither a server nor the fixture is needed.
TEST(DevicePresenceRequestTest, BaseAddressesAreTrimmedAndOnlySafeOnesGetARequest)
{
    const DevicePresenceClient::Retirement retirement{1, QStringLiteral("macos"), false};
    struct Case {
        const char *base;
        const char *url; // nullptr: no request
    };
    // Surrounding white space and trailing slashes are removed, but a path such as /v1 stays. " /
    // // " has nothing left after that and gives no request. Plain http is accepted for the
    // loopback address and refused for a named host; an address without a scheme is refused too.
    const Case cases[] = {
        {"https://devices.zelm.ai", "https://devices.zelm.ai/client/native-devices/deregister"},
        {" https://devices.zelm.ai/ \n", "https://devices.zelm.ai/client/native-devices/deregister"},
        {"https://devices.zelm.ai/v1//", "https://devices.zelm.ai/v1/client/native-devices/deregister"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/client/native-devices/deregister"},
        {"", nullptr},
        {" / // ", nullptr},
        {"http://devices.zelm.ai", nullptr},
        {"ftp://devices.zelm.ai", nullptr},
        {"devices.zelm.ai", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const auto request = DevicePresenceClient::deregisterRequest(QString::fromUtf8(c.base), QStringLiteral("tok"),
                                                                            QStringLiteral("device-1"), retirement);
        // For a refused base the result must be empty, and there is nothing further to compare.
        if (!c.url) {
            EXPECT_FALSE(request);
            continue;
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(request->url.toString(), QString::fromUtf8(c.url));
        EXPECT_EQ(request->method, "POST");
        // The request sets its own limit of 60 seconds, longer than the 15 seconds after which a
        // heartbeat gives up.
        EXPECT_EQ(request->timeout, std::chrono::seconds(60));
        EXPECT_EQ(request->headers, (QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer tok"},
                                                                           {"Content-Type", "application/json"}}));
    }
}

} // namespace
} // namespace zelm::test
