// The coordinator in virtual time, with recorded actions.
#include "RecoveryTestSupport.h"

#include "auth/recovery/ConnectionCoordinator.h"
#include "core/Coro.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <QObject>

#include <deque>
#include <vector>

using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;
using zelm::Duration;
using zelm::MonotonicTime;
using zelm::VirtualScheduler;

namespace {

using O = ReestablishOutcome;
using P = ConnectionPhase;

// One call of perform(), stamped when the run starts rather than when it ends. The time is
// monotonic, so a shifted wall clock cannot distort the intervals computed from it.
struct Performed {
    RecoveryKind kind;
    MonotonicTime at;
};

// Drives one coordinator whose side effects are scripted and recorded. handle() starts a run at
// once and perform() then waits on the virtual clock, so a test can feed further inputs while the
// run is in flight and finish it by advancing the clock by performTakes.
class ConnectionCoordinatorTest : public ::testing::Test {
protected:
    // The token is cancelled before runDue(), so that the woken runs have something to finish on.
    // This has to happen here and not in a destructor: a resumed run calls back into the
    // coordinator and the logs, which still exist during TearDown.
    void TearDown() override
    {
        // Ends runs still waiting, so no task outlives the test.
        release.cancel();
        clock.runDue();
    }

    // The callbacks capture only this, so building them while the fixture is still being
    // constructed touches no other member. Each call returns a fresh set, which lets a test
    // replace one callback and keep the rest.
    ConnectionCoordinator::Actions actions()
    {
        ConnectionCoordinator::Actions a;
        a.perform = [this](RecoveryKind kind) { return perform(std::move(kind)); };
        a.signOut = [this] { return signOut(); };
        a.onPhase = [this](ConnectionPhase phase, const QString &reason) { phases.emplace_back(phase, reason); };
        return a;
    }

    // Stands in for the real recovery. The part before the first wait runs inside the call, so a
    // test sees the new entry in performed as soon as handle() returns. The kind is taken by value
    // because the coroutine may outlive the caller's argument.
    QCoro::Task<ReestablishOutcome> perform(RecoveryKind kind)
    {
        performed.push_back({kind, clock.now()});
        // The outcome is fixed before the wait. Changing outcomes or defaultOutcome while a run is
        // in flight therefore affects the next run, not the current one.
        const O outcome = outcomes.empty() ? defaultOutcome : outcomes.front();
        if (!outcomes.empty())
            outcomes.pop_front();
        // With a zero duration there is no suspension, and the whole run completes inside the call
        // that started it.
        if (performTakes > Duration::zero())
            co_await zelm::sleep(clock, performTakes, release);
        co_return outcome;
    }

    QCoro::Task<void> signOut()
    {
        ++signOuts;
        // Makes the function a coroutine, which the Task return type needs; the count is already
        // raised when the task finishes.
        co_return;
    }

    // Start times as seconds since origin, in the order of the runs, so a whole retry schedule can
    // be compared with one list.
    std::vector<double> secondsOfPerforms(MonotonicTime origin) const
    {
        std::vector<double> out;
        for (const auto &p : performed)
            out.push_back(std::chrono::duration<double>(p.at - origin).count());
        return out;
    }

    // Needs at least one published phase, since back() on an empty log is undefined; tests call
    // start() first. Returns a copy, so later entries do not disturb it.
    std::pair<P, QString> lastPhase() const { return phases.back(); }

    VirtualScheduler clock;
    zelm::CancellationToken release = zelm::CancellationToken::create();
    PhaseLog phases;
    std::vector<Performed> performed;
    // Scripted results, taken from the front, one per run. Once the queue is empty, defaultOutcome
    // applies.
    std::deque<O> outcomes;
    O defaultOutcome = O::Recovered;
    // Read when a run starts, so two overlapping runs can have different lengths. The default
    // explains the many 2 s advances below: each one ends a run.
    Duration performTakes = 2s;
    int signOuts = 0;
    // Declared last because it uses the clock and its callbacks write to the members above: it is
    // built after them and destroyed before them.
    ConnectionCoordinator coordinator{CoordinatorConfig{}, clock, actions()};
};

// A fresh coordinator that is told nothing counts the socket as down, hence Connecting; an
// explicit argument overrides what was remembered.
TEST_F(ConnectionCoordinatorTest, StartPublishesTheSocketStateItKnows)
{
    coordinator.start();
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connecting, QStringLiteral("coordinator_start")));
    coordinator.start(true);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("coordinator_start")));
    EXPECT_TRUE(coordinator.state().socketConnected);
    coordinator.start();
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("coordinator_start")))
        << "without a present state the last one heard stands";
}

