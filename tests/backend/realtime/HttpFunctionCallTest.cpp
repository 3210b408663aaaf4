// Function calls over the backend's HTTP API, against the stand-in.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/ClientError.h"
#include "backend/realtime/ConvexHttpClient.h"
#include "backend/realtime/HttpTransportError.h"
#include "platform/HttpClient.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cmath>

using namespace zelm::realtime;
using namespace zelm::realtime::testing;
using namespace std::chrono_literals;
using zelm::AnyCodable;
using zelm::standin::Call;
using zelm::standin::FunctionError;
using zelm::standin::StandInBackend;
using Kind = ConvexHttpClient::FunctionKind;

namespace {

class HttpFunctionCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server to talk to.
        ASSERT_TRUE(backend.listen());
        backend.addAction(QStringLiteral("debug:args"), [](const Call &call) { return call.args; });
        backend.addQuery(QStringLiteral("auth:whoami"),
                         [](const Call &call) { return call.subject ? AnyCodable(*call.subject) : AnyCodable::null; });
        backend.addAction(QStringLiteral("ai:fail"), [](const Call &call) -> AnyCodable {
            // Logged before the throw, so that the failure has both a log line and error data to
            // carry.
            call.log(QStringLiteral("failing"));
            throw FunctionError{"boom", AnyCodable(AnyCodable::Object{{"code", "QUOTA"}})};
        });
    }

    // Declared before the HTTP client, which is built on it, and therefore destroyed after it.
    zelm::VirtualScheduler clock;
    StandInBackend backend;
    zelm::platform::HttpClient network{clock};
};

} // namespace

TEST_F(HttpFunctionCallTest, CallsCarryEncodedArgumentsAndTheBearerToken)
{
    ConvexHttpClient http(backend.deploymentUrl(), network);
    // JSON has no literal for NaN, so this value comes back only if both directions use the
    // special encoding.
    const AnyCodable echoed = await(
        clock, http.call(Kind::Action, QStringLiteral("debug:args"), {{"nan", std::nan("")}, {"s", "x/y"}, {"n", 2.5}}));
    EXPECT_TRUE(std::isnan(*echoed.find("nan")->doubleValue())) << "NaN survives only in the encoded format";
    EXPECT_EQ(*echoed.find("s")->string(), "x/y");

    // Token times come from the system clock; the virtual clock plays no part in them.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString token = StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 600);
    EXPECT_EQ(*await(clock, http.call(Kind::Query, QStringLiteral("auth:whoami"), {}, token)).string(), "user-1");
    // The token belongs to one call: the same client without one is anonymous again.
    EXPECT_TRUE(await(clock, http.call(Kind::Query, QStringLiteral("auth:whoami"), {})).isNull());

    // A refused token: the status reaches the caller, who decides (the
    // hand-off client discards its cached token on 401).
    ConvexHttpClient::Call refused;
    refused.kind = Kind::Action;
    refused.path = QStringLiteral("debug:args");
    refused.bearerToken = QStringLiteral("not-a-token");
    // send hands back a response even for a 401, with hasOutcome false because no function result
    // came with it. The call below turns the same status into a ClientError.
    const auto response = await(clock, http.send(refused));
    EXPECT_EQ(response.httpStatus, 401);
    EXPECT_FALSE(response.hasOutcome);
    auto failed = launch(http.call(Kind::Action, QStringLiteral("debug:args"), {}, QStringLiteral("not-a-token")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return failed->done; }));
    EXPECT_NE(errorOf<ClientError>(failed->error).message().find("HTTP 401"), std::string::npos);

    // The plain format, for callers that read the clean JSON shape.
    ConvexHttpClient::Call plain;
    plain.kind = Kind::Action;
    plain.path = QStringLiteral("debug:args");
    plain.args = {{"a", 1.0}};
    plain.format = ConvexHttpClient::Format::Json;
    const auto plainResponse = await(clock, http.send(plain));
    EXPECT_EQ(plainResponse.httpStatus, 200);
    ASSERT_TRUE(plainResponse.success);
    // The double 1.0 is written as 1, without a fraction.
    EXPECT_EQ(plainResponse.value.toJson(), R"({"a":1})");
}

