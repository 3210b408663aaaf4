// Foreground episodes against the stand-in backend: what the web views are
// told, the reports and their order, user boundaries, restore failures and
// the bounded wait for the backend's attribution support.
#include "EngagementFixture.h"

#include "core/UserDefaults.h"
#include "telemetry/AppVersion.h"
#include "engagement/NativeEngagementAnalytics.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace zelm::test {
namespace {

using telemetry::NativeAnalyticsSchemaCompatibility;
using telemetry::NativeEngagementActivationReason;
using telemetry::NativeEngagementAnalytics;
using telemetry::NativeForegroundEpisodeStore;
using zelm::realtime::testing::launch;
using namespace std::chrono_literals;

// Expected whenever the web views must not attribute their events to a foreground episode.
const QString deleteScript = QStringLiteral("delete window.__zelmNativeForegroundSessionId;");

// Joins the engagement object to the fixture's backend, clock and defaults, with a notification
// center of its own. Support for attribution starts out unresolved, so a test that expects reports
// has to set it first.
class NativeEngagementTest : public EngagementFixture {
protected:
    NativeEngagementTest()
    {
        // Web views refresh their script on this notification, so the tests count how often it is
        // posted.
        center.addObserver(NativeEngagementAnalytics::foregroundSessionChangedNotification, nullptr,
                           [this](const Notification &) { ++sessionChanges; });
        compatibility = std::make_unique<NativeAnalyticsSchemaCompatibility>(clock, &center);
        engagement = make();
    }
    ~NativeEngagementTest() override
    {
        // The engagement object holds a raw pointer to compatibility and goes first. Running the
        // due work afterwards lets tasks that were waiting on the clock finish while the fixture
        // still exists.
        engagement.reset();
        compatibility.reset();
        clock.runDue();
        settle();
    }

    // Builds a further instance over the same defaults, which is how the tests play a relaunch:
    // what was saved is loaded, and what was only in memory is gone.
    std::unique_ptr<NativeEngagementAnalytics> make()
    {
        NativeEngagementAnalytics::Dependencies deps;
        deps.scheduler = &clock;
        deps.defaults = defaults.get();
        deps.notifications = &center;
        deps.analytics = analytics;
        deps.compatibility = compatibility.get();
        // Looked up through a function at the time of use, so the object does not hold on to one
        // client.
        deps.currentClient = [this]() -> realtime::ConvexClient & { return *client; };
        // A fixed zone keeps the expected offset at 345 minutes on any machine.
        deps.currentTimeZone = [] { return QTimeZone("Asia/Kathmandu"); };
        return std::make_unique<NativeEngagementAnalytics>(std::move(deps));
    }

    // The raw value, so tests can tell a removed key from a stored queue without decoding it.
    std::optional<QByteArray> stored() const { return defaults->dataValue(NativeForegroundEpisodeStore::key); }

    // Signed in and identified, as the root view does after a restore.
    void identified(const QString &user = QStringLiteral("user-1"))
    {
        // Both steps are needed: signIn gives the backend a caller, and identify on analytics is
        // what binds the episode queue to the user.
        signIn(user);
        analytics->identify(user);
    }