// The delay after a run is 45 s doubled once per attempt, capped at 600 s: 90, 180, 360, then 720
// cut to 600. Summed up, runs start at 0, 90, 270, 630, 1230 and 1830 s, and the seventh would
// come at 2430 s, past the 1900 s simulated here.
TEST_F(ConnectionCoordinatorTest, StallRunsRecheckAt90_180_360_600AndStayCapped)
{
    // Runs of no length keep the start times equal to the plain sums of the delays.
    performTakes = Duration::zero();
    coordinator.start(false);
    const MonotonicTime origin = clock.now();
    coordinator.handle(ConnectionInput::socketStalled());
    // The socket never comes back: each run ends with the socket still down.
    clock.advance(1900s);

    EXPECT_EQ(secondsOfPerforms(origin), (std::vector<double>{0, 90, 270, 630, 1230, 1830}));
    PhaseLog reestablishing;
    // The log also holds the phase published by start(), so the attempts are filtered out before
    // they are numbered.
    for (const auto &p : phases) {
        if (p.first == P::Reestablishing)
            reestablishing.push_back(p);
    }
    ASSERT_EQ(reestablishing.size(), 6u);
    for (std::size_t i = 0; i < reestablishing.size(); ++i)
        EXPECT_EQ(reestablishing[i].second, QStringLiteral("socket_stalled_attempt_%1").arg(i + 1));
    EXPECT_EQ(coordinator.state().attempts, 6);
    EXPECT_TRUE(coordinator.isRecoveryActive());
    EXPECT_EQ(signOuts, 0);
}

// An offline stall leaves the attempt count at 0, so the delay stays at 45 s instead of doubling.
TEST_F(ConnectionCoordinatorTest, StallWhileOfflineReschedulesWithoutRunningOrCounting)
{
    performTakes = Duration::zero();
    coordinator.start(false);
    coordinator.handle(ConnectionInput::networkLost());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Offline, QStringLiteral("network_lost")));
    const MonotonicTime origin = clock.now();
    coordinator.handle(ConnectionInput::socketStalled());
    EXPECT_TRUE(coordinator.isRecoveryActive());
    clock.advance(200s); // rechecks at 45, 90, 135, 180: all still offline
    EXPECT_TRUE(performed.empty());
    EXPECT_EQ(coordinator.state().attempts, 0);

    // Back online: no phase of its own; the next recheck (225 s) runs attempt 1.
    coordinator.handle(ConnectionInput::networkRestored());
    EXPECT_EQ(lastPhase().first, P::Offline);
    // 200 s have passed, so this reaches 225 s, the fifth multiple of 45.
    clock.advance(25s);
    EXPECT_EQ(secondsOfPerforms(origin), std::vector<double>{225});
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("socket_stalled_attempt_1")));
}

TEST_F(ConnectionCoordinatorTest, SocketStatesDuringAndOutsideARun)
{
    std::vector<bool> activity;
    // Without a receiver object the lambda is called directly inside the emit, so the vector has
    // each change by the time handle() or advance() returns.
    QObject::connect(&coordinator, &ConnectionCoordinator::recoveryActiveChanged,
                     [&activity](bool active) { activity.push_back(active); });
    coordinator.start(false);
    coordinator.handle(ConnectionInput::socketStalled());
    EXPECT_TRUE(coordinator.isRecoveryActive());

    // Connecting during the run keeps the phase at reestablishing.
    coordinator.handle(ConnectionInput::socketConnecting());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("socket_stalled_attempt_1")));

    // Connected during the run shows at once, and the run then confirms it.
    coordinator.handle(ConnectionInput::socketConnected());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("socket_connected")));
    EXPECT_TRUE(coordinator.isRecoveryActive()) << "the run is still in flight";
    // The stall run ends with the socket up, which counts as recovered: the attempt counter goes
    // back to 0 and no recheck is stored.
    clock.advance(2s);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("stall_recovered")));
    EXPECT_FALSE(coordinator.isRecoveryActive());
    EXPECT_EQ(coordinator.state().attempts, 0);
    EXPECT_EQ(activity, (std::vector<bool>{true, false})) << "announced as it starts and as the run ends";

    // Outside a run, connecting is published.
    coordinator.handle(ConnectionInput::socketConnecting());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connecting, QStringLiteral("socket_connecting")));
}

