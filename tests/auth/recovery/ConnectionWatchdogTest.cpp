// The watchdog over a socket the test drives, feeding a real coordinator
// whose recoveries complete at once.
#include "RecoveryTestSupport.h"

#include "auth/recovery/ConnectionCoordinator.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;
using zelm::MonotonicTime;
using zelm::VirtualScheduler;
using zelm::realtime::WebSocketState;

namespace {

// Drives the watchdog with a hand-set socket state and a virtual clock, and reads the outcome as
// published phases and recorded stall times. Socket changes reach the watchdog, which passes them
// to the coordinator for publishing and, after 45 s of connecting while synced, reports a stall.
// The coordinator then calls the fixture's perform, which notes the clock and succeeds at once.
// The fixture only builds the watchdog; each test starts it itself, because what start reads from
// the socket is also under test.
class ConnectionWatchdogTest : public ::testing::Test {
protected:
    ConnectionCoordinator::Actions actions()
    {
        ConnectionCoordinator::Actions a;
        a.perform = [this](RecoveryKind kind) { return perform(std::move(kind)); };
        a.signOut = [] { return nothing(); };
        a.onPhase = [this](ConnectionPhase phase, const QString &reason) { phases.emplace_back(phase, reason); };
        return a;
    }
    static QCoro::Task<void> nothing() { co_return; }

    QCoro::Task<ReestablishOutcome> perform(RecoveryKind kind)
    {
        // Only stalls leave a trace; a recovery of another kind would succeed without being
        // recorded.
        if (kind.kind == RecoveryKind::Kind::SocketStall)
            stalls.push_back(clock.now());
        co_return ReestablishOutcome::Recovered;
    }

    ConnectionWatchdog::Dependencies dependencies()
    {
        ConnectionWatchdog::Dependencies deps;
        deps.scheduler = &clock;
        deps.socket = &socket;
        deps.coordinator = &coordinator;
        deps.isSynced = [this] { return synced; };
        return deps;
    }

    // Turns the recorded instants into seconds since origin, so a test can state them as plain
    // numbers: a stall 45 s after origin reads as 45.
    std::vector<double> stallSeconds(MonotonicTime origin) const
    {
        std::vector<double> out;
        for (const auto at : stalls)
            out.push_back(std::chrono::duration<double>(at - origin).count());
        return out;
    }

