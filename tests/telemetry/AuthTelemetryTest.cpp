// Authentication events: ten at once or 5 s after the first, to
// "/ios/telemetry" on the analytics host.
#include "StdoutCapture.h"
#include "TelemetryFixture.h"

#include "auth/AuthTelemetry.h"
#include "telemetry/AppVersion.h"

#include <QJsonArray>

namespace zelm::test {
namespace {

using auth::AuthTelemetry;
using namespace std::chrono_literals;

class AuthTelemetryTest : public TelemetryFixture {
protected:
    void logNumbered(AuthTelemetry &telemetry, int from, int to)
    {
        // The range is half-open: 0 to 10 logs event_0 up to event_9, which is exactly one full
        // batch.
        for (int i = from; i < to; ++i)
            telemetry.log(QStringLiteral("event_%1").arg(i), QStringLiteral("zelm"));
    }

    bool waitForDocuments(std::size_t n)
    {
        // This waits for at least n documents, so a surplus one does not fail here; a test that
        // cares has to compare the exact count itself.
        return pumpUntil(clock, [&] { return web.authTelemetryDocuments().size() >= n; });
    }

    static QStringList namesOf(const QJsonObject &document)
    {
        // Names keep the order of the array, so comparing them with numbered() checks the order as
        // well as the content. A document without events gives an empty list.
        QStringList out;
        for (const QJsonValue &event : document[QStringLiteral("events")].toArray())
            out << event[QStringLiteral("eventName")].toString();
        return out;
    }

