// The desktop interface state against the stand-in backend: the first user
// document of a generation resolves it and switches the interface over;
// sign-out and stale generations; failures are logged and retried every
// 2 s; all timers in virtual time.
#include "RealtimeTestSupport.h"
#include "StandInBackend.h"

#include "backend/realtime/RealtimeClient.h"
#include "VirtualScheduler.h"
#include "auth/recovery/RecoveryNeighbours.h"
#include "desktop/state/DesktopUIState.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

namespace zelm::desktop::test {

using zelm::test::pumpUntil;

namespace {

using namespace std::chrono_literals;

// Takes the documents as JSON text, so a test can state exactly which fields are missing, null or
// of the wrong type.
AnyCodable parse(const char *json)
{
    return AnyCodable::fromJson(json);
}

class DesktopUIStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed listen ends SetUp here with client and state still null; TearDown copes with
        // that, since resetting a null pointer does nothing.
        ASSERT_TRUE(backend.listen());
        client = std::make_unique<realtime::RealtimeClient>(backend.deploymentUrl(), clock);
        // The handler reads failQuery and currentUser when it runs, so a test changes the next
        // result by setting them first. queryRuns rises even for a run that throws.
        backend.addQuery(QStringLiteral("users/users:getCurrentUser"), [this](const standin::Call &) {
            ++queryRuns;
            if (failQuery)
                throw standin::FunctionError{"Server Error", std::nullopt};
            return currentUser;
        });
        backend.addMutation(QStringLiteral("test:touch"), [](const standin::Call &) { return AnyCodable(); });
        backend.addAction(QStringLiteral("test:ping"), [](const standin::Call &) { return AnyCodable(); });
        state = std::make_unique<DesktopUIState>(dependencies(), clock);
        // The revision is read while the signal is being delivered, so "changed r1" also proves
        // that the number had been raised before listeners were told.
        QObject::connect(state.get(), &DesktopUIState::changed, [this] {
            calls << QStringLiteral("changed r%1").arg(state->revision());
        });
    }

    void TearDown() override
    {
        // The order matters: the state goes first, while its client still exists. The rounds of
        // events and due timers then let queued work finish, such as a subscription released on
        // the next turn, and only then does the client go.
        state.reset();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            clock.runDue();
        }
        client.reset();
    }

    DesktopUIState::Dependencies dependencies()
    {
        DesktopUIState::Dependencies deps;
        deps.client = [this]() -> realtime::ConvexClient & {
            // Counts how often the state asks for the client. The tests read this as the number of
            // subscriptions begun, retries included.
            ++clientReads;
            return *client;
        };
        deps.signedIn = [this] { return signedIn; };
        deps.analytics = auth::AnalyticsSink(
            [this](const QString &message, auth::AnalyticsSink::Level level, const QString &subsystem,
                   const auth::AnalyticsSink::Metadata &metadata) {
                // These checks run on every message logged in any test of the fixture, so a wrong
                // level, subsystem or non-empty metadata fails the test that caused it.
                EXPECT_EQ(level, auth::AnalyticsSink::Level::Warn);
                EXPECT_EQ(subsystem, QStringLiteral("auth"));
                EXPECT_TRUE(metadata.isEmpty());
                appLogs << message;
                // Added together with the message, so logTimes[i] is the virtual time of
                // appLogs[i].
                logTimes.push_back(clock.now());
            },
            {});
        auto &n = deps.neighbours;
        // The flag is written as a digit: true gives "inbox 1" and false gives "inbox 0".
        n.setNotificationAccess = [this](bool on) { calls << QStringLiteral("inbox %1").arg(on); };
        n.tabHostHasTabs = [this] { return hasTabs; };
        n.resetTabsForInterfaceChange = [this] { calls << QStringLiteral("reset tabs"); };
        n.resetLaunchersForAuthenticationBoundary = [this] { calls << QStringLiteral("reset launchers"); };
        n.stopWindowDragMonitor = [this] { calls << QStringLiteral("stop drag monitor"); };
        n.applyTaskbarIcon = [this] { calls << QStringLiteral("dock icon"); };
        return deps;
    }

    // Small steps with the event loop running, so loopback traffic keeps up.
    void advance(std::chrono::milliseconds total)
    {
        const auto step = 100ms;
        for (auto done = 0ms; done < total; done += step) {
            // The last step is cut to what remains: 250 ms goes as 100, 100 and 50, so the clock
            // never runs past the requested total.
            clock.advance(std::min<std::chrono::milliseconds>(step, total - done));
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
    }

    // Re-runs the live query with the current document.
    void pushUser(const char *json)
    {
        // The document must be set before the mutation, because the query reads it when it runs
        // again. The wait is for the mutation only, so callers pump or settle before judging what
        // the document did.
        currentUser = parse(json);
        realtime::testing::await(clock, client->mutation(QStringLiteral("test:touch"), {}));
    }

    // A round trip through the stand-in after the queued work has run: every
    // update sent before it has been handled. Without a connection nothing
    // can arrive until virtual time moves, so the queued work is all.
    void settle()
    {
        zelm::test::drainQueued(&clock);
        if (client->webSocketState() != realtime::WebSocketState::Connected)
            return;
        realtime::testing::await(clock, client->action(QStringLiteral("test:ping"), {}));
        // Handling the reply can queue more work, so the queue is drained a second time.
        zelm::test::drainQueued(&clock);
    }

    // The clock is declared first because the client and the state hold on to it, and members are
    // destroyed in reverse order. The lists further down would be destroyed before the state,
    // which is one more reason for TearDown to reset it explicitly.
    VirtualScheduler clock;
    standin::StandInBackend backend;
    std::unique_ptr<realtime::RealtimeClient> client;
    std::unique_ptr<DesktopUIState> state;
    // Has no authFlags, so a test that keeps this default sees "inbox 0" when the state resolves.
    AnyCodable currentUser = parse(R"({"_id":"u1","name":"Ada"})");
    bool failQuery = false;
    bool signedIn = true;
    bool hasTabs = false;
    int queryRuns = 0;
    int clientReads = 0;
    QStringList calls;
    QStringList appLogs;
    std::vector<MonotonicTime> logTimes;
};