TEST_F(ConnectionCoordinatorTest, ConnectingDuringARunLeavesReestablishingUntilTheNextChange)
{
    defaultOutcome = O::TransientFailure;
    coordinator.start(true);
    // 300 s in the background is above the 240 s threshold, so this starts a run.
    coordinator.handle(ConnectionInput::foreground(300));
    coordinator.handle(ConnectionInput::socketConnecting());
    clock.advance(2s);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("foreground_after_300s")));
    // A transient foreground failure with no stall attempts retries at the base delay.
    clock.advance(44s);
    EXPECT_EQ(performed.size(), 1u);
    clock.advance(1s);
    ASSERT_EQ(performed.size(), 2u);
    EXPECT_EQ(performed[1].kind, RecoveryKind::socketStall()) << "every retry comes back as a stall";
}

// A working network does not prove a working socket, so Offline stays visible until the socket
// itself reports.
TEST_F(ConnectionCoordinatorTest, NetworkRestoredPublishesNothingUntilASocketInput)
{
    coordinator.start(true);
    coordinator.handle(ConnectionInput::networkLost());
    coordinator.handle(ConnectionInput::networkRestored());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Offline, QStringLiteral("network_lost")));
    coordinator.handle(ConnectionInput::socketConnected());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("socket_connected")));
}

// Covers the two native kinds that escalate to a sign-out. The network state when the run ends
// decides between signing out and retrying.
TEST_F(ConnectionCoordinatorTest, RejectedEscalatingRunSignsOutOnlyWhileOnline)
{
    for (const auto &kind : {ConnectionInput::credentialRejected(), ConnectionInput::foreground(900)}) {
        SCOPED_TRACE(static_cast<int>(kind.kind));
        signOuts = 0;
        coordinator.start(true);
        outcomes = {O::Rejected};
        coordinator.handle(kind);
        clock.advance(2s);
        EXPECT_EQ(lastPhase(), std::make_pair(P::Connecting, QStringLiteral("revoked")));
        EXPECT_EQ(signOuts, 1);
        // Stopping and starting again also clears the foreground window. Without that, the second
        // foreground input, 2 s after the first, would be dropped as a duplicate.
        coordinator.stop();

        // Offline the same refusal is retried.
        coordinator.start(true);
        coordinator.handle(ConnectionInput::networkLost());
        outcomes = {O::Rejected};
        coordinator.handle(kind);
        clock.advance(2s);
        EXPECT_EQ(signOuts, 1);
        EXPECT_EQ(lastPhase().first, P::Reestablishing);
        EXPECT_TRUE(coordinator.isRecoveryActive());
        // Clears the retry stored by the offline refusal, so the next kind begins with nothing
        // pending.
        coordinator.handle(ConnectionInput::socketConnected());
    }
}

TEST_F(ConnectionCoordinatorTest, RejectedStallRunSignsOutWhileOnlineInsteadOfRetrying)
{
    coordinator.start(false);
    outcomes = {O::Rejected};
    coordinator.handle(ConnectionInput::socketStalled());
    clock.advance(2s);
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connecting, QStringLiteral("revoked")));
    EXPECT_FALSE(coordinator.isRecoveryActive()) << "no recheck is left to re-login behind the sign-out";
    // Far longer than the 600 s cap, so a recheck left behind would show up as a second run.
    clock.advance(1h);
    EXPECT_EQ(performed.size(), 1u);

    // Offline a refusal is no verdict: the loop goes on.
    coordinator.stop();
    coordinator.start(false);
    coordinator.handle(ConnectionInput::networkLost());
    coordinator.handle(ConnectionInput::networkRestored());
    outcomes = {O::Rejected};
    // The network must be up at this point, because an offline stall would only reschedule. It is
    // lost again while the run is in flight, which shows that the state at the end of the run is
    // the one that counts.
    coordinator.handle(ConnectionInput::socketStalled());
    coordinator.handle(ConnectionInput::networkLost());
    clock.advance(2s);
    EXPECT_EQ(signOuts, 1);
    EXPECT_TRUE(coordinator.isRecoveryActive());
}

