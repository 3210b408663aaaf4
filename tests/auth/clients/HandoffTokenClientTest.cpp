// The handoff-token client against the stand-in: the backend's own action
// through the function API, and scripted answers on "/api/action".
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include "LogAudit.h"
#include "auth/HandoffTokenClient.h"
#include "VirtualScheduler.h"
#include "platform/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zelm::test {
namespace {

using auth::HandoffTokenClient;
using auth::HandoffTokenError;
using namespace std::chrono_literals;
using realtime::testing::errorOf;
using realtime::testing::launch;
using standin::StandInHttpReply;
using standin::StandInWebApp;

// The token is a by-value parameter, so the coroutine frame owns a copy. A lambda that was itself
// a coroutine would read its capture from the lambda object, which may be gone when the coroutine
// resumes.
QCoro::Task<std::optional<QString>> handOut(std::optional<QString> token) { co_return token; }

// Takes a pointer to the counter, which must stay alive until the task has run; the fixture's
// member does.
QCoro::Task<void> countInvalidation(int *calls)
{
    ++*calls;
    // Needed even at the end of a void body, because a function without any co_ keyword is not a
    // coroutine.
    co_return;
}

// The client under test gets its bearer and its invalidation callback from here. The invalidations
// counter therefore shows whether an outcome made it drop the bearer.
class HandoffTokenClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // Issue and expiry are taken from the backend's own clock, so the bearer is valid for an
        // hour by the time the backend checks it against.
        bearer = standin::StandInBackend::makeToken(QStringLiteral("user-1"), backend.tokenNow(),
                                                    backend.tokenNow() + 3600);
        watchSecret(bearer);
    }

    std::unique_ptr<HandoffTokenClient> client(std::optional<QString> token, std::optional<QString> deployment = {})
    {
        return std::make_unique<HandoffTokenClient>(
            deployment.value_or(web.origin().toString()), [token] { return handOut(token); }, [this] { return countInvalidation(&invalidations); },
            http);
    }

    // Runs a request to its end; the outcome holds the token or the error.
    std::shared_ptr<realtime::testing::Outcome<QString>> request(HandoffTokenClient &c, CancellationToken cancel = {})
    {
        auto out = launch(c.requestToken(QStringLiteral("desktop"), cancel));
        // EXPECT is used because ASSERT returns without a value and does not compile in a function
        // that returns one. Callers must check the outcome themselves.
        EXPECT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return out->done; }));
        return out;
    }

    // Puts a fixed answer in front of the backend's own function API. Status and body are captured
    // by value because the handler runs long after this call has returned. Calling it again must
    // replace the earlier answer, which the table test depends on.
    void scriptAction(int status, QByteArray body)
    {
        backend.addRoute("POST", "/api/action", [status, body](const standin::HttpRequest &) {
            return StandInHttpReply::json(status, body);
        });
    }

    VirtualScheduler httpClock;
    platform::HttpClient http{httpClock};
    standin::StandInBackend backend;
    StandInWebApp web{backend};
    QString bearer;
    int invalidations = 0;
};

// No route is added, so the request reaches the backend's real action. The subject it records
// comes from the bearer and the source app from the argument given to requestToken().
TEST_F(HandoffTokenClientTest, TheBackendsActionIssuesATokenToASignedInCaller)
{
    auto c = client(bearer);
    auto out = request(*c);
    ASSERT_FALSE(out->error);
    EXPECT_EQ(*out->value, QStringLiteral("handoff-1"));
    ASSERT_EQ(web.handoffCalls().size(), 1u);
    EXPECT_EQ(web.handoffCalls()[0].subject, QStringLiteral("user-1"));
    EXPECT_EQ(web.handoffCalls()[0].sourceApp, QStringLiteral("desktop"));
    EXPECT_EQ(invalidations, 0);
}