TEST_F(HttpFunctionCallTest, FunctionFailuresCarryTheirDataAndLogLines)
{
    ConvexHttpClient http(backend.deploymentUrl(), network);
    auto failed = launch(http.call(Kind::Action, QStringLiteral("ai:fail"), {}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return failed->done; }));
    const auto error = errorOf<ClientError>(failed->error);
    EXPECT_EQ(error.kind(), ClientError::Kind::ConvexError);
    EXPECT_EQ(error.dataJson(), R"({"code":"QUOTA"})");
    EXPECT_EQ(error.logLines(), std::vector<std::string>{"[LOG] 'failing'"});
}

TEST_F(HttpFunctionCallTest, TimeOutAndCancellationOnAServerThatNeverAnswers)
{
    // Requests that reached the server, whichever connection carried them.
    int requests = 0;
    // Accepts connections and reads from them but never writes, so a request stays in flight until
    // the client gives it up.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    QObject::connect(&mute, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = mute.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&requests, socket] {
            requests += int(socket->readAll().count("POST /api/"));
        });
    });
    ConvexHttpClient http(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort())), network);

    auto timedOut = launch(http.call(Kind::Action, QStringLiteral("ai:echo"), {}));
    // Once the server has the request, the time-out is measured on a call that is waiting for its
    // answer.
    ASSERT_TRUE(pumpUntil(clock, [&] { return requests == 1; }));
    // The time-out is the only timer; it fires 15 s on.
    ASSERT_EQ(clock.pendingCount(), 1u);
    const auto start = clock.now();
    // Jumps straight to the due time of the next timer, so the difference taken below is the full
    // time-out of 15000 ms.
    ASSERT_TRUE(clock.runNext());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(), 15000);
    ASSERT_TRUE(pumpUntil(clock, [&] { return timedOut->done; }));
    EXPECT_TRUE(errorOf<HttpTransportError>(timedOut->error).isTimeout());

    ConvexHttpClient::Call call;
    call.path = QStringLiteral("ai:echo");
    call.cancel = zelm::CancellationToken::create();
    auto cancelled = launch(http.send(call));
    // The count goes to 2 when the second request has arrived, so the cancellation hits a call in
    // flight and not one still waiting to be sent.
    ASSERT_TRUE(pumpUntil(clock, [&] { return requests == 2; }));
    call.cancel.cancel();
    ASSERT_TRUE(pumpUntil(clock, [&] { return cancelled->done; }));
    // Cancelling surfaces as Cancelled, distinct from the transport error that the time-out gives.
    EXPECT_THROW(std::rethrow_exception(cancelled->error), zelm::Cancelled);

    // Unencrypted http is accepted for the loopback address above but refused for another host,
    // already in the constructor.
    EXPECT_THROW(ConvexHttpClient(QUrl(QStringLiteral("http://example.com")), network), DeploymentUrl::Invalid);
}

TEST_F(HttpFunctionCallTest, ACallWhoseHttpClientGoesAwayFails)
{
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    std::vector<QTcpSocket *> accepted;
    QObject::connect(&mute, &QTcpServer::newConnection, [&] { accepted.push_back(mute.nextPendingConnection()); });
    // A client of the test's own, on the heap, so that it can be destroyed while the call is
    // waiting; the fixture's one lives until the end.
    auto manager = std::make_unique<zelm::platform::HttpClient>(clock);
    ConvexHttpClient http(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort())), *manager);

    auto call = launch(http.call(Kind::Action, QStringLiteral("ai:echo"), {}));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !accepted.empty(); }));
    // Its requests in flight end with it.
    manager.reset();
    // Without this the caller would wait forever on a call that nothing can complete any more.
    ASSERT_TRUE(pumpUntil(clock, [&] { return call->done; }));
    EXPECT_THROW(std::rethrow_exception(call->error), HttpTransportError);
}