// A refusal that arrives during a run is remembered, not dropped, and repeats collapse into one
// follow-up run.
TEST_F(ConnectionCoordinatorTest, CredentialRefusalDuringARunIsHandledAfterIt)
{
    coordinator.start(false);
    coordinator.handle(ConnectionInput::socketStalled());
    coordinator.handle(ConnectionInput::credentialRejected());
    coordinator.handle(ConnectionInput::credentialRejected()); // one refusal is enough
    ASSERT_EQ(performed.size(), 1u);

    // Goes to the refusal's run: the stall run already took its outcome when it started.
    outcomes = {O::Recovered};
    clock.advance(2s); // the stall run ends; the refusal's run starts at once
    ASSERT_EQ(performed.size(), 2u);
    EXPECT_EQ(performed[1].kind, RecoveryKind::credential());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("credential_rejected")));
    clock.advance(2s);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Connected, QStringLiteral("reestablished")));
    EXPECT_FALSE(coordinator.isRecoveryActive()) << "the stall's recheck was cleared by the recovery";
    clock.advance(1h);
    EXPECT_EQ(performed.size(), 2u);
}

TEST_F(ConnectionCoordinatorTest, RememberedRefusalIsDroppedBySignOutAndByStop)
{
    // The run in flight signs out: the refusal is part of the same verdict.
    coordinator.start(true);
    outcomes = {O::Rejected};
    coordinator.handle(ConnectionInput::foreground(300));
    coordinator.handle(ConnectionInput::credentialRejected());
    clock.advance(2s);
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(performed.size(), 1u);

    // The session ended while the run was in flight.
    coordinator.stop();
    coordinator.start(true);
    // A web-session run also occupies the coordinator, so the refusal after it is remembered;
    // stop() must then forget it, or a third run would start when this one ends.
    coordinator.handle(ConnectionInput::webSessionLost(QStringLiteral("/")));
    coordinator.handle(ConnectionInput::credentialRejected());
    coordinator.stop();
    clock.advance(2s);
    EXPECT_EQ(performed.size(), 2u);
}

// stop() cannot end a run that is already waiting. Its late outcome must be ignored: no phase, no
// retry, and no change to the guard of a newer run.
TEST_F(ConnectionCoordinatorTest, ARunOutlivingStopLeavesTheNextSessionAlone)
{
    defaultOutcome = O::TransientFailure;
    coordinator.start(false);
    coordinator.handle(ConnectionInput::socketStalled());
    coordinator.stop(); // sign-out while the run is in flight
    EXPECT_FALSE(coordinator.isRecoveryActive());
    const auto phasesAtStop = phases.size();
    clock.advance(2s);
    EXPECT_FALSE(coordinator.isRecoveryActive()) << "no retry loop after the session ended";
    EXPECT_EQ(phases.size(), phasesAtStop);
    clock.advance(1h);
    EXPECT_EQ(performed.size(), 1u);

    // A new session's run is not cut short by an older run's outcome.
    coordinator.start(false);
    // The older run lasts 10 s and the newer one 20 s, both started at the same moment. At 10 s
    // the older outcome arrives while the newer run still needs another 10 s.
    performTakes = 10s;
    coordinator.handle(ConnectionInput::credentialRejected());
    coordinator.stop();
    coordinator.start(false);
    performTakes = 20s;
    coordinator.handle(ConnectionInput::credentialRejected());
    ASSERT_EQ(performed.size(), 3u);
    clock.advance(10s); // the first of the two ends
    EXPECT_TRUE(coordinator.state().inFlight);
    coordinator.handle(ConnectionInput::credentialRejected());
    EXPECT_EQ(performed.size(), 3u) << "the guard of the running run holds";
}

// The window is 30 s, measured from the start of the last native run of whichever kind. Here a
// credential run opens it, and both foreground and wake inputs are held back by it.
TEST_F(ConnectionCoordinatorTest, ForegroundDedupeCountsMonotonicSecondsFromEveryNativeRun)
{
    coordinator.start(true);
    coordinator.handle(ConnectionInput::credentialRejected());
    clock.advance(2s);
    ASSERT_EQ(performed.size(), 1u);

    clock.advance(27s); // 29 s after the start
    coordinator.handle(ConnectionInput::foreground(300));
    coordinator.handle(ConnectionInput::systemWake());
    EXPECT_EQ(performed.size(), 1u);
    // The wall clock set back an hour changes nothing.
    clock.setWallShift(-1h);
    clock.advance(1s); // 30 s
    coordinator.handle(ConnectionInput::systemWake());
    ASSERT_EQ(performed.size(), 2u);
    EXPECT_EQ(performed[1].kind, RecoveryKind::foreground());
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("system_wake")));
    clock.advance(2s);

    // Web-session runs do not count; start() and stop() clear the window.
    clock.advance(40s);
    coordinator.handle(ConnectionInput::webSessionLost(QStringLiteral("/")));
    clock.advance(2s);
    coordinator.handle(ConnectionInput::foreground(300));
    EXPECT_EQ(performed.size(), 4u);
    clock.advance(2s);
    coordinator.stop();
    coordinator.handle(ConnectionInput::foreground(300));
    EXPECT_EQ(performed.size(), 5u);
}

