// The session search request against the stand-in service's
// /client/sessions/search: its address, token and limit, the answer's hits,
// and every failure in the order the checks run.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "VirtualScheduler.h"

#include "quicklaunch/search/JsonFields.h"
#include "quicklaunch/search/SessionSearchClient.h"

#include "core/json/CodingError.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

namespace zelm::quicklaunch {
namespace {

using namespace std::chrono_literals;
using Kind = SessionSearchClientError::Kind;

// Answers with the given token and counts the call. The token is taken by value because the
// coroutine keeps its own copy, while reads has to outlive it.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token, int *reads)
{
    ++*reads;
    co_return token;
}

// The first hit has the optional texts and a key the client does not know; the second leaves out
// title, snippet and titleHighlighted. Both have to be read.
const QByteArray twoHits = R"({"hits":[
  {"sessionId":"s1","title":"Launch plan","threadType":"chat","activityAt":"2026-01-02T03:04:05Z","archived":false,
   "snippet":"the <mark>plan</mark>","titleHighlighted":"Launch <mark>plan</mark>","extra":1},
  {"sessionId":"s2","threadType":"task","activityAt":"2026-01-01T00:00:00Z","archived":true}
]})";

class SessionSearchClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // The spaces and the slash around the address are deliberate: tests that keep this origin
        // pass only if the client tidies it.
        origin = QStringLiteral("  ") + backend.deploymentUrl().toString() + QStringLiteral("/ ");
        // The handler returns whatever reply holds when a request arrives, so a test sets reply
        // before it searches.
        backend.addRoute("GET", "/client/sessions/search", [this](const standin::HttpRequest &) { return reply; });
    }

    // The callbacks read the fixture's members at the time they are called and count the calls,
    // which lets a test show that a search never got as far as asking.
    SessionSearchClient client()
    {
        SessionSearchClient::Dependencies deps;
        deps.baseUrl = [this] {
            ++originReads;
            return origin;
        };
        deps.token = [this] { return giveToken(token, &tokenReads); };
        deps.http = &http;
        return SessionSearchClient(std::move(deps));
    }

    // Runs one search to its end on a client of its own, which stays in scope until the task has
    // finished. A failure of the search comes out of here as an exception.
    std::vector<SessionSearchHit> search(const QString &query, int limit = 8)
    {
        SessionSearchClient c = client();
        return realtime::testing::await(clock, c.search(query, limit));
    }

    // Runs a search that has to fail with an E and returns that error for a closer look. Any other
    // error is reported and thrown on; with no error at all there is nothing to return, so it
    // throws as well. Calling it is therefore a check of the type in itself.
    template <class E>
    E failure(const QString &query, int limit = 8)
    {
        try {
            search(query, limit);
        } catch (const E &e) {
            return e;
        } catch (const std::exception &e) {
            ADD_FAILURE() << "other failure: " << e.what();
            throw;
        }
        ADD_FAILURE() << "no failure";
        throw std::logic_error("no failure");
    }

    // The query is taken still encoded, so an escaped ampersand inside a value does not split it
    // in two. At least one request must have arrived, since the last one is read unchecked.
    QUrlQuery lastQuery() const
    {
        const auto requests = backend.routedRequests("/client/sessions/search");
        return QUrlQuery(QUrl(QString::fromLatin1(requests.back().target)).query(QUrl::FullyEncoded));
    }

    // Declared before http, which is built with it and so needs it to exist first.
    VirtualScheduler clock;
    standin::StandInBackend backend;
    platform::HttpClient http{clock};
    QString origin;
    std::optional<QString> token = QStringLiteral("tok-123");
    standin::StandInHttpReply reply = standin::StandInHttpReply::json(200, twoHits);
    int originReads = 0;
    int tokenReads = 0;
};

TEST_F(SessionSearchClientTest, SendsTheTrimmedQueryWithTheBearerTokenAndReadsHits)
{
    // The slash at the end must not double up with the one that starts the path; the check of the
    // target's beginning would show it.
    origin = backend.deploymentUrl().toString() + QStringLiteral("/");
    const auto hits = search(QStringLiteral("  a&b #c+d=é  "), 8);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].sessionId, QStringLiteral("s1"));
    EXPECT_EQ(hits[0].titleHighlighted, QStringLiteral("Launch <mark>plan</mark>"));
    EXPECT_FALSE(hits[1].title);
    EXPECT_TRUE(hits[1].archived);

    const auto requests = backend.routedRequests("/client/sessions/search");
    ASSERT_EQ(requests.size(), 1u);
    const standin::HttpRequest &request = requests.front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-123");
    EXPECT_TRUE(request.target.startsWith("/client/sessions/search?q=")) << request.target.toStdString();
    // One value, spaces as %20, never a plus.
    EXPECT_TRUE(request.target.contains("q=a%26b%20%23c%2Bd%3D%C3%A9&limit=8")) << request.target.toStdString();
    // Decoding gives back the query without its outer spaces. Sent bare, the ampersand would have
    // ended the value after "a" and the hash would have cut off the rest of the address.
    EXPECT_EQ(lastQuery().queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("a&b #c+d=é"));
}

