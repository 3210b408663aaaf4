/*
 * Checks what a listening period leaves behind when it starts, stops or loses its subscription.
 * The lifecycle tests follow the order of a stop: the next sequence number is saved, the device is
 * deregistered, and then the old client is retired. The recovery tests make the live query fail,
 * drop sockets, or send system events, and count log lines and beats to see what restarted. Time
 * moves only where a test moves the virtual clock, while `settle` gives unwanted calls a chance to
 * show up before their absence is checked.
 */
#include "DeviceToolFixture.h"

using namespace zelm;
using namespace zelm::devicetools;
using namespace zelm::devicetools::testing;
using namespace std::chrono_literals;

namespace {

class LifecycleTest : public DeviceToolFixture {};
class RecoveryTest : public DeviceToolFixture {};

// Gives -1 for a missing or non-numeric field, which no sequence number in these tests equals.
double number(const AnyCodable &value, const char *key)
{
    const AnyCodable *v = value.find(key);
    return v && v->number() ? *v->number() : -1;
}


TEST_F(LifecycleTest, StartTwiceMakesOneListeningPeriodAndStopWithoutStartDoesNothing)
{
    makeService();
    // A stop without a start must not count as a period or write a log line, as the next two
    // checks show.
    service->stop();
    EXPECT_EQ(service->lifecycleGeneration(), 0);
    EXPECT_TRUE(appLogs.empty());

    service->start();
    service->start();
    // The second start finds the period open and changes nothing, so there is one generation, one
    // session and one network watch.
    EXPECT_EQ(service->lifecycleGeneration(), 1);
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_EQ(network.starts, 1);
    EXPECT_EQ(countLogs(QStringLiteral("Started listening for native tool requests")), 1);
    ASSERT_TRUE(waitFor([&] { return service->hasConfirmedRegistration(); }));
    EXPECT_EQ(standIn.heartbeats.size(), 1u);
}

TEST_F(LifecycleTest, StopSavesTheNextSequenceBeforeDeregisteringAndRetiresTheClient)
{
    makeService();
    startAndRegister();
    ASSERT_EQ(storedSequence(), 1);
    std::optional<std::int64_t> storedWhenDeregistered;
    // Answers the deregistration in place of the usual handler to read the stored number at that
    // very moment. It still records the call, because the checks below use that list.
    backend.addMutation(QStringLiteral("nativeTools/devices:deregister"), [&](const standin::Call &call) {
        storedWhenDeregistered = storedSequence();
        standIn.deregistrations.push_back(call.args);
        return AnyCodable();
    });
    auto *session = currentSession();
    service->stop();
    // Checked before waiting for anything: beat 1 was sent, so 2 is reserved and on record as soon
    // as `stop` returns.
    EXPECT_EQ(storedSequence(), 2);
    ASSERT_TRUE(waitFor([&] { return standIn.presenceDeregistrations().size() == 1; }));
    ASSERT_EQ(standIn.deregistrations.size(), 1u);
    // The number was already stored when the call arrived, so an app that ends during the
    // deregistration cannot reuse it.
    EXPECT_EQ(storedWhenDeregistered, 2);
    EXPECT_EQ(standIn.deregistrations[0].toJson(),
              R"({"deviceId":"device-1","retirement":{"beatSequence":2,"platform":"macos","signedOut":true}})");
    const QByteArray presence = standIn.presenceDeregistrations()[0].body;
    // The presence host gets the same retirement as the backend, so both see one number for the
    // sign-out.
    EXPECT_EQ(AnyCodable::fromJson(presence.toStdString()).find("retirement")->toJson(),
              R"({"beatSequence":2,"platform":"macos","signedOut":true})");
    ASSERT_TRUE(waitFor([&] { return session->provider.logouts == 1; }));
    EXPECT_TRUE(session->provider.signedOut());

    EXPECT_FALSE(service->isListening());
    EXPECT_TRUE(service->pendingRequests().empty());
    EXPECT_TRUE(service->processingRequests().empty());
    EXPECT_TRUE(service->isNetworkAvailable());
    EXPECT_EQ(countLogs(QStringLiteral("Stopped listening")), 1);

    // A later start (and a relaunch) continues the sequence.
    service.reset();
    makeService();
    startAndRegister();
    // The new service reads the stored 2 and sends 3; starting at 1 again would fall behind the
    // retirement.
    EXPECT_EQ(number(standIn.heartbeats.back(), "beatSequence"), 3.0);
}

TEST_F(LifecycleTest, AStartRightAfterAStopSkipsTheOldDeregistrationButRetiresTheOldClient)
{
    makeService();
    startAndRegister();
    auto *first = currentSession();
    service->stop();
    service->start();
    // Starts and stops each move the generation on: 1, 2, then 3. The old period can tell from
    // this that it has been replaced.
    EXPECT_EQ(service->lifecycleGeneration(), 3);
    ASSERT_TRUE(waitFor([&] { return first->provider.logouts == 1; }));
    // Lets a wrongly sent deregistration arrive. It would take the device offline just after the
    // new period had brought it back.
    settle();
    EXPECT_TRUE(standIn.deregistrations.empty());
    EXPECT_TRUE(standIn.presenceDeregistrations().empty());
    EXPECT_TRUE(service->isListening());
}

// The app quitting right after a sign-out: the stopped session is still
// deregistering when the service goes. The session goes with the service,
// so its retirement never signs a client out over services already closed.
TEST_F(LifecycleTest, AServiceThatGoesWhileAStoppedSessionDeregistersTakesTheSessionWithIt)
{
    // Keeps the presence host's answer open, so the stopped session stays in the middle of its
    // deregistration until the test releases it.
    auto held = std::make_shared<standin::HeldReply>();
    backend.addRoute("POST", "/client/native-devices/deregister", [held](const standin::HttpRequest &) {
        return standin::StandInHttpReply::holdUntilReleased(held);
    });
    makeService();
    startAndRegister();
    // A weak pointer observes the session without keeping it alive.
    const std::weak_ptr<TestDeviceToolSession> session = sessions.back();
    service->stop();
    // The request has reached the host, so the retirement is under way and waiting for its answer.
    ASSERT_TRUE(waitFor([&] { return held->isHolding(); }));
    // As in the app, only the service holds the session from here on.
    sessions.clear();
    ASSERT_FALSE(session.expired());

    service.reset();
    // Gone while its deregistration is still unanswered (tasks of the
    // service that held it end on their next turn).
    EXPECT_TRUE(waitFor([&] { return session.expired(); })) << "the retiring session outlived its service";
    // The answer comes after the service has gone: nothing resumes into it.
    held->release(standin::StandInHttpReply::json(200, "{}"));
    // Together with `runDue` this runs whatever is still queued, so a task that would resume into
    // the destroyed service does so inside this test.
    settle();
    clock.runDue();
}

TEST_F(LifecycleTest, AStopDuringASignInDeregistersOnlyAfterThatSignIn)
{
    OneShot<bool> release;
    // The copy shares its signal with the local `release`, which lets the test end the sign-in
    // later.
    prepareSession = [&](TestDeviceToolSession &session) { session.provider.hold = release; };
    makeService();
    service->start();
    auto *session = currentSession();
    // The provider counts before it waits, so a count of 1 means that the sign-in has begun and
    // has not finished.
    ASSERT_TRUE(waitFor([&] { return session->provider.logins == 1; }));
    service->stop();
    settle();
    // While the sign-in is held, neither the deregistration nor the logout may start, as both need
    // the client that it is using.
    EXPECT_TRUE(standIn.deregistrations.empty());
    EXPECT_EQ(session->provider.logouts, 0);
    release.set(true);
    ASSERT_TRUE(waitFor([&] { return standIn.deregistrations.size() == 1 && session->provider.logouts == 1; }));
    // The beat never ran: the retirement number is the first one.
    EXPECT_EQ(number(*standIn.deregistrations[0].find("retirement"), "beatSequence"), 1.0);
}

TEST_F(RecoveryTest, TenFailuresInARowGiveUpDeregisterAndStopTheHeartbeat)
{
    makeService();
    startAndRegister();
    const QString errorPrefix = QStringLiteral("Subscription error (");
    standIn.failQuery = true;
    // Makes the live query run again, now with the failure switched on; without it the last good
    // value would stand.
    backend.invalidate();
    for (std::size_t i = 1; i <= 10; ++i) {
        ASSERT_TRUE(waitFor([&] { return logsStartingWith(errorPrefix).size() >= i; })) << i << dumpLogs();
        // A retry comes within 5 seconds. After the tenth failure the clock stays put, since no
        // eleventh attempt is expected.
        if (i < 10)
            advance(5s);
    }
    ASSERT_TRUE(waitFor([&] { return countLogs(QStringLiteral("Subscription retries exhausted, stopping")) == 1; }));
    const auto errors = logsStartingWith(errorPrefix);
    ASSERT_EQ(errors.size(), 10u);
    EXPECT_TRUE(errors.front().startsWith(QStringLiteral("Subscription error (1/10): ")));
    EXPECT_TRUE(errors.back().startsWith(QStringLiteral("Subscription error (10/10): ")));
    EXPECT_FALSE(service->hasHeartbeatLoop());
    // Giving up ends the heartbeat but not the listening period, which is what lets a later resume
    // bring both back.
    EXPECT_TRUE(service->isListening());
    ASSERT_TRUE(waitFor([&] { return standIn.presenceDeregistrations().size() == 1; }));
    ASSERT_EQ(standIn.deregistrations.size(), 1u);
    // The nine retries take 45 seconds, less than a beat interval, so only beat 1 was sent and 2
    // is next. The account stays signed in, unlike after a stop.
    EXPECT_EQ(standIn.deregistrations[0].find("retirement")->toJson(),
              R"({"beatSequence":2,"platform":"macos","signedOut":false})");
    // No further retry, and no beats.
    const auto beats = standIn.heartbeats.size();
    // Longer than the 60-second beat and many times the retry delay, so a surviving loop of either
    // kind would show.
    advance(70s, 1s);
    EXPECT_EQ(logsStartingWith(errorPrefix).size(), 10u);
    EXPECT_EQ(standIn.heartbeats.size(), beats);

    // A resume recovers both.
    standIn.failQuery = false;
    // Becoming active is one of the events that resume a listening service; here it has to rebuild
    // the subscription and the heartbeat loop.
    Q_EMIT systemEvents.didBecomeActive();
    backend.invalidate();
    ASSERT_TRUE(waitFor([&] { return service->hasSubscription() && service->hasHeartbeatLoop(); }));
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() > beats; }));
}