TEST_F(ConnectionCoordinatorTest, WebSessionRunsTouchNothingButTheirLog)
{
    // Has to exist before the runs, as it collects the lines they write.
    LogLines log;
    coordinator.start(true);
    const auto before = coordinator.state();
    const auto phasesBefore = phases.size();
    // Even a refusal leads to no sign-out and no retry here, since it concerns the web session and
    // not the native one. The transient and the rejected run share one log line, hence the count
    // of 2.
    for (const O outcome : {O::TransientFailure, O::Rejected, O::Recovered}) {
        outcomes = {outcome};
        coordinator.handle(ConnectionInput::webSessionLost(QStringLiteral("/tasks")));
        EXPECT_TRUE(coordinator.isRecoveryActive());
        clock.advance(2s);
        EXPECT_EQ(coordinator.state(), before);
        EXPECT_FALSE(coordinator.isRecoveryActive());
    }
    EXPECT_EQ(phases.size(), phasesBefore);
    EXPECT_EQ(signOuts, 0);
    clock.advance(1h);
    EXPECT_EQ(performed.size(), 3u);
    EXPECT_EQ(performed[0].kind, RecoveryKind::webSession(QStringLiteral("/tasks")));
    EXPECT_EQ(log.count("web reestablish failed — not signing out (native unaffected)"), 2);
    EXPECT_EQ(log.count("web session reestablished"), 1);
}

// Activity covers a stored retry as well as a run in flight. The recheck at 45 s stores its
// successor for 90 s, and no false is announced in between.
TEST_F(ConnectionCoordinatorTest, RecoveryIsActiveWhileARetryIsStoredEvenAfterItFired)
{
    std::vector<bool> activity;
    QObject::connect(&coordinator, &ConnectionCoordinator::recoveryActiveChanged,
                     [&activity](bool active) { activity.push_back(active); });
    coordinator.start(false);
    coordinator.handle(ConnectionInput::networkLost());
    coordinator.handle(ConnectionInput::socketStalled());
    EXPECT_TRUE(coordinator.isRecoveryActive());
    clock.advance(46s); // fired, and rescheduled while offline
    EXPECT_TRUE(coordinator.isRecoveryActive());
    coordinator.handle(ConnectionInput::socketConnected());
    EXPECT_FALSE(coordinator.isRecoveryActive());
    EXPECT_TRUE(coordinator.state().networkUp) << "a live socket proves the network";

    coordinator.handle(ConnectionInput::networkLost());
    coordinator.handle(ConnectionInput::socketStalled());
    coordinator.start();
    EXPECT_FALSE(coordinator.isRecoveryActive());
    clock.advance(1h);
    EXPECT_TRUE(performed.empty());
    // Each change announced once, the stored retry's end by connect and by start.
    EXPECT_EQ(activity, (std::vector<bool>{true, false, true, false}));
}

TEST_F(ConnectionCoordinatorTest, APerformThatThrowsCountsAsTransient)
{
    ConnectionCoordinator::Actions a = actions();
    // The body has no co_await or co_return, so it is a plain function: the exception leaves the
    // call itself and not the awaited task. The run thus ends inside handle().
    a.perform = [](RecoveryKind) -> QCoro::Task<ReestablishOutcome> { throw std::runtime_error("bug"); };
    // Shares the fixture's clock and phase log. The fixture's own coordinator is never started in
    // this test, so lastPhase() shows this one's phases.
    ConnectionCoordinator throwing(CoordinatorConfig{}, clock, std::move(a));
    throwing.start(true);
    throwing.handle(ConnectionInput::credentialRejected());
    EXPECT_FALSE(throwing.state().inFlight);
    EXPECT_EQ(lastPhase(), std::make_pair(P::Reestablishing, QStringLiteral("credential_rejected")));
    EXPECT_TRUE(throwing.isRecoveryActive()) << "retried after the back-off";
}

} // namespace
