// App logs and product events: batching in virtual time against the
// stand-in's "/native/analytics", enrichment, the identities, the
// feature-flag hand-off and the failure line.
#include "StdoutCapture.h"
#include "TelemetryFixture.h"

#include "core/UserDefaults.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "telemetry/AppVersion.h"
#include "telemetry/FeatureFlagClient.h"

#include "RealtimeTestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <thread>

namespace zelm::test {
namespace {

using telemetry::Analytics;
using telemetry::AnalyticsAxiomForwarder;
using namespace std::chrono_literals;

// Stands in for the feature-flag client and notes the calling thread with each event. The vector
// has no lock, so it relies on the calls arriving on the main thread.
class RecordingFlags : public telemetry::FeatureFlagClient {
public:
    bool started = false;
    struct Event {
        QString name;
        QMap<QString, QString> metadata;
        QThread *thread;
    };
    std::vector<Event> events;

    bool isStarted() const override { return started; }
    void logEvent(const QString &name, const QMap<QString, QString> &metadata) override
    {
        events.push_back({name, metadata, QThread::currentThread()});
    }
};

class AnalyticsTest : public TelemetryFixture {
protected:
    void SetUp() override
    {
        TelemetryFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        defaults = std::make_unique<UserDefaults>(defaultsPath());
        analytics = make(web.origin());
    }

    QString defaultsPath() const { return home.filePath(QStringLiteral("defaults.json")); }

    // Everything handed over is borrowed. Replacing the store, the flags or the clock means
    // dropping the Analytics built on them first.
    std::unique_ptr<Analytics> make(const QUrl &host, telemetry::FeatureFlagClient *flags = nullptr)
    {
        Analytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.http = &http;
        deps.analyticsHost = host;
        deps.defaults = defaults.get();
        deps.featureFlags = flags;
        return std::make_unique<Analytics>(std::move(deps));
    }

    // Logs the half-open range from..to-1. The number travels as the text field "i", which
    // batches() reads back to tell which records went together.
    void logNumbered(int from, int to)
    {
        for (int i = from; i < to; ++i)
            analytics->track(QStringLiteral("event_%1").arg(i), {{QStringLiteral("i"), QString::number(i)}});
    }