TEST_F(RecoveryTest, AValueBetweenFailuresResetsTheCount)
{
    makeService();
    startAndRegister();
    const QString errorPrefix = QStringLiteral("Subscription error (");
    auto failTimes = [&](std::size_t n) {
        standIn.failQuery = true;
        // Earlier failures stay in the log, so each run counts from where the last one ended.
        const std::size_t base = logsStartingWith(errorPrefix).size();
        backend.invalidate();
        for (std::size_t i = 1; i <= n; ++i) {
            ASSERT_TRUE(waitFor([&] { return logsStartingWith(errorPrefix).size() >= base + i; })) << dumpLogs();
            if (i < n)
                advance(5s);
        }
    };
    // Nine is one short of the limit, so a tenth failure without a value between would give up.
    failTimes(9);
    standIn.failQuery = false;
    // Lets the waiting retry run while the query works again, which delivers the value that clears
    // the count.
    advance(5s);
    backend.invalidate();
    ASSERT_TRUE(waitFor([&] { return service->consecutiveSubscriptionFailures() == 0; }));
    failTimes(9);
    settle();
    EXPECT_EQ(countLogs(QStringLiteral("Subscription retries exhausted, stopping")), 0);
    // Seen once in each run. Had the count not been cleared, the second run would have begun with
    // 10/10.
    EXPECT_EQ(logsStartingWith(QStringLiteral("Subscription error (9/10)")).size(), 2u);
}