TEST(DesktopInterfaceAccessTest, NotificationVisibilityReadsOnlyABooleanFlag)
{
    struct Case {
        const char *json;
        bool expected;
    };
    // A missing or null step on the way to the flag counts as false, and so does a flag that is
    // not a boolean: "yes" gives false. Unrelated keys beside it change nothing.
    const Case cases[] = {
        {R"({})", false},
        {R"({"authFlags":null})", false},
        {R"({"authFlags":{}})", false},
        {R"({"authFlags":{"betaFeatures":null}})", false},
        {R"({"authFlags":{"betaFeatures":{}}})", false},
        {R"({"authFlags":{"betaFeatures":{"other":true}}})", false},
        {R"({"authFlags":{"betaFeatures":{"notification_visibility":false}}})", false},
        {R"({"authFlags":{"betaFeatures":{"notification_visibility":"yes"}}})", false},
        {R"({"authFlags":{"betaFeatures":{"notification_visibility":true,"x":3}}})", true},
    };
    for (const Case &c : cases) {
        const auto access = DesktopInterfaceAccess::decode(AnyCodable::fromJson(c.json));
        ASSERT_TRUE(access) << c.json;
        EXPECT_EQ(access->notificationVisibility(), c.expected) << c.json;
    }
    // A null document is no error and gives an empty result, while a document or an authFlags of
    // the wrong type throws.
    EXPECT_FALSE(DesktopInterfaceAccess::decode(AnyCodable()));
    EXPECT_THROW(DesktopInterfaceAccess::decode(AnyCodable::fromJson("[1]")), std::invalid_argument);
    EXPECT_THROW(DesktopInterfaceAccess::decode(AnyCodable::fromJson(R"({"authFlags":3})")), std::invalid_argument);
}

TEST(DesktopInterfaceSelectionTest, OnlyTheFirstDocumentOfTheCurrentGenerationResolves)
{
    DesktopInterfaceSelection s;
    // A copy, because reset() replaces the generation and the old value is needed afterwards to
    // play a late result.
    const QUuid g = s.generation;
    // A result from a foreign generation is refused and must not use up the one acceptance: the
    // matching call two lines on still returns true.
    EXPECT_FALSE(s.receive({}, QUuid::createUuid()));
    EXPECT_FALSE(s.profileIsLoaded);
    EXPECT_TRUE(s.receive({}, g));
    EXPECT_FALSE(s.receive({}, g));
    s.reset();
    EXPECT_NE(s.generation, g);
    EXPECT_FALSE(s.profileIsLoaded);
    EXPECT_FALSE(s.receive({}, g));
}

TEST_F(DesktopUIStateTest, FirstDocumentWithoutTabsResolvesWithoutResettingTabs)
{
    EXPECT_FALSE(state->isResolved());
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    EXPECT_TRUE(state->isResolved());
    EXPECT_EQ(state->revision(), 1);
    // With no tabs open there is no "reset tabs" or "reset launchers" entry. The inbox flag goes
    // out before the change is announced, and the window and taskbar steps follow it.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("inbox 0"), QStringLiteral("changed r1"),
                                  QStringLiteral("stop drag monitor"), QStringLiteral("dock icon")}));
    EXPECT_EQ(state->desktopUI(QStringLiteral("shell"), QStringLiteral("classic")), QStringLiteral("shell"));
}