    // Declared before the two objects that post to it and so destroyed after them.
    NotificationCenter center;
    int sessionChanges = 0;
    std::unique_ptr<NativeAnalyticsSchemaCompatibility> compatibility;
    std::unique_ptr<NativeEngagementAnalytics> engagement;
};

TEST_F(NativeEngagementTest, ForegroundBeforeAnyUserOpensNothingButStillTellsTheWebViews)
{
    // Resolved in advance, so the delete script below is due to the missing episode and not to an
    // open question about support.
    compatibility->setAttributionSupported(true);
    // Read after the line above, because resolving the support posts a notification too.
    const int before = sessionChanges;
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    EXPECT_FALSE(engagement->foregroundSessionId());
    EXPECT_EQ(sessionChanges, before + 1);
    EXPECT_EQ(engagement->webViewForegroundSessionScript(), deleteScript);
    // Nothing is written to the defaults for a foreground that nobody owns.
    EXPECT_FALSE(stored());

    const QJsonArray logs = logRecords(NativeEngagementAnalytics::subsystem);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(logs[0][QStringLiteral("metadata")][QStringLiteral("message")],
              QStringLiteral("Skipped unauthenticated native foreground"));
    EXPECT_EQ(logs[0][QStringLiteral("metadata")][QStringLiteral("log_level")], QStringLiteral("info"));
}

// Follows two episodes from their start through a failed run to an accepted one, then checks the
// content of the event and the log.
TEST_F(NativeEngagementTest, EpisodesQueuedWhileTheBackendFailsAreSentInOrderLater)
{
    identified();
    compatibility->setAttributionSupported(true);
    // Virtual time stands still between this line and the next, so the reported timestamp can be
    // compared exactly.
    const WallTime firstAt = clock.wallNow();
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    const QString first = *engagement->foregroundSessionId();
    static const QRegularExpression lowerUuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(lowerUuid.match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(engagement->webViewForegroundSessionScript(),
              QStringLiteral("window.__zelmNativeForegroundSessionId = \"%1\";").arg(first));
    // Ending closes the episode for the web views only; its report stays pending.
    engagement->endForeground();
    EXPECT_EQ(engagement->webViewForegroundSessionScript(), deleteScript);
    // Sets the two episodes apart in time, and makes the first one's start differ from the time it
    // is sent.
    advance(2s);
    engagement->beginForeground(NativeEngagementActivationReason::WarmResume);
    const QString second = *engagement->foregroundSessionId();
    ASSERT_TRUE(stored());

    // Only the first send fails. If the run went on to the second episode, that one would be
    // accepted and events would not be empty.
    failing = 1;
    // The failure stays inside the run: the task ends normally, and the episodes remain for the
    // next attempt.
    run(engagement->persistPendingForegrounds());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(engagement->isPersisting());
    ASSERT_EQ(engagement->episodes().pendingEpisodes.size(), 2u) << "the failed episode stays first";
    EXPECT_EQ(engagement->episodes().pendingEpisodes[0].id, first);

    // Starts again from the front, so the order of the starts is also the order of the reports.
    run(engagement->persistPendingForegrounds());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text("foreground_session_id"), first);
    EXPECT_EQ(events[1].text("foreground_session_id"), second);
    EXPECT_EQ(events[0].subject, QStringLiteral("user-1"));
    EXPECT_FALSE(stored()) << "the stored value goes once everything was accepted";
    EXPECT_TRUE(engagement->episodes().pendingEpisodes.empty());

    // The event as the backend received it.
    const AnyCodable &event = events[0].event();
    EXPECT_EQ(*event.find("eventName")->string(), "native_app_foregrounded");
    const AnyCodable::Object &metadata = *event.find("metadata")->object();
    std::vector<std::string> keys;
    for (const auto &[key, value] : metadata)
        keys.push_back(key);
    // The full list of keys is compared, so an extra field fails the test just as a missing one
    // does.
    EXPECT_EQ(keys, (std::vector<std::string>{"activation_reason", "app_version", "build_number", "client_timestamp_ms",
                                              "device_id", "foreground_session_id", "platform", "time_zone",
                                              "timezone_offset_minutes"}));
    EXPECT_EQ(events[0].text("device_id"), analytics->deviceId());
    EXPECT_EQ(events[0].text("platform"), QStringLiteral("desktop"));
    EXPECT_EQ(events[0].text("activation_reason"), QStringLiteral("cold_foreground"));
    EXPECT_EQ(events[1].text("activation_reason"), QStringLiteral("warm_resume"));
    EXPECT_EQ(events[0].text("time_zone"), QStringLiteral("Asia/Kathmandu"));
    EXPECT_EQ(events[0].text("app_version"), telemetry::AppVersion::current());
    EXPECT_EQ(events[0].text("build_number"), telemetry::AppVersion::buildNumber());
    // The two numbers are sent as integers, not as text, which is why they are not read through
    // text().
    EXPECT_EQ(metadata.at("timezone_offset_minutes").integer(), 345);
    // The moment of activation in milliseconds, not the moment of sending, which was at least two
    // seconds later.
    EXPECT_EQ(metadata.at("client_timestamp_ms").integer(),
              std::chrono::duration_cast<std::chrono::milliseconds>(firstAt.time_since_epoch()).count());

    const QJsonArray logs = logRecords(NativeEngagementAnalytics::subsystem);
    // The two starts are logged when they happen, then the one failure. The successful run adds no
    // line.
    EXPECT_EQ(messages(logs), (QStringList{"Native app foregrounded", "Native app foregrounded",
                                           "Failed to persist native foreground event"}));
    const QJsonObject opened = logs[0][QStringLiteral("metadata")].toObject();
    EXPECT_EQ(opened[QStringLiteral("activation_reason")], QStringLiteral("cold_foreground"));
    EXPECT_EQ(opened[QStringLiteral("foreground_session_id")], first);
    EXPECT_EQ(opened[QStringLiteral("product_platform")], QStringLiteral("desktop"));
    const QJsonObject failed = logs[2][QStringLiteral("metadata")].toObject();
    EXPECT_EQ(failed[QStringLiteral("log_level")], QStringLiteral("warn"));
    // The warning names the episode that failed, so it can be matched to the start logged for it.
    EXPECT_EQ(failed[QStringLiteral("foreground_session_id")], first);
    EXPECT_TRUE(failed[QStringLiteral("error")].toString().contains(QStringLiteral("analytics is unavailable")))
        << failed[QStringLiteral("error")].toString().toStdString();
}

// Covers the three ways a queue changes hands: another user, a relaunch and a sign-out.
TEST_F(NativeEngagementTest, AnotherUserDiscardsTheFormerUsersEpisodesAndAResetForgetsAll)
{
    signIn(QStringLiteral("ada"));
    analytics->identify(QStringLiteral("ada"));
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    engagement->beginForeground(NativeEngagementActivationReason::WarmResume);
    EXPECT_EQ(engagement->episodes().pendingEpisodes.size(), 2u);

    // Only analytics is told of the new user here; the queue hears of it from there and drops
    // ada's episodes from memory and from the defaults.
    analytics->identify(QStringLiteral("grace"));
    EXPECT_TRUE(engagement->episodes().pendingEpisodes.empty());
    EXPECT_FALSE(engagement->foregroundSessionId());
    EXPECT_FALSE(stored());
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    const QString graces = *engagement->foregroundSessionId();

    // A relaunch restores grace's queue, without an open episode.
    engagement = make();
    // The episode was saved when it began, without an explicit save or an end, so it survives even
    // a sudden exit.
    ASSERT_EQ(engagement->episodes().pendingEpisodes.size(), 1u);
    EXPECT_EQ(engagement->episodes().pendingEpisodes[0].id, graces);
    EXPECT_EQ(engagement->episodes().authenticatedUserId, QStringLiteral("grace"));
    EXPECT_FALSE(engagement->foregroundSessionId());

    const int before = sessionChanges;
    // Goes further than a change of user: nobody is bound afterwards, and the stored value is
    // removed with the rest.
    engagement->resetForAuthenticationBoundary();
    EXPECT_EQ(sessionChanges, before + 1);
    EXPECT_TRUE(engagement->episodes().pendingEpisodes.empty());
    EXPECT_FALSE(engagement->episodes().authenticatedUserId);
    EXPECT_FALSE(stored());
    run(engagement->persistPendingForegrounds());
    EXPECT_TRUE(events.empty()) << "nobody bound: nothing to report";
}

TEST_F(NativeEngagementTest, AnUnreadableStoredQueueLoadsEmptyWithAWarningAndStaysUntilTheNextSave)
{
    // Well-formed JSON with a number where the list belongs, so it is the decoding that fails and
    // not the parsing.
    ASSERT_TRUE(defaults->set(NativeForegroundEpisodeStore::key, QByteArray("{\"pendingEpisodes\": 7}")));
    // The stored queue is read during construction, so the warning is already due here.
    engagement = make();
    EXPECT_TRUE(engagement->episodes().pendingEpisodes.empty());
    EXPECT_TRUE(stored()) << "left alone until something is saved";

    const QJsonArray logs = logRecords(NativeEngagementAnalytics::subsystem);
    ASSERT_EQ(messages(logs), QStringList{"Failed to restore pending native foreground events"});
    EXPECT_EQ(logs[0][QStringLiteral("metadata")][QStringLiteral("log_level")], QStringLiteral("warn"));
    EXPECT_FALSE(logs[0][QStringLiteral("metadata")][QStringLiteral("error")].toString().isEmpty());

    // Binding saves the queue. It is empty, and saving an empty queue removes the key, the
    // unreadable value included.
    engagement->bindAuthenticatedUser(QStringLiteral("ada"));
    EXPECT_FALSE(stored()) << "an empty queue removes the value";
}

// Support has three states: unresolved, no and yes. This goes through them in that order with one
// episode open.
TEST_F(NativeEngagementTest, UnsupportedAttributionSendsNothingAndKeepsTheWindowPropertyDeleted)
{
    identified();
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    const int before = sessionChanges;
    compatibility->setAttributionSupported(false);
    EXPECT_EQ(sessionChanges, before + 1) << "the web views hear of the resolution";
    // The episode itself is untouched; support decides only whether the web views and the backend
    // hear of it.
    EXPECT_TRUE(engagement->foregroundSessionId());
    EXPECT_EQ(engagement->webViewForegroundSessionScript(), deleteScript);

    // With a definite no the run ends without sending and without dropping the episode.
    run(engagement->persistPendingForegrounds());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(engagement->episodes().pendingEpisodes.size(), 1u);

    // A no is not final. Once support is there, the same episode is sent.
    compatibility->setAttributionSupported(true);
    run(engagement->persistPendingForegrounds());
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(NativeEngagementTest, TheScriptWritesTheIdOnlyAsAJsonString)
{
    struct Case {
        std::optional<bool> supported;
        std::optional<QString> id;
        QString script;
    };
    // The id is written only if support is a definite yes and there is an id; an unresolved state
    // counts as no. In the last case the id holds a quote and a backslash, and both come out
    // escaped, so the literal ends where it should and the rest of the id remains text.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("abc"), deleteScript},
        {false, QStringLiteral("abc"), deleteScript},
        {true, std::nullopt, deleteScript},
        {true, QStringLiteral("abc"), QStringLiteral("window.__zelmNativeForegroundSessionId = \"abc\";")},
        {true, QStringLiteral("\";alert(1);//\\"),
         QStringLiteral("window.__zelmNativeForegroundSessionId = \"\\\";alert(1);//\\\\\";")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NativeEngagementAnalytics::makeWebViewForegroundSessionScript(c.supported, c.id), c.script)
            << (c.id ? c.id->toStdString() : "none");
}

// The queue can change while a send is waiting for its answer, and the run has to notice this
// before it goes on.
TEST_F(NativeEngagementTest, OneRunAtATimeAndASignOutDuringASendStopsTheRun)
{
    identified();
    compatibility->setAttributionSupported(true);
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    engagement->beginForeground(NativeEngagementActivationReason::WarmResume);
    auto firstRun = launch(engagement->persistPendingForegrounds());
    // Started while the first run is busy. Were it to send as well, the same episodes would reach
    // the backend twice and give up to four events.
    auto secondRun = launch(engagement->persistPendingForegrounds());
    ASSERT_TRUE(pumpUntil(clock, [&] { return firstRun->done && secondRun->done; }));
    EXPECT_EQ(events.size(), 2u) << "each episode is sent once";

    engagement->beginForeground(NativeEngagementActivationReason::WarmResume);
    engagement->beginForeground(NativeEngagementActivationReason::WarmResume);
    auto running = launch(engagement->persistPendingForegrounds());
    // Holds right after launch: the run marks itself as busy before it first waits, which is what
    // shuts out a second one.
    ASSERT_TRUE(engagement->isPersisting());
    engagement->resetForAuthenticationBoundary(); // signed out while the first is in flight
    engagement->bindAuthenticatedUser(QStringLiteral("grace"));
    // A new user is bound and has an episode pending before the old answer arrives, so a run that
    // merely looked for the next pending episode would pick up grace's.
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    ASSERT_TRUE(pumpUntil(clock, [&] { return running->done; }));
    // Two events from the first part and the one in flight make three. The fourth was dropped by
    // the reset, and grace's was not sent.
    EXPECT_EQ(events.size(), 3u) << "the run stops after the answer that came too late";
    ASSERT_EQ(engagement->episodes().pendingEpisodes.size(), 1u) << "grace's episode is left for her own run";
    EXPECT_EQ(engagement->episodes().pendingEpisodes[0].id, *engagement->foregroundSessionId());
}

TEST_F(NativeEngagementTest, TheWaitForAttributionSupportEndsWithTheAnswerACancelOrTheLimit)
{
    // Answered while waiting.
    auto args = launch(compatibility->arguments(QStringLiteral("desktop"), std::optional<QString>("session-1")));
    // Far longer than one poll, to show that the wait goes on while the answer is open.
    clock.advance(5s);
    EXPECT_FALSE(args->done) << "unresolved: callers wait";
    compatibility->setAttributionSupported(true);
    // The waiter looks at the state at intervals, so it needs one more interval to see the answer.
    clock.advance(NativeAnalyticsSchemaCompatibility::pollInterval);
    ASSERT_TRUE(args->done);
    EXPECT_EQ(args->value->first, QStringLiteral("desktop"));
    EXPECT_EQ(args->value->second, QStringLiteral("session-1"));

    // Cancelled.
    compatibility = std::make_unique<NativeAnalyticsSchemaCompatibility>(clock, &center);
    // The new object above is unresolved again, so the remaining two waits are not ended by the
    // answer given earlier.
    const CancellationToken cancel = CancellationToken::create();
    auto id = launch(compatibility->analyticsForegroundSessionId(QStringLiteral("session-1"), cancel));
    clock.advance(1s);
    cancel.cancel();
    // No virtual time passes after the cancel, so the wait must end by the token and not by the
    // limit.
    clock.runDue();
    ASSERT_TRUE(id->done);
    // A cancelled wait ends with an exception, unlike one that runs out of time.
    EXPECT_THROW(std::rethrow_exception(id->error), Cancelled);

    // Never answered: after the limit, no attribution.
    auto late = launch(compatibility->arguments(QStringLiteral("desktop"), std::optional<QString>("session-1")));
    // Stops 100 ms short of the limit; the 200 ms that follow carry it 100 ms past.
    clock.advance(NativeAnalyticsSchemaCompatibility::waitLimit - 100ms);
    EXPECT_FALSE(late->done);
    clock.advance(200ms);
    ASSERT_TRUE(late->done);
    // Running out of time is an ordinary result: no error, and both values empty, so the caller
    // goes on without attribution.
    EXPECT_FALSE(late->error);
    EXPECT_FALSE(late->value->first);
    EXPECT_FALSE(late->value->second);
    EXPECT_EQ(compatibility->isAttributionSupported(), std::nullopt) << "a timed-out wait resolves nothing";
}

TEST_F(NativeEngagementTest, AReportRunWaitingForAnUnresolvedBackendGivesUpAndKeepsTheEpisodes)
{
    identified();
    engagement->beginForeground(NativeEngagementActivationReason::ColdForeground);
    auto running = launch(engagement->persistPendingForegrounds());
    // Support is never resolved in this test, so the run sits in the wait until the limit has
    // passed.
    advance(NativeAnalyticsSchemaCompatibility::waitLimit + 1s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return running->done; }));
    EXPECT_FALSE(engagement->isPersisting());
    EXPECT_TRUE(events.empty());
    // Giving up counts as a failed attempt and not as a delivery: the episode stays in memory and
    // in the defaults for a later run.
    EXPECT_EQ(engagement->episodes().pendingEpisodes.size(), 1u);
    EXPECT_TRUE(stored());
}

} // namespace
} // namespace zelm::test

namespace zelm::test {
namespace {

using telemetry::NativeEngagementAnalytics;

// The shared instance hears of the user analytics identifies, as the root
// view's sign-in relies on.
TEST(NativeEngagementShared, IdentifyingAUserBindsTheSharedQueue)
{
    // Created first so that it is in place for the calls to shared() and is destroyed after the
    // last use of them here.
    ServiceRoot root;
    // Fetched before identify, so the instance exists and is listening when the user is announced.
    NativeEngagementAnalytics &engagement = NativeEngagementAnalytics::shared();
    telemetry::Analytics::shared().identify(QStringLiteral("user-7"));
    EXPECT_EQ(engagement.episodes().authenticatedUserId, QStringLiteral("user-7"));
    telemetry::Analytics::shared().reset();
    // Forgetting the user takes the explicit reset below; analytics alone does not cause it.
    EXPECT_EQ(engagement.episodes().authenticatedUserId, QStringLiteral("user-7"))
        << "a reset of analytics leaves the queue to the root view";
    engagement.resetForAuthenticationBoundary();
}

} // namespace
} // namespace zelm::test