TEST_F(RecoveryTest, AReconnectionRestartsTheSubscriptionAndTheHeartbeatOnce)
{
    makeService();
    startAndRegister();
    ASSERT_TRUE(waitFor([&] { return currentSession()->webSocketState() == realtime::WebSocketState::Connected; }));
    settle();
    // The first connection of a session is not a reconnection and must not restart the
    // subscription.
    EXPECT_EQ(countLogs(QStringLiteral("WebSocket reconnected \u2014 restarting subscription")), 0);
    const auto logins = currentSession()->provider.logins;
    backend.closeAllConnections();
    // Reconnecting waits on the virtual clock, so time moves in small steps, up to 40 * 500 ms =
    // 20 seconds, and stops at the first restart.
    for (int i = 0; i < 40 && countLogs(QStringLiteral("WebSocket reconnected \u2014 restarting subscription")) == 0; ++i)
        advance(500ms, 100ms);
    EXPECT_EQ(countLogs(QStringLiteral("WebSocket reconnected \u2014 restarting subscription")), 1);
    // The heartbeat signs in again before its next beat.
    ASSERT_TRUE(waitFor([&] { return currentSession()->provider.logins > logins; }));
}

TEST_F(RecoveryTest, ResumesShareAFiveSecondDebounce)
{
    makeService();
    startAndRegister();
    const QString restart = QStringLiteral("Restarting subscription");
    Q_EMIT systemEvents.didWake();
    settle();
    EXPECT_EQ(countLogs(QStringLiteral("System woke \u2014 resuming")), 1);
    EXPECT_EQ(countLogs(restart), 1);
    // 4900 ms after the wake is still inside the window, although this is a different event: all
    // kinds of resume share it.
    clock.advance(4900ms);
    Q_EMIT systemEvents.didBecomeActive();
    settle();
    EXPECT_EQ(countLogs(restart), 1);
    ASSERT_EQ(countLogs(QStringLiteral("Resume debounced")), 1);
    EXPECT_EQ(appLogs.back().metadata.value(QStringLiteral("reason")), QStringLiteral("foreground"));
    // Now exactly 5000 ms after the first restart, which is enough. The refused resume did not
    // extend the window, or this one would be refused too.
    clock.advance(100ms);
    Q_EMIT systemEvents.didBecomeActive();
    settle();
    EXPECT_EQ(countLogs(restart), 2);

    // Network: lost, then back within the debounce, then back after it.
    network.report(false);
    settle();
    EXPECT_EQ(countLogs(QStringLiteral("Network lost")), 1);
    EXPECT_FALSE(service->isNetworkAvailable());
    // The return is logged and recorded, but its restart falls inside the window opened a moment
    // ago and is skipped.
    network.report(true);
    settle();
    EXPECT_EQ(countLogs(QStringLiteral("Network restored \u2014 restarting subscription")), 1);
    EXPECT_EQ(countLogs(QStringLiteral("Resume debounced")), 2);
    // Moves past the window, so this time the loss and return of the network lead to the third
    // restart.
    clock.advance(5s);
    network.report(false);
    network.report(true);
    settle();
    EXPECT_EQ(countLogs(restart), 3);
    EXPECT_EQ(appLogs.back().metadata.value(QStringLiteral("reason")), QStringLiteral("network-restored"));

    // A new listening period restarts on its first resume.
    service->stop();
    service->start();
    // The clock has not moved since the third restart, so only the new period can explain that
    // this resume is let through.
    Q_EMIT systemEvents.didWake();
    settle();
    EXPECT_EQ(countLogs(restart), 4);
}