// The scripted answer only lets the call succeed; the checks are about what was sent. Comparing
// the whole body means an extra or missing key fails.
TEST_F(HandoffTokenClientTest, TheRequestCarriesTheBearerAndTheActionBody)
{
    scriptAction(200, R"({"status":"success","value":{"token":"t"}})");
    auto c = client(bearer);
    ASSERT_FALSE(request(*c)->error);
    const auto requests = backend.routedRequests("/api/action");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/action");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + bearer.toUtf8());
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(requests[0].body).object(),
              (QJsonObject{{QStringLiteral("path"), QStringLiteral("auth/sessionHandoff:requestHandoffToken")},
                           {QStringLiteral("format"), QStringLiteral("json")},
                           {QStringLiteral("args"), QJsonObject{{QStringLiteral("sourceApp"), QStringLiteral("desktop")}}}}));
}

// Each case has either a token or an error, and states whether the bearer must be dropped. It is
// dropped exactly in the cases that end as unauthenticated.
TEST_F(HandoffTokenClientTest, AnswersMapToATokenOrAnError)
{
    struct Case {
        int status;
        const char *body;
        std::optional<QString> token;
        std::optional<HandoffTokenError> error;
        bool invalidates;
    };
    const auto unauthenticated = HandoffTokenError::unauthenticated();
    const auto invalid = HandoffTokenError::invalidResponse();
    // A 401 or 403 decides by itself, even when the body reports success. Otherwise the error text
    // "Not authenticated" is looked for, also under a 500, and must match as a plain string with
    // the same capitals. A 2xx answer without a usable token is invalid, and other statuses are
    // passed on by number, so 500 with "Quota" gives httpStatus(500).
    const Case cases[] = {
        {200, R"({"status":"success","value":{"token":"abc"}})", QStringLiteral("abc"), {}, false},
        {204, R"({"status":"success","value":{"token":"abc"}})", {}, invalid, false}, // 204 carries no body
        {202, R"({"status":"success","value":{"token":"abc"},"extra":1})", QStringLiteral("abc"), {}, false},
        {200, R"({"status":"success","value":{"token":""}})", {}, invalid, false},
        {200, R"({"status":"success"})", {}, invalid, false},
        {200, R"({"status":"success","value":{"token":5}})", {}, invalid, false},
        {200, R"({"value":{"token":"abc"}})", {}, invalid, false},
        {200, "not json", {}, invalid, false},
        {200, R"({"status":"error","errorData":"Not authenticated"})", {}, unauthenticated, true},
        {500, R"({"status":"error","errorData":"Not authenticated"})", {}, unauthenticated, true},
        {401, "", {}, unauthenticated, true},
        {403, R"({"status":"success","value":{"token":"abc"}})", {}, unauthenticated, true},
        {200, R"({"status":"error","errorData":"not authenticated"})", {}, invalid, false},
        {200, R"({"status":"error","errorData":{"message":"Not authenticated"}})", {}, invalid, false},
        {500, R"({"status":"error","errorData":"Quota"})", {}, HandoffTokenError::httpStatus(500), false},
        {302, "", {}, HandoffTokenError::httpStatus(302), false},
        {429, "{}", {}, HandoffTokenError::httpStatus(429), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body);
        // The counter is shared by the whole fixture, so it starts again from zero for each case.
        invalidations = 0;
        scriptAction(c.status, c.body);
        auto handoff = client(bearer);
        auto out = request(*handoff);
        if (c.token) {
            ASSERT_FALSE(out->error);
            EXPECT_EQ(*out->value, *c.token);
        } else {
            ASSERT_TRUE(out->error);
            EXPECT_EQ(errorOf<HandoffTokenError>(out->error), *c.error);
        }
        EXPECT_EQ(invalidations, c.invalidates ? 1 : 0);
    }
}