TEST_F(DesktopUIStateTest, FirstDocumentWithTabsSwitchesTabsAndLaunchersBeforeTheRevision)
{
    // Set before start(), since the state asks about tabs while it handles the first document.
    hasTabs = true;
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    // Both resets come before "changed r1", so whoever reacts to the new revision finds the old
    // tabs and launchers already gone.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("inbox 0"), QStringLiteral("reset tabs"),
                                  QStringLiteral("reset launchers"), QStringLiteral("changed r1"),
                                  QStringLiteral("stop drag monitor"), QStringLiteral("dock icon")}));
}

TEST_F(DesktopUIStateTest, LaterDocumentsOnlyCarryTheInboxFlag)
{
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    calls.clear();
    pushUser(R"({"authFlags":{"betaFeatures":{"notification_visibility":true}}})");
    ASSERT_TRUE(pumpUntil(clock, [this] { return calls.contains(QStringLiteral("inbox 1")); }));
    pushUser(R"({"authFlags":{"betaFeatures":{"notification_visibility":false}}})");
    // Waiting for two entries is enough: an extra call from either document would take a place in
    // the list and fail the comparison below.
    ASSERT_TRUE(pumpUntil(clock, [this] { return calls.size() == 2; }));
    EXPECT_EQ(calls, (QStringList{QStringLiteral("inbox 1"), QStringLiteral("inbox 0")}));
    EXPECT_EQ(state->revision(), 1);
    EXPECT_TRUE(state->isMessaging());
}

TEST_F(DesktopUIStateTest, NullDocumentLeavesTheStateUnresolved)
{
    currentUser = AnyCodable();
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return queryRuns >= 1; }));
    // queryRuns shows only that the backend ran the query. Without this round trip the checks
    // below could pass simply because the null result had not arrived yet.
    settle();
    EXPECT_FALSE(state->isResolved());
    EXPECT_TRUE(calls.isEmpty());

    pushUser(R"({"authFlags":{"betaFeatures":{"notification_visibility":true}}})");
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    // The flag of the first real document is applied directly, with no "inbox 0" before it.
    EXPECT_EQ(calls.first(), QStringLiteral("inbox 1"));
}

TEST_F(DesktopUIStateTest, StartTwiceSubscribesOnceAndStopStartsAfresh)
{
    state->start();
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    EXPECT_EQ(clientReads, 1);
    // Copied before stop(), which gives the state a new generation.
    const QUuid first = state->access().generation;

    calls.clear();
    state->stop();
    EXPECT_FALSE(state->isMessaging());
    // Stopping a resolved state counts as a change too: 1 after resolving, 2 after stop(), and 3
    // once it resolves again below.
    EXPECT_EQ(state->revision(), 2);
    EXPECT_NE(state->access().generation, first);
    // stop() turns the inbox off and ends the drag monitor, but unlike resolving it does not touch
    // the taskbar icon.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("inbox 0"), QStringLiteral("changed r2"),
                                  QStringLiteral("stop drag monitor")}));

    // A result for the old subscription has no effect.
    calls.clear();
    pushUser(R"({"authFlags":{"betaFeatures":{"notification_visibility":true}}})");
    settle();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(state->isResolved());

    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    EXPECT_EQ(clientReads, 2);
    EXPECT_EQ(state->revision(), 3);
}

TEST_F(DesktopUIStateTest, ResultAfterSignOutEndsTheSubscriptionUntilStop)
{
    // A null document keeps the state subscribed but unresolved, so the next result would be the
    // one to resolve it if the user were still signed in.
    currentUser = AnyCodable();
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return queryRuns >= 1; }));
    settle();
    signedIn = false;
    pushUser(R"({"name":"late"})");
    // The sign-out is noticed when a result arrives: the state stops following and drops the
    // document without calling a neighbour.
    ASSERT_TRUE(pumpUntil(clock, [this] { return !state->isFollowing(); }));
    EXPECT_FALSE(state->isResolved());
    EXPECT_TRUE(calls.isEmpty());

    signedIn = true;
    state->start();
    settle();
    EXPECT_EQ(clientReads, 1) << "an ended subscription is not restarted before stop()";
    state->stop();
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return state->isMessaging(); }));
    EXPECT_EQ(clientReads, 2);
}