    static QStringList numbered(int from, int to)
    {
        QStringList out;
        for (int i = from; i < to; ++i)
            out << QStringLiteral("event_%1").arg(i);
        return out;
    }
};

TEST_F(AuthTelemetryTest, NineEventsArePostedTogetherFiveSecondsAfterTheFirst)
{
    AuthTelemetry telemetry(clock, http, web.origin());
    // One event alone starts the timer; the eight that follow 2 s later must join it and not
    // restart it.
    logNumbered(telemetry, 0, 1);
    advance(2s);
    logNumbered(telemetry, 1, 9);
    EXPECT_EQ(clock.pendingCount(), 1u) << "one timer for the whole batch";
    // 2 s + 2999 ms is 4999 ms after the first event, one short of the limit, so the timer must
    // still be pending. The next millisecond makes it 5000.
    advance(2999ms);
    EXPECT_EQ(clock.pendingCount(), 1u);
    advance(1ms);
    EXPECT_EQ(clock.pendingCount(), 0u);
    ASSERT_TRUE(waitForDocuments(1));

    const QJsonObject document = web.authTelemetryDocuments().front();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole list
    // also catches an added key.
    EXPECT_EQ(document.keys(), (QStringList{"appVersion", "buildNumber", "events", "platform"}));
    EXPECT_EQ(document[QStringLiteral("appVersion")], telemetry::AppVersion::current());
    EXPECT_EQ(document[QStringLiteral("buildNumber")], telemetry::AppVersion::buildNumber());
    EXPECT_EQ(document[QStringLiteral("platform")], QStringLiteral("macos"));
    EXPECT_EQ(namesOf(document), numbered(0, 9));

    const auto requests = web.requests(standin::StandInWebApp::authTelemetryPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
}

TEST_F(AuthTelemetryTest, TheTenthEventPostsAtOnceAndTheNextStartsANewTimer)
{
    AuthTelemetry telemetry(clock, http, web.origin());
    logNumbered(telemetry, 0, 10);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the full batch cancels the timer";
    ASSERT_TRUE(waitForDocuments(1));
    EXPECT_EQ(namesOf(web.authTelemetryDocuments()[0]), numbered(0, 10));

    advance(1s);
    logNumbered(telemetry, 10, 11);
    EXPECT_EQ(clock.pendingCount(), 1u);
    // The 5 s count from event_10, not from the batch before it, and a single event is enough for
    // a post.
    advance(5s);
    ASSERT_TRUE(waitForDocuments(2));
    EXPECT_EQ(namesOf(web.authTelemetryDocuments()[1]), numbered(10, 11));
}

TEST_F(AuthTelemetryTest, EventShapeWithAndWithoutProperties)
{
    AuthTelemetry telemetry(clock, http, web.origin());
    // The 62 s show up as 00:01:02 in the expected timestamp, so event times come from the virtual
    // clock and not from the machine's.
    advance(62s);
    telemetry.log(QStringLiteral("auth_token_401_retrying"), QStringLiteral("zelm"));
    telemetry.log(QStringLiteral("auth_bootstrap_jwt_failed"), QStringLiteral("zelm"),
                  QJsonObject{{QStringLiteral("status_code"), -1},
                              {QStringLiteral("error"), QStringLiteral("The request timed out.")},
                              {QStringLiteral("ratio"), 0.25}});
    telemetry.log(QStringLiteral("empty_properties"), QStringLiteral("zelm"), QJsonObject{});
    // Three events do not fill a batch and the clock stands still from here on, so only the flush
    // can post them.
    telemetry.flush();
    ASSERT_TRUE(waitForDocuments(1));
    const QJsonArray events = web.authTelemetryEvents();
    ASSERT_EQ(events.size(), 3);

    // Comparing the whole object makes any extra key fail, an empty "properties" included.
    EXPECT_EQ(events[0].toObject(), (QJsonObject{{QStringLiteral("eventName"), QStringLiteral("auth_token_401_retrying")},
                                                 {QStringLiteral("authMethod"), QStringLiteral("zelm")},
                                                 {QStringLiteral("timestamp"), QStringLiteral("2026-01-01T00:01:02Z")}}))
        << "no \"properties\" key at all without properties";
    const QJsonObject properties = events[1][QStringLiteral("properties")].toObject();
    // The type is checked apart from the value, so that a number sent as text does not pass.
    EXPECT_TRUE(properties[QStringLiteral("status_code")].isDouble());
    EXPECT_EQ(properties[QStringLiteral("status_code")].toInt(), -1);
    EXPECT_EQ(properties[QStringLiteral("error")], QStringLiteral("The request timed out."));
    EXPECT_EQ(properties[QStringLiteral("ratio")].toDouble(), 0.25);
    // A missing key would read as undefined, which is not equal to an empty object.
    EXPECT_EQ(events[2][QStringLiteral("properties")], QJsonObject{}) << "given but empty stays an object";
}

TEST_F(AuthTelemetryTest, FlushWithNothingQueuedSendsNothing)
{
    AuthTelemetry telemetry(clock, http, web.origin());
    telemetry.flush();
    logNumbered(telemetry, 0, 1);
    telemetry.flush();
    telemetry.flush();
    // The flush that posted event_0 must also have cancelled the timer that event_0 started.
    EXPECT_EQ(clock.pendingCount(), 0u);
    ASSERT_TRUE(waitForDocuments(1));
    // A marker sent afterwards over the same client arrives after anything
    // the flushes might have sent.
    logNumbered(telemetry, 1, 2);
    telemetry.flush();
    ASSERT_TRUE(waitForDocuments(2));
    // One document for event_0 and one for event_1; an empty post from either idle flush would
    // make it three.
    EXPECT_EQ(web.authTelemetryDocuments().size(), 2u);
}

TEST_F(AuthTelemetryTest, ATransportFailureLeavesOneLineOnStandardOutput)
{
    // Declared before the sender, so the capture is destroyed after it and still holds whatever
    // the sender prints until then.
    StdoutCapture out;
    AuthTelemetry telemetry(clock, http, closedOrigin());
    logNumbered(telemetry, 0, 10);
    const std::string expected = "[AuthTelemetry] Failed to send events: Could not connect to the server.\n";
    ASSERT_TRUE(pumpUntil(clock, [&] { return out.text().find(expected) != std::string::npos; })) << out.text();
    // The wait above only looks for the line somewhere in the output; equality also rules out a
    // second line or other text around it.
    EXPECT_EQ(out.text(), expected);
}

} // namespace
} // namespace zelm::test