// The texts are compared literally, so rewording one of them means changing this test as well.
TEST_F(HandoffTokenClientTest, ErrorTextsAndEquality)
{
    EXPECT_STREQ(HandoffTokenError::httpStatus(502).what(), "Authentication token request failed (HTTP 502)");
    EXPECT_STREQ(HandoffTokenError::unauthenticated().what(), "Unable to obtain authentication credentials");
    EXPECT_STREQ(HandoffTokenError::invalidURL().what(), "Invalid authentication server URL");
    EXPECT_STREQ(HandoffTokenError::invalidResponse().what(), "Failed to create authentication token");
    // Errors are equal by kind and status: each only to its own kind (and
    // status), a copy carried through an exception included.
    const std::vector<HandoffTokenError> errors{HandoffTokenError::httpStatus(500), HandoffTokenError::httpStatus(502),
                                                HandoffTokenError::unauthenticated(), HandoffTokenError::invalidURL(),
                                                HandoffTokenError::invalidResponse()};
    // Compares each of the five errors with each of them, 25 pairs in all, and only the pairs with
    // i == j may be equal. 500 against 502 is the pair that differs in status alone.
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // make_exception_ptr stores a copy, so the comparison below uses an error that has been
        // through an exception, as a caller would catch it.
        const std::exception_ptr thrown = std::make_exception_ptr(errors[i]);
        for (std::size_t j = 0; j < errors.size(); ++j)
            EXPECT_EQ(errorOf<HandoffTokenError>(thrown) == errors[j], i == j) << i << " vs " << j;
    }
}

// The bearer passes the backend's check but names nobody. The recorded call without a subject
// shows that the refusal came from the action itself, not from the token check.
TEST_F(HandoffTokenClientTest, AnAnonymousCallerGetsNotAuthenticatedAndTheTokenIsDropped)
{
    // An opaque bearer the backend accepts without an identity: the action
    // runs anonymously and fails with errorData "Not authenticated".
    backend.setTokenValidator([](const QString &) { return true; });
    auto c = client(QStringLiteral("opaque-bearer"));
    auto out = request(*c);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::unauthenticated());
    EXPECT_EQ(invalidations, 1);
    ASSERT_EQ(web.handoffCalls().size(), 1u);
    EXPECT_FALSE(web.handoffCalls()[0].subject);
}

// Here the token check refuses the bearer first, so the action is never called. The client still
// reports the same error and drops the bearer once, as it does for the anonymous caller.
TEST_F(HandoffTokenClientTest, AnExpiredBearerIsRefusedWith401AndDropped)
{
    // Issued at second 0 and expired at second 1 of Unix time, which is long past by the backend's
    // clock.
    const QString expired = standin::StandInBackend::makeToken(QStringLiteral("user-1"), 0, 1);
    watchSecret(expired);
    auto c = client(expired);
    auto out = request(*c);
    EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::unauthenticated());
    EXPECT_EQ(invalidations, 1);
    EXPECT_TRUE(web.handoffCalls().empty());
}

// Covers a source that returns nothing and one that returns an empty string. There is no bearer to
// drop in either case, so the invalidation callback must stay silent.
TEST_F(HandoffTokenClientTest, NoBearerMeansUnauthenticatedWithoutTrafficOrInvalidation)
{
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        auto c = client(token);
        auto out = request(*c);
        EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::unauthenticated());
    }
    EXPECT_EQ(invalidations, 0);
    EXPECT_TRUE(web.handoffCalls().empty());
    EXPECT_EQ(backend.totalConnectionCount(), 0);
}

TEST_F(HandoffTokenClientTest, UnusableDeploymentAddressesAreRefusedBeforeAnyTraffic)
{
    // The route would hand out a token, so a request that slipped through would show up as a
    // success instead of an error.
    scriptAction(200, R"({"status":"success","value":{"token":"abc"}})");
    const QString port = QString::number(backend.port());
    const QString addresses[] = {
        QString(),
        QStringLiteral("not a url"),
        QStringLiteral("ftp://127.0.0.1:") + port,
        QStringLiteral("ws://127.0.0.1:") + port,
        QStringLiteral("https://"),
        QStringLiteral("http://example.com"),      // would carry the bearer in clear text
        QStringLiteral("http://192.168.1.20:") + port,
    };
    for (const QString &address : addresses) {
        SCOPED_TRACE(address.toStdString());
        auto c = client(bearer, address);
        auto out = request(*c);
        ASSERT_TRUE(out->error);
        EXPECT_EQ(errorOf<HandoffTokenError>(out->error), HandoffTokenError::invalidURL());
    }
    // The checks after the loop cover all the addresses together: no request arrived and no bearer
    // was dropped.
    EXPECT_TRUE(backend.routedRequests().empty());
    EXPECT_EQ(invalidations, 0);
}