TEST_F(DesktopUIStateTest, FailuresAreLoggedOnceEachAndRetriedEveryTwoSeconds)
{
    failQuery = true;
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return appLogs.size() == 1; }));
    EXPECT_EQ(appLogs[0], QStringLiteral("Desktop interface access subscription failed"));
    EXPECT_EQ(clientReads, 1);

    // 1.9 s after the failure nothing may have been tried; the next 200 ms carry the clock past
    // the 2 s mark.
    advance(1900ms);
    EXPECT_EQ(clientReads, 1);
    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [this] { return appLogs.size() == 2; }));
    EXPECT_EQ(clientReads, 2) << "first retry after 2 s";

    // A long outage: every retry comes 2 s after the failure before it,
    // never later.
    for (int i = 0; i < 2000 && appLogs.size() < 12; ++i)
        advance(100ms);
    // The loop above gives up after 2000 steps of 100 ms, 200 s of virtual time. Ten more failures
    // need only about 20 s, so falling short here means the retries stopped.
    ASSERT_EQ(appLogs.size(), 12);
    // Twelve times give eleven gaps. Writing i + 1 < size() avoids subtracting from an unsigned
    // size, which would wrap around if the list were empty.
    for (std::size_t i = 0; i + 1 < logTimes.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(logTimes[i + 1] - logTimes[i]);
        // The 300 ms allow for the 100 ms clock steps and the round trip. A delay that doubled
        // would show a gap of 4000 at once and fail.
        EXPECT_NEAR(gap.count(), 2000, 300) << "retry " << i + 1;
    }
    EXPECT_EQ(clientReads, 12);

    // The backend is back: the next retry, 2 s on, resolves the state.
    failQuery = false;
    const auto recoveredAt = clock.now();
    for (int i = 0; i < 50 && !state->isMessaging(); ++i)
        advance(100ms);
    ASSERT_TRUE(state->isMessaging());
    // 2 s for the pending retry plus 500 ms for the answer; the loop above would wait up to 5 s,
    // so this is the stricter limit.
    EXPECT_LE(clock.now() - recoveredAt, std::chrono::duration_cast<Duration>(2500ms));
    EXPECT_EQ(appLogs.size(), 12);
}

TEST_F(DesktopUIStateTest, FailureAfterStopIsNotLogged)
{
    failQuery = true;
    state->start();
    state->stop();
    settle();
    // Long enough for two retry periods, so a retry that outlived stop() would have time to fail
    // and log.
    advance(5s);
    EXPECT_TRUE(appLogs.isEmpty());
}

} // namespace
} // namespace zelm::desktop::test

namespace zelm::desktop::test {
namespace {

// Works on the process-wide objects instead of the fixture, so no backend or virtual clock is
// involved.
TEST(DesktopUIStateSharedTest, SignOutReachesTheSharedState)
{
    DesktopUIState &shared = DesktopUIState::shared();
    // The cast makes both sides pointers to the same base type, so the comparison holds even where
    // that base lies at another address within the object.
    EXPECT_EQ(&auth::RecoveryNeighbours::shared().desktopUI(), static_cast<auth::DesktopUIStateControl *>(&shared));
    // Compared with an earlier reading and not with a fixed number, because the shared state may
    // have been used before in this process.
    const int before = shared.revision();
    auth::RecoveryNeighbours::shared().desktopUI().stop();
    EXPECT_EQ(shared.revision(), before + 1);
    EXPECT_FALSE(shared.isResolved());
}

} // namespace
} // namespace zelm::desktop::test

namespace zelm::desktop::test {
namespace {

TEST_F(DesktopUIStateTest, StateDestroyedRightAfterStopIgnoresLateResults)
{
    currentUser = AnyCodable();
    state->start();
    ASSERT_TRUE(pumpUntil(clock, [this] { return queryRuns >= 1; }));
    settle();
    state->stop(); // the subscription is let go on the next turn
    // Includes what stop() itself reported, so the final comparison looks only at what came later.
    const auto callsAfterStop = calls;
    state.reset();
    // A new result arrives before the scheduler's next turn.
    currentUser = parse(R"({"name":"late"})");
    // Launched without await, and the loop below only processes events, so the late result can
    // arrive while the scheduler's queued release of the subscription has not run yet.
    auto touch = realtime::testing::launch(client->mutation(QStringLiteral("test:touch"), {}));
    // Real time limits the wait, since the virtual clock stands still here.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!touch->done && elapsed.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Now the scheduler gets its turn and releases the subscription of a state that no longer
    // exists.
    settle();
    EXPECT_TRUE(touch->done);
    EXPECT_EQ(calls, callsAfterStop);
}

} // namespace
} // namespace zelm::desktop::test