    VirtualScheduler clock;
    ManualSocketState socket{WebSocketState::Connected};
    PhaseLog phases;
    std::vector<MonotonicTime> stalls;
    bool synced = true;
    // Members are destroyed in reverse order, so the watchdog goes before the coordinator, and
    // both go before the socket, clock and lists that their pointers and callbacks reach.
    ConnectionCoordinator coordinator{CoordinatorConfig{}, clock, actions()};
    ConnectionWatchdog watchdog{dependencies()};
};

TEST_F(ConnectionWatchdogTest, ConnectingFor45SecondsWhileSyncedStallsExactlyOnce)
{
    watchdog.start();
    const MonotonicTime origin = clock.now();
    socket.set(WebSocketState::Connecting);
    EXPECT_EQ(phases.back(), std::make_pair(ConnectionPhase::Connecting, QStringLiteral("socket_connecting")));
    clock.advance(20s);
    socket.set(WebSocketState::Connecting); // does not postpone the countdown
    // 20 s and 24 s make 44 s since the first connecting, one short of the limit. Had the repeated
    // state restarted the countdown, the stall would come at 65 s.
    clock.advance(24s);
    EXPECT_TRUE(stalls.empty());
    clock.advance(1s);
    EXPECT_EQ(stallSeconds(origin), std::vector<double>{45});
    EXPECT_EQ(phases.back(), std::make_pair(ConnectionPhase::Reestablishing, QStringLiteral("socket_stalled_attempt_1")));
    EXPECT_FALSE(watchdog.isStallTimerArmed());
    // From here the coordinator's own rechecks take over (90 s later).
    clock.advance(89s);
    EXPECT_EQ(stallSeconds(origin), std::vector<double>{45});
    clock.advance(1s);
    // 45 s plus the 90 s recheck gives 135 s.
    EXPECT_EQ(stallSeconds(origin), (std::vector<double>{45, 135}));
}

TEST_F(ConnectionWatchdogTest, NothingIsReportedWhileNotSyncedAndTheNextConnectingArmsAgain)
{
    // The watchdog asks through a callback that reads this member, so a test can flip it after the
    // watchdog is built.
    synced = false;
    watchdog.start();
    socket.set(WebSocketState::Connecting);
    clock.advance(45s);
    EXPECT_TRUE(stalls.empty());
    EXPECT_FALSE(watchdog.isStallTimerArmed()) << "the fired timer is cleared";

    synced = true;
    const MonotonicTime rearmed = clock.now();
    // The state was connecting already, but with no countdown pending the repeat starts one; in
    // the test above a pending countdown made the same repeat a no-op.
    socket.set(WebSocketState::Connecting);
    EXPECT_TRUE(watchdog.isStallTimerArmed());
    clock.advance(45s);
    EXPECT_EQ(stallSeconds(rearmed), std::vector<double>{45});
}

TEST_F(ConnectionWatchdogTest, ConnectedCancelsTheCountdownAndConnectingAgainRestartsIt)
{
    watchdog.start();
    socket.set(WebSocketState::Connecting);
    clock.advance(44s);
    socket.set(WebSocketState::Connected);
    EXPECT_EQ(phases.back(), std::make_pair(ConnectionPhase::Connected, QStringLiteral("socket_connected")));
    EXPECT_FALSE(watchdog.isStallTimerArmed());
    clock.advance(10s);
    EXPECT_TRUE(stalls.empty());

    // Time is measured from the second connecting. The first countdown was cut off at 44 s, so a
    // resumed one would fire after 1 s here.
    const MonotonicTime second = clock.now();
    socket.set(WebSocketState::Connecting);
    clock.advance(44s);
    EXPECT_TRUE(stalls.empty()) << "a fresh countdown, not the remainder of the first";
    clock.advance(1s);
    EXPECT_EQ(stallSeconds(second), std::vector<double>{45});
}

TEST_F(ConnectionWatchdogTest, StopDuringACountdownReportsNothingAndResetsTheLoop)
{
    watchdog.start();
    socket.set(WebSocketState::Connecting);
    clock.advance(45s);
    ASSERT_EQ(stalls.size(), 1u);
    // The recovery returned Recovered, yet it stays active because the socket has not connected.
    EXPECT_TRUE(coordinator.isRecoveryActive());

    // Passing through connected begins a new countdown, which has 15 s left when stop comes.
    socket.set(WebSocketState::Connected);
    socket.set(WebSocketState::Connecting);
    clock.advance(30s);
    watchdog.stop();
    EXPECT_FALSE(watchdog.isRunning());
    EXPECT_FALSE(coordinator.isRecoveryActive());
    EXPECT_EQ(coordinator.state().attempts, 0);
    // Counted after stop, so a phase published by stop itself would not disturb the comparison.
    const auto phasesAtStop = phases.size();
    socket.set(WebSocketState::Connected); // no longer heard
    socket.set(WebSocketState::Connecting);
    // An hour covers the 15 s left of the countdown and the coordinator's 90 s recheck, so either
    // one surviving stop would show as a second stall.
    clock.advance(1h);
    EXPECT_EQ(stalls.size(), 1u);
    EXPECT_EQ(phases.size(), phasesAtStop);
}

TEST_F(ConnectionWatchdogTest, StartReadsWhereTheSocketStandsNow)
{
    // Stuck connecting from before the start: the client reports no change,
    // yet the stall is declared.
    socket.set(WebSocketState::Connecting);
    watchdog.start();
    EXPECT_EQ(phases.back(), std::make_pair(ConnectionPhase::Connecting, QStringLiteral("coordinator_start")));
    EXPECT_TRUE(watchdog.isStallTimerArmed());
    const MonotonicTime origin = clock.now();
    clock.advance(45s);
    EXPECT_EQ(stallSeconds(origin), std::vector<double>{45});

    // Connected before the start: published as such, nothing armed.
    watchdog.stop();
    // Changed while the watchdog is stopped, so only the read inside start can bring this state to
    // the coordinator.
    socket.set(WebSocketState::Connected);
    watchdog.start();
    EXPECT_EQ(phases.back(), std::make_pair(ConnectionPhase::Connected, QStringLiteral("coordinator_start")));
    EXPECT_FALSE(watchdog.isStallTimerArmed());

    // A repeated start leaves one subscription: one change, one phase.
    watchdog.start();
    const auto before = phases.size();
    socket.set(WebSocketState::Connecting);
    EXPECT_EQ(phases.size(), before + 1);
}

} // namespace
