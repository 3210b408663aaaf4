// The phone sign-in roll-out read from the stand-in web application.

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "VirtualScheduler.h"
#include "mainwindow/session/PhoneSignInAvailability.h"
#include "platform/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace zelm::mainwindow::test {
namespace {

using namespace std::chrono_literals;
using standin::StandInHttpReply;

// Each test puts a reply on the roll-out path with serve(), runs the real availability check
// through a real HttpClient, and turns the virtual clock until the coroutine finishes. The bucket
// comes in through a callback, so a test can choose it and also see whether it was needed.
class PhoneSignInRolloutTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no check runs without a
    // listening backend.
    void SetUp() override { ASSERT_TRUE(backend.listen()); }

    void serve(StandInHttpReply reply)
    {
        // The handler owns a copy of the reply, since it runs long after serve() has returned. The
        // table test serves the same path once per case and relies on the newest route answering.
        backend.addRoute("GET", PhoneSignInAvailability::rolloutPath.toUtf8(),
                         [reply](const standin::HttpRequest &) { return reply; });
    }
    void serveJson(const QByteArray &body) { serve(StandInHttpReply::json(200, body)); }

    // The answer for a process whose bucket is `bucket`.
    bool check(int bucket = 0)
    {
        // Cleared on each call, so the flag speaks only of the latest check.
        bucketAsked = false;
        auto out = realtime::testing::launch(PhoneSignInAvailability::isAvailable(
            http, backend.deploymentUrl(), [this, bucket] {
                bucketAsked = true;
                return bucket;
            }));
        // EXPECT and not ASSERT, because a gtest ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(realtime::testing::pumpUntil(clock, [&] { return out->done; }));
        // A check that produced no value counts as true, so a test that expects false fails
        // instead of passing for lack of an answer.
        return out->value.value_or(true);
    }

    // Declared before http, which is built from it: members are destroyed in reverse, so the clock
    // outlives the client.
    VirtualScheduler clock;
    platform::HttpClient http{clock};
    standin::StandInBackend backend;
    bool bucketAsked = false;
};

TEST_F(PhoneSignInRolloutTest, OnlyA200WithBothFlagsAndTheBucketBelowThePercentageOffersPhone)
{
    struct Case {
        const char *body;
        int bucket;
        bool expected;
    };
    // The bucket must be strictly below the percentage: at 25, bucket 24 is offered phone and 25
    // is not; 100 admits 99 and 0 admits not even bucket 0. Out-of-range 101 and -1 are refused,
    // not clamped, as bucket 0 would pass a clamped 101. Keys match by case, and an unknown extra
    // key does no harm.
    const Case cases[] = {
        {R"({"desktop":{"enabled":true,"percentage":25},"nativePhoneSignIn":true})", 24, true},
        {R"({"desktop":{"enabled":true,"percentage":25},"nativePhoneSignIn":true})", 25, false},
        {R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":true})", 99, true},
        {R"({"desktop":{"enabled":true,"percentage":0},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":101},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":-1},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":false,"percentage":100},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":false})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":null})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":100}})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":"yes"})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":12.5},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":true},"nativePhoneSignIn":true})", 0, false},
        {R"({"Desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":true})", 0, false},
        {R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":true,"other":1})", 0, true},
        {"{}", 0, false},
        {"not json", 0, false},
    };
    for (const Case &c : cases) {
        serveJson(c.body);
        EXPECT_EQ(check(c.bucket), c.expected) << c.body << " bucket " << c.bucket;
    }
}

TEST_F(PhoneSignInRolloutTest, AnyStatusButTwoHundredIsFalse)
{
    const QByteArray allowed = R"({"desktop":{"enabled":true,"percentage":100},"nativePhoneSignIn":true})";
    for (const int status : {204, 304, 500}) {
        // 204 and 304 carry no body in HTTP. The 500 reply has the body that would allow phone, so
        // there only the status can turn it down.
        serve(StandInHttpReply::json(status, status == 204 || status == 304 ? QByteArray() : allowed));
        EXPECT_FALSE(check()) << status;
        // A refused status must settle the answer before the bucket is asked for.
        EXPECT_FALSE(bucketAsked);
    }
    // The counterpart: the same body with status 200 gives true, since default bucket 0 is below
    // 100.
    serveJson(allowed);
    EXPECT_TRUE(check());
    const auto requests = backend.routedRequests(PhoneSignInAvailability::rolloutPath.toUtf8());
    ASSERT_FALSE(requests.empty());
    // The newest request is the one made by the successful check just above.
    const auto &last = requests.back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.target, PhoneSignInAvailability::rolloutPath.toUtf8()) << "no query";
    EXPECT_FALSE(last.hasHeader("cookie"));
    EXPECT_FALSE(last.hasHeader("authorization"));
}

TEST_F(PhoneSignInRolloutTest, ALoadSlowerThanFiveSecondsIsFalse)
{
    serve(StandInHttpReply::hang());
    std::atomic<int> arrived{0};
    QObject::connect(&backend, &standin::StandInBackend::routeRequested, [&arrived] { ++arrived; });
    auto out = realtime::testing::launch(PhoneSignInAvailability::isAvailable(http, backend.deploymentUrl(),
                                                                                  [] { return 0; }));
    // The request must have reached the backend first, so that the time spent below is time
    // waiting for a reply.
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return arrived > 0; }));
    clock.advance(4900ms);
    // Lets queued work run, so a check that gave up too early would show as done here.
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(out->done) << "still waiting before 5 s";
    // Brings the total to 4900 + 100 = 5000 ms, the limit itself.
    clock.advance(100ms);
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return out->done; }));
    EXPECT_FALSE(*out->value);
}

TEST_F(PhoneSignInRolloutTest, ACancelledOrUnreachableCheckIsFalse)
{
    serve(StandInHttpReply::hang());
    const CancellationToken cancel = CancellationToken::create();
    auto out = realtime::testing::launch(
        PhoneSignInAvailability::isAvailable(http, backend.deploymentUrl(), [] { return 0; }, cancel));
    // Cancelling must end the task with a plain false: the route hangs, so no reply can end it.
    cancel.cancel();
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return out->done; }));
    EXPECT_FALSE(*out->value);

    // An empty URL leads to no server, and the check must still finish with a value.
    auto bad = realtime::testing::launch(PhoneSignInAvailability::isAvailable(http, QUrl(), [] { return 0; }));
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return bad->done; }));
    EXPECT_FALSE(*bad->value);
}

TEST(PhoneSignInBucket, IsDrawnOnceWithinRange)
{
    const int bucket = PhoneSignInAvailability::sessionBucket();
    // The range 0 to 99 fits the strict comparison with the percentage: 100 admits all buckets and
    // 0 none.
    EXPECT_GE(bucket, 0);
    EXPECT_LE(bucket, 99);
    // A second call must return the same number, or the offer could change between two checks in
    // one process.
    EXPECT_EQ(PhoneSignInAvailability::sessionBucket(), bucket);
}

} // namespace
} // namespace zelm::mainwindow::test