    // Batches as lists of their "i" values, ordered by their first value
    // (two batches sent at once may arrive in either order).
    std::vector<std::vector<int>> batches() const
    {
        std::vector<std::vector<int>> out;
        for (const QJsonObject &batch : web.analyticsBatches()) {
            std::vector<int> numbers;
            // The value is text and is parsed here; a record without "i" would show up as 0.
            for (const QJsonValue &record : batch.value(QStringLiteral("events")).toArray())
                numbers.push_back(record[QStringLiteral("metadata")][QStringLiteral("i")].toString().toInt());
            out.push_back(numbers);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    static std::vector<int> range(int from, int to)
    {
        std::vector<int> out;
        for (int i = from; i < to; ++i)
            out.push_back(i);
        return out;
    }

    // Until the stand-in has `n` batches and their answers are in.
    bool waitForBatches(std::size_t n)
    {
        // Waiting for the count in flight to reach zero matters as much as the batches: the server
        // can have a request before the client has handled its answer. The null check covers tests
        // that have destroyed the Analytics.
        return pumpUntil(clock, [&] {
            return web.analyticsBatches().size() >= n && (!analytics || analytics->forwarder().inFlightCount() == 0);
        });
    }

    QJsonObject onlyRecord()
    {
        analytics->forwarder().flush();
        EXPECT_TRUE(waitForBatches(1));
        const QJsonArray records = web.analyticsRecords();
        EXPECT_EQ(records.size(), 1);
        return records.isEmpty() ? QJsonObject() : records.first().toObject();
    }

    // Declaration order matters: destruction runs backwards, so the Analytics goes before the
    // store it points to, and the store before the directory holding its file.
    QTemporaryDir home;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<Analytics> analytics;
};

// One record short of a full batch, so the timer has to send it. The first record at 0 s sets the
// deadline to 10 s; the other 18 arrive at 3 s, and 3 s + 6999 ms is still 1 ms too early.
TEST_F(AnalyticsTest, NineteenRecordsLeaveTogetherTenSecondsAfterTheFirst)
{
    logNumbered(0, 1);
    advance(3s);
    logNumbered(1, 19);
    AnalyticsAxiomForwarder &forwarder = analytics->forwarder();
    EXPECT_EQ(forwarder.pendingCount(), 19);
    EXPECT_TRUE(forwarder.isFlushArmed());

    advance(6999ms);
    EXPECT_EQ(forwarder.pendingCount(), 19) << "the timer runs from the first record, not the last";
    advance(1ms);
    EXPECT_EQ(forwarder.pendingCount(), 0);
    EXPECT_FALSE(forwarder.isFlushArmed());

    ASSERT_TRUE(waitForBatches(1));
    EXPECT_EQ(batches(), std::vector<std::vector<int>>{range(0, 19)});
    const auto requests = web.requests(standin::StandInWebApp::analyticsPath);
    // All 19 records share a single request, and its body has no top-level key besides "events".
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    const auto body = standin::StandInWebApp::jsonBody(requests[0]);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->keys(), QStringList{QStringLiteral("events")});
}

// The first record arms a timer for 10 s, and the twentieth at 5 s fills the batch and cancels it.
// Record 20 comes at 6 s and gets a full ten seconds of its own, until 16 s. A timer left over
// from the first batch would send it at 10 s.
TEST_F(AnalyticsTest, TheTwentiethRecordSendsAtOnceAndTheNextArmsAFreshTimer)
{
    AnalyticsAxiomForwarder &forwarder = analytics->forwarder();
    logNumbered(0, 1);
    advance(5s);
    logNumbered(1, 20);
    EXPECT_EQ(forwarder.pendingCount(), 0);
    EXPECT_FALSE(forwarder.isFlushArmed()) << "the full batch cancels the pending timer";
    ASSERT_TRUE(waitForBatches(1));

    advance(1s); // t = 6 s
    logNumbered(20, 21);
    EXPECT_TRUE(forwarder.isFlushArmed());
    advance(4s); // t = 10 s: the cancelled timer would have fired here
    EXPECT_EQ(forwarder.pendingCount(), 1);
    advance(6s); // t = 16 s
    EXPECT_EQ(forwarder.pendingCount(), 0);
    ASSERT_TRUE(waitForBatches(2));
    EXPECT_EQ(batches(), (std::vector<std::vector<int>>{range(0, 20), range(20, 21)}));
}

// The batch size is checked as records come in, so two full batches leave with no time advanced
// and the last 5 wait for the timer.
TEST_F(AnalyticsTest, ABurstOfFortyFiveGoesAsTwentyTwentyAndFive)
{
    logNumbered(0, 45);
    ASSERT_TRUE(waitForBatches(2));
    EXPECT_EQ(analytics->forwarder().pendingCount(), 5);
    advance(10s);
    ASSERT_TRUE(waitForBatches(3));
    EXPECT_EQ(batches(), (std::vector<std::vector<int>>{range(0, 20), range(20, 40), range(40, 45)}));
}

TEST_F(AnalyticsTest, RecordsLoggedOnAnotherThreadAreBatchedOnTheMainThread)
{
    std::thread worker([this] { logNumbered(0, 25); });
    // All 25 records have been handed over once the join returns, but they are batched when the
    // main thread pumps its loop below. That gives one full batch and 5 left under the timer.
    worker.join();
    ASSERT_TRUE(waitForBatches(1));
    ASSERT_TRUE(pumpUntil(clock, [&] { return analytics->forwarder().isFlushArmed(); }));
    EXPECT_EQ(analytics->forwarder().pendingCount(), 5);
    advance(10s);
    ASSERT_TRUE(waitForBatches(2));
    EXPECT_EQ(batches(), (std::vector<std::vector<int>>{range(0, 20), range(20, 25)}));
}

// The caller sets every reserved name to a wrong value. The common fields are replaced in both
// kinds of record, while "message", "subsystem" and "log_level" are replaced for a log but stay
// the caller's for a tracked event. "screen" is not reserved and passes through.
TEST_F(AnalyticsTest, EnrichmentOverwritesTheCommonFieldsAndLogFieldsOnlyForLogs)
{
    const Analytics::Metadata callerFields{
        {QStringLiteral("platform"), QStringLiteral("windows")},
        {QStringLiteral("device_id"), QStringLiteral("not-mine")},
        {QStringLiteral("app_version"), QStringLiteral("9.9")},
        {QStringLiteral("build_number"), QStringLiteral("999")},
        {QStringLiteral("os_version"), QStringLiteral("os/2")},
        {QStringLiteral("message"), QStringLiteral("caller message")},
        {QStringLiteral("subsystem"), QStringLiteral("caller subsystem")},
        {QStringLiteral("log_level"), QStringLiteral("fatal")},
        {QStringLiteral("screen"), QStringLiteral("settings")},
    };
    analytics->log(QStringLiteral("Native session revoked"), Analytics::LogLevel::Warn, QStringLiteral("auth"),
                   callerFields);
    // Sends the log on its own before the clock moves, so it has the start time as its timestamp
    // and the event comes second in the list.
    const QJsonObject logRecord = onlyRecord();
    advance(2s);
    analytics->track(QStringLiteral("settings_opened"), callerFields);
    analytics->forwarder().flush();
    ASSERT_TRUE(waitForBatches(2));
    const QJsonArray all = web.analyticsRecords();
    ASSERT_EQ(all.size(), 2);
    const QJsonObject eventRecord = all.at(1).toObject();

    const QJsonObject common{
        {QStringLiteral("platform"), QStringLiteral("macos")},
        {QStringLiteral("device_id"), analytics->deviceId()},
        {QStringLiteral("app_version"), telemetry::AppVersion::current()},
        {QStringLiteral("build_number"), telemetry::AppVersion::buildNumber()},
        {QStringLiteral("screen"), QStringLiteral("settings")},
    };

    EXPECT_EQ(logRecord.keys(), (QStringList{"eventName", "metadata", "timestamp"}));
    EXPECT_EQ(logRecord[QStringLiteral("eventName")], QStringLiteral("app_log"));
    EXPECT_EQ(logRecord[QStringLiteral("timestamp")], QStringLiteral("2026-01-01T00:00:00Z"));
    QJsonObject logMetadata = logRecord[QStringLiteral("metadata")].toObject();
    // The real value depends on the machine, so it is taken out and checked for being non-empty.
    // What remains can then be compared as a whole, which also catches unexpected extra fields.
    EXPECT_FALSE(logMetadata.take(QStringLiteral("os_version")).toString().isEmpty());
    QJsonObject expectedLog = common;
    expectedLog.insert(QStringLiteral("message"), QStringLiteral("Native session revoked"));
    expectedLog.insert(QStringLiteral("subsystem"), QStringLiteral("auth"));
    expectedLog.insert(QStringLiteral("log_level"), QStringLiteral("warn"));
    EXPECT_EQ(logMetadata, expectedLog);

    EXPECT_EQ(eventRecord[QStringLiteral("eventName")], QStringLiteral("settings_opened"));
    EXPECT_EQ(eventRecord[QStringLiteral("timestamp")], QStringLiteral("2026-01-01T00:00:02Z"));
    QJsonObject eventMetadata = eventRecord[QStringLiteral("metadata")].toObject();
    EXPECT_NE(eventMetadata.take(QStringLiteral("os_version")), QStringLiteral("os/2"));
    QJsonObject expectedEvent = common;
    expectedEvent.insert(QStringLiteral("message"), QStringLiteral("caller message"));
    expectedEvent.insert(QStringLiteral("subsystem"), QStringLiteral("caller subsystem"));
    expectedEvent.insert(QStringLiteral("log_level"), QStringLiteral("fatal"));
    EXPECT_EQ(eventMetadata, expectedEvent);
}

// Both the message and a metadata value are covered: a token inside free text, and a secret in a
// URL's query. The checks on the beginnings make sure that the harmless part is still there and
// the text was not dropped whole.
TEST_F(AnalyticsTest, CallerTextsAreRedactedBeforeTheyLeave)
{
    const QString jwt = standin::StandInBackend::makeToken(QStringLiteral("user-1"), 0, 4'000'000'000);
    analytics->log(QStringLiteral("exchange failed for ") + jwt, Analytics::LogLevel::Error, QStringLiteral("auth"),
                   {{QStringLiteral("url"), QStringLiteral("https://app.zelm.ai/cb?session=s3cr3t")}});
    const QJsonObject metadata = onlyRecord()[QStringLiteral("metadata")].toObject();
    EXPECT_FALSE(metadata[QStringLiteral("message")].toString().contains(jwt));
    EXPECT_TRUE(metadata[QStringLiteral("message")].toString().startsWith(QStringLiteral("exchange failed for ")));
    EXPECT_FALSE(metadata[QStringLiteral("url")].toString().contains(QStringLiteral("s3cr3t")));
    EXPECT_TRUE(metadata[QStringLiteral("url")].toString().startsWith(QStringLiteral("https://app.zelm.ai/cb")));
}

// While a user is identified, that id wins over one given by the caller; otherwise the field is
// absent or the caller's own.
TEST_F(AnalyticsTest, UserIdFollowsIdentifyAndReset)
{
    auto userIdOf = [](const QJsonValue &record) {
        return record[QStringLiteral("metadata")][QStringLiteral("user_id")];
    };
    analytics->track(QStringLiteral("before"));
    analytics->identify(QStringLiteral("user_42"));
    analytics->track(QStringLiteral("during"), {{QStringLiteral("user_id"), QStringLiteral("spoofed")}});
    analytics->reset();
    analytics->track(QStringLiteral("after"));
    analytics->track(QStringLiteral("caller_given"), {{QStringLiteral("user_id"), QStringLiteral("given")}});
    // Flushing comes after the reset, yet "during" must still carry user_42: the id is fixed when
    // a record is logged, not when it is sent.
    analytics->forwarder().flush();
    ASSERT_TRUE(waitForBatches(1));
    const QJsonArray records = web.analyticsRecords();
    ASSERT_EQ(records.size(), 4);
    EXPECT_TRUE(userIdOf(records[0]).isUndefined());
    EXPECT_EQ(userIdOf(records[1]), QStringLiteral("user_42"));
    EXPECT_TRUE(userIdOf(records[2]).isUndefined());
    EXPECT_EQ(userIdOf(records[3]), QStringLiteral("given")) << "nobody identified: the caller's value stays";
}

TEST_F(AnalyticsTest, DeviceIdIsStoredOnceAndRecreatedWhenRemoved)
{
    static const QRegularExpression lowerUuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString first = analytics->deviceId();
    EXPECT_TRUE(lowerUuid.match(first).hasMatch()) << first.toStdString();

    // A relaunch: a new store over the same file, a new Analytics.
    analytics.reset();
    // The old Analytics had to be destroyed first, as it was given a raw pointer to the store
    // replaced here.
    defaults = std::make_unique<UserDefaults>(defaultsPath());
    EXPECT_EQ(defaults->stringValue(QStringLiteral("analytics.device_id")), first);
    analytics = make(web.origin());
    EXPECT_EQ(analytics->deviceId(), first);

    ASSERT_TRUE(defaults->remove(QStringLiteral("analytics.device_id")));
    analytics = make(web.origin());
    const QString second = analytics->deviceId();
    EXPECT_TRUE(lowerUuid.match(second).hasMatch());
    EXPECT_NE(second, first);
    // Reads through yet another store on the same file, which shows that the new id reached the
    // disk and not just memory.
    EXPECT_EQ(UserDefaults(defaultsPath()).stringValue(QStringLiteral("analytics.device_id")), second);
}

TEST_F(AnalyticsTest, TrackReachesTheFeatureFlagClientOnlyOnceStarted)
{
    RecordingFlags flags;
    analytics = make(web.origin(), &flags);
    // Tracked before the client has started. It is still sent to analytics, but the final count of
    // two client events shows that it is not delivered to the client later.
    analytics->track(QStringLiteral("too_early"));
    analytics->log(QStringLiteral("a log line"), Analytics::LogLevel::Info, QStringLiteral("lifecycle"));
    EXPECT_TRUE(flags.events.empty());

    flags.started = true;
    analytics->track(QStringLiteral("counted"), {{QStringLiteral("screen"), QStringLiteral("home")}});
    // Logs do not go to the client even when it is running, so this must not appear among its
    // events.
    analytics->log(QStringLiteral("still only a log line"), Analytics::LogLevel::Info, QStringLiteral("lifecycle"));
    std::thread worker([this] { analytics->track(QStringLiteral("from_worker")); });
    worker.join();
    ASSERT_TRUE(pumpUntil(clock, [&] { return flags.events.size() >= 2; }));

    ASSERT_EQ(flags.events.size(), 2u);
    EXPECT_EQ(flags.events[0].name, QStringLiteral("counted"));
    EXPECT_EQ(flags.events[1].name, QStringLiteral("from_worker"));
    EXPECT_EQ(flags.events[1].thread, QThread::currentThread()) << "the client is called on the main thread";

    analytics->forwarder().flush();
    ASSERT_TRUE(waitForBatches(1));
    const QJsonArray records = web.analyticsRecords();
    // Five because the client's state has no effect on what analytics sends. The order is
    // too_early, the first log, counted, the second log, from_worker, so "counted" is at index 2.
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records[2][QStringLiteral("eventName")], QStringLiteral("counted"));
    QJsonObject seenByFlags;
    // The client gets a string map and the server JSON, so the map is converted before the two are
    // compared.
    for (auto it = flags.events[0].metadata.cbegin(); it != flags.events[0].metadata.cend(); ++it)
        seenByFlags.insert(it.key(), it.value());
    EXPECT_EQ(seenByFlags, records[2][QStringLiteral("metadata")].toObject())
        << "the client sees the same enriched metadata";
}

// The failed batch is given up, not queued again: after "next" there is one record pending, and a
// new timer is armed for it.
TEST_F(AnalyticsTest, ATransportFailureIsPrintedOnceAndTheForwarderCarriesOn)
{
    StdoutCapture out;
    analytics = make(closedOrigin());
    analytics->track(QStringLiteral("lost"));
    advance(10s);
    const std::string expected = "[Analytics] Failed to send events to Axiom: Could not connect to the server.\n";
    ASSERT_TRUE(pumpUntil(clock, [&] { return out.text().find(expected) != std::string::npos; })) << out.text();
    // The wait above accepts the line anywhere in the output. Equality then proves that it was
    // printed once and with nothing around it.
    EXPECT_EQ(out.text(), expected);

    analytics->track(QStringLiteral("next"));
    EXPECT_EQ(analytics->forwarder().pendingCount(), 1);
    EXPECT_TRUE(analytics->forwarder().isFlushArmed());
}

TEST_F(AnalyticsTest, ADestroyedForwarderDropsItsQueueAndItsTimer)
{
    logNumbered(0, 3);
    analytics.reset();
    // Checked before time moves: the timer itself is gone, so nothing can call into the destroyed
    // forwarder at 10 s.
    EXPECT_EQ(clock.pendingCount(), 0u);
    advance(20s);
    EXPECT_TRUE(web.analyticsBatches().empty());
}

TEST_F(AnalyticsTest, AnalyticsFirstMadeOnAWorkerThreadStillFlushesOnTheMainLoop)
{
    // Removes the instance SetUp made on the main thread, so that the worker really constructs the
    // one in use. The join then makes it available to this thread.
    analytics.reset();
    std::thread worker([this] {
        analytics = make(web.origin());
        logNumbered(0, 3);
    });
    worker.join();
    // The worker is gone with no loop of its own: the timer must be armed on
    // the main loop all the same, exactly once.
    ASSERT_TRUE(pumpUntil(clock, [&] { return analytics->forwarder().isFlushArmed(); }));
    EXPECT_EQ(clock.pendingCount(), 1u);
    advance(10s);
    ASSERT_TRUE(waitForBatches(1));
    EXPECT_EQ(batches(), std::vector<std::vector<int>>{range(0, 3)});
}

TEST_F(AnalyticsTest, AnAnswerOtherThanTwoHundredSomethingIsAFailure)
{
    struct Case {
        int status;
        bool failed;
    };
    // Success is a status from 200 to 299, so a redirect such as 302 counts as a failure too.
    const Case cases[] = {{200, false}, {201, false}, {302, true}, {404, true}, {500, true}, {503, true}};
    for (const Case &c : cases) {
        // A new capture for each row, so its text holds that row's output alone and can be
        // compared in full.
        StdoutCapture out;
        web.setStatus(standin::StandInWebApp::analyticsPath, c.status);
        analytics->track(QStringLiteral("status_%1").arg(c.status));
        auto flushed = zelm::realtime::testing::launch(analytics->flushForQuit());
        ASSERT_TRUE(pumpUntil(clock, [&] { return flushed->done; })) << c.status;
        // The quit flush reports whether everything was delivered. The value is read after done is
        // set, as it has no result before that.
        EXPECT_EQ(*flushed->value, !c.failed) << c.status;
        const std::string expected =
            c.failed ? "[Analytics] Failed to send events to Axiom: HTTP status " + std::to_string(c.status) + "\n" : "";
        EXPECT_EQ(out.text(), expected) << c.status;
        EXPECT_EQ(analytics->forwarder().inFlightCount(), 0);
    }
    EXPECT_EQ(web.analyticsBatches().size(), 6u) << "each batch was sent once, none retried";
}

// Two periods of ten seconds follow each other: the first is the batching delay, and the second,
// counted from sending, is the request's time limit. After 9 s of the second the request is still
// in flight, and one more second ends it.
TEST_F(AnalyticsTest, ABatchUnansweredForTenSecondsTimesOutAsAFailure)
{
    StdoutCapture out;
    web.scriptReply(standin::StandInWebApp::analyticsPath, standin::StandInHttpReply::hang());
    analytics->track(QStringLiteral("hung"));
    advance(10s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return web.requests(standin::StandInWebApp::analyticsPath).size() == 1; }));
    advance(9s);
    EXPECT_EQ(analytics->forwarder().inFlightCount(), 1);
    advance(1s);
    const std::string expected = "[Analytics] Failed to send events to Axiom: The request timed out.\n";
    ASSERT_TRUE(pumpUntil(clock, [&] { return out.text() == expected; })) << out.text();
    EXPECT_EQ(analytics->forwarder().inFlightCount(), 0);
}

// The quit flush sends the queue without waiting for the timer and answers true when delivery
// worked. Afterwards no timer may remain armed.
TEST_F(AnalyticsTest, AQuitFlushSendsTheQueueAndWaitsOnlyAsLongAsItsBound)
{
    logNumbered(0, 3);
    ASSERT_TRUE(analytics->forwarder().isFlushArmed());
    auto delivered = zelm::realtime::testing::launch(analytics->flushForQuit());
    ASSERT_TRUE(pumpUntil(clock, [&] { return delivered->done; }));
    EXPECT_TRUE(*delivered->value);
    EXPECT_FALSE(analytics->forwarder().isFlushArmed());
    EXPECT_EQ(batches(), std::vector<std::vector<int>>{range(0, 3)});

    // An endpoint that never answers: the quit goes on after the bound, and
    // a batch already in flight is waited for too.
    StdoutCapture out;
    // One hanging reply per request: the full batch of records 3 to 22, and record 23, which the
    // quit flush sends.
    web.scriptReply(standin::StandInWebApp::analyticsPath, standin::StandInHttpReply::hang());
    web.scriptReply(standin::StandInWebApp::analyticsPath, standin::StandInHttpReply::hang());
    logNumbered(3, 23); // a full batch: in flight at once
    logNumbered(23, 24);
    auto hung = zelm::realtime::testing::launch(analytics->flushForQuit(3s));
    // Three requests in total, the delivered one from the first half and the two hanging ones.
    // Both are in flight before the bound is measured.
    ASSERT_TRUE(pumpUntil(clock, [&] { return analytics->forwarder().inFlightCount() == 2 &&
                                       web.requests(standin::StandInWebApp::analyticsPath).size() == 3; }));
    advance(2900ms);
    // Runs work that is already queued, so that a flush ending too early would be noticed by the
    // next check.
    zelm::test::drainQueued(&clock);
    EXPECT_FALSE(hung->done);
    advance(100ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return hung->done; }));
    EXPECT_FALSE(*hung->value);
    // One line covers both unanswered batches.
    EXPECT_EQ(out.text(), "[Analytics] Failed to send events to Axiom: still unanswered at quit\n");
    // Just 3 s have passed, short of the ten-second request limit, so it is the quit that ends
    // these requests and not their own timeout.
    ASSERT_TRUE(pumpUntil(clock, [&] { return analytics->forwarder().inFlightCount() == 0; }))
        << "the abandoned requests are aborted";
}

} // namespace
} // namespace zelm::test