// The limit is moved into range and not refused: 0 and -5 are sent as 1, and 50 as 20.
TEST_F(SessionSearchClientTest, LimitIsClampedToOneToTwenty)
{
    const std::vector<std::pair<int, QString>> cases = {
        {0, QStringLiteral("1")}, {-5, QStringLiteral("1")}, {8, QStringLiteral("8")}, {50, QStringLiteral("20")}};
    for (const auto &[limit, sent] : cases) {
        search(QStringLiteral("x"), limit);
        EXPECT_EQ(lastQuery().queryItemValue(QStringLiteral("limit")), sent) << limit;
    }
}

// A query of nothing but white space gives an empty list before the address or the token is asked
// for, so both counts stay at 0.
TEST_F(SessionSearchClientTest, BlankQueryAsksNothing)
{
    EXPECT_TRUE(search(QStringLiteral(" \n\t ")).empty());
    EXPECT_EQ(originReads, 0);
    EXPECT_EQ(tokenReads, 0);
    EXPECT_TRUE(backend.routedRequests().empty());
}

TEST_F(SessionSearchClientTest, FailuresInTheOrderOfTheChecks)
{
    // The origin is checked before the token.
    origin = QStringLiteral("   ");
    token.reset();
    EXPECT_EQ(failure<SessionSearchClientError>(QStringLiteral("x")).kind(), Kind::MissingConfiguration);
    // The token is missing too, yet it was never asked for: the blank origin ended the search
    // first.
    EXPECT_EQ(tokenReads, 0);

    origin = backend.deploymentUrl().toString();
    EXPECT_EQ(failure<SessionSearchClientError>(QStringLiteral("x")).kind(), Kind::Unauthenticated);
    // Neither of the two failures so far may have sent a request.
    EXPECT_TRUE(backend.routedRequests().empty());

    // An empty token is sent as it is.
    token = QString();
    search(QStringLiteral("x"));
    // Unlike a missing token, an empty one does not stop the search; the header arrives as the
    // bare scheme.
    EXPECT_EQ(backend.routedRequests().back().header("authorization"), "Bearer");

    token = QStringLiteral("t");
    origin = QStringLiteral("not a url");
    EXPECT_EQ(failure<SessionSearchClientError>(QStringLiteral("x")).kind(), Kind::InvalidUrl);
    // The token never travels in clear to another host.
    origin = QStringLiteral("http://example.com");
    EXPECT_EQ(failure<SessionSearchClientError>(QStringLiteral("x")).kind(), Kind::InvalidUrl);
}

TEST_F(SessionSearchClientTest, StatusAndBodyFailures)
{
    origin = backend.deploymentUrl().toString();
    // The body would be a valid empty answer, so the failure shows that the status is looked at
    // before the body.
    reply = standin::StandInHttpReply::json(500, R"({"hits":[]})");
    const SessionSearchClientError status = failure<SessionSearchClientError>(QStringLiteral("x"));
    EXPECT_EQ(status, SessionSearchClientError(Kind::HttpStatus, 500));
    EXPECT_STREQ(status.what(), "session search failed (500)");
    reply = standin::StandInHttpReply::json(401, {});
    EXPECT_EQ(failure<SessionSearchClientError>(QStringLiteral("x")).status(), 401);

    // A 204 without a body is the decoder's failure, not an invalid response.
    reply = standin::StandInHttpReply::json(204, {});
    failure<coding::DecodingError>(QStringLiteral("x"));
    // An answer without the hits key is an error and not an empty list.
    reply = standin::StandInHttpReply::json(200, R"({"results":[]})");
    failure<RecordDecodingError>(QStringLiteral("x"));
    // The hit lacks activityAt, which even the sparse second hit of twoHits has; one such hit
    // fails the whole answer.
    reply = standin::StandInHttpReply::json(200, R"({"hits":[{"sessionId":"s","threadType":"chat","archived":false}]})");
    failure<RecordDecodingError>(QStringLiteral("x"));
}

TEST_F(SessionSearchClientTest, HungServerTimesOutAfterEightSeconds)
{
    origin = backend.deploymentUrl().toString();
    reply = standin::StandInHttpReply::hang();
    // The client has to live as long as the task started from it, so it is kept in a local of the
    // test.
    SessionSearchClient c = client();
    // Started without waiting for the end, because the test moves the clock while the search is
    // under way.
    auto out = realtime::testing::launch(c.search(QStringLiteral("x"), 8));
    // The clock is moved only after the request has arrived, so the time-out is measured on a
    // search that is really waiting.
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return !backend.routedRequests().empty(); }));
    clock.advance(7900ms);
    // The reply hangs: only the time-out could end the search, and it is a timer.
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(out->done);
    // 7900 and 200 milliseconds make 8100, just past the limit of 8000 that the first step stopped
    // short of.
    clock.advance(200ms);
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return out->done; }));
    ASSERT_TRUE(out->error);
    EXPECT_EQ(realtime::testing::errorOf<SessionSearchClientError>(out->error).kind(), Kind::TimedOut);
    EXPECT_STREQ(realtime::testing::errorOf<SessionSearchClientError>(out->error).what(), "session search timed out");
}

} // namespace
} // namespace zelm::quicklaunch