TEST_F(HandoffTokenClientTest, CancelledWhileTheAnswerIsInFlightIsCancelledNotUnauthenticated)
{
    auto cancel = CancellationToken::create();
    // The server cancels the caller while it answers 401.
    backend.addRoute("POST", "/api/action", [cancel](const standin::HttpRequest &) {
        // The lambda holds a copy of the token, yet cancelling it must reach the request, because
        // copies share one state. It happens before the 401 goes out, so the client is already
        // cancelled when it reads the answer.
        cancel.cancel();
        return StandInHttpReply::json(401, "{}");
    });
    auto c = client(bearer);
    auto out = request(*c, cancel);
    ASSERT_TRUE(out->error);
    // Cancellation takes precedence over the status. If the 401 were handled first, a valid bearer
    // would be dropped for a call that nobody is waiting for.
    EXPECT_THROW(std::rethrow_exception(out->error), Cancelled);
    EXPECT_EQ(invalidations, 0);
    EXPECT_EQ(backend.routedRequests("/api/action").size(), 1u);
}

// The cancelled flag is honoured before the first connection, so the task ends with Cancelled and
// the server sees nothing.
TEST_F(HandoffTokenClientTest, CancelledBeforeStartingSendsNothing)
{
    auto cancel = CancellationToken::create();
    cancel.cancel();
    auto c = client(bearer);
    auto out = request(*c, cancel);
    EXPECT_THROW(std::rethrow_exception(out->error), Cancelled);
    EXPECT_EQ(backend.totalConnectionCount(), 0);
    EXPECT_TRUE(backend.routedRequests().empty());
}

TEST_F(HandoffTokenClientTest, AHungServerTimesOutAfterFifteenSeconds)
{
    // The route takes the request and never answers, so only the client's own limit can end the
    // call.
    backend.addRoute("POST", "/api/action", [](const standin::HttpRequest &) { return StandInHttpReply::hang(); });
    auto c = client(bearer);
    auto out = launch(c->requestToken(QStringLiteral("desktop")));
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return !backend.routedRequests().empty(); }));
    // The task is still pending at 14,999 ms and must end once the clock reaches 15,000 ms.
    httpClock.advance(14'999ms);
    EXPECT_FALSE(out->done);
    httpClock.advance(1ms);
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return out->done; }));
    // A timeout arrives as a transport error, not as a HandoffTokenError, and says nothing about
    // the bearer, which is therefore kept.
    EXPECT_TRUE(errorOf<HttpTransportError>(out->error).isTimeout());
    EXPECT_EQ(invalidations, 0);
}

TEST_F(HandoffTokenClientTest, AClientDestroyedMidRequestEndsItsTaskQuietly)
{
    backend.addRoute("POST", "/api/action", [](const standin::HttpRequest &) { return StandInHttpReply::hang(); });
    auto c = client(bearer);
    auto out = launch(c->requestToken(QStringLiteral("desktop")));
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return !backend.routedRequests().empty(); }));
    // Destroying the client must end the pending task with Cancelled. The clock is not advanced
    // here, so the 15 second limit cannot be what ends it.
    c.reset();
    ASSERT_TRUE(realtime::testing::pumpUntil(httpClock, [&] { return out->done; }));
    EXPECT_THROW(std::rethrow_exception(out->error), Cancelled);
}

} // namespace
} // namespace zelm::test