TEST_F(RecoveryTest, APermissionChangeStartsOneCapabilityBurstOnlyWhileListening)
{
    makeService();
    startAndRegister();
    const auto beats = standIn.heartbeats.size();
    permissions.contacts = PermissionStatus::denied;
    // Posted twice without a pause: the second must join the running burst instead of starting
    // another.
    notifications.post(QStringLiteral("nativeToolPermissionsChanged"));
    notifications.post(QStringLiteral("nativeToolPermissionsChanged"));
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() > beats; }));
    // The second change came during the first beat: one more beat a second later.
    advance(1500ms, 100ms);
    ASSERT_TRUE(waitFor([&] { return !service->hasCapabilityRefresh(); }));
    settle();
    // At most two beats for two changes, the first and its follow-up.
    EXPECT_LE(standIn.heartbeats.size(), beats + 2);
    // The last beat must show the change: contacts was denied, so it is gone from the list while
    // the rest stays.
    EXPECT_EQ(standIn.heartbeats.back().find("capabilities")->toJson(),
              R"(["native_permission_capabilities_v1","imessage"])");

    service->stop();
    // Counted after the stop, so any further beat could only come from the notification below.
    const auto after = standIn.heartbeats.size();
    notifications.post(QStringLiteral("nativeToolPermissionsChanged"));
    settle();
    EXPECT_FALSE(service->hasCapabilityRefresh());
    EXPECT_EQ(standIn.heartbeats.size(), after);
}

} // namespace
