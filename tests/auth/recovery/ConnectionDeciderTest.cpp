// The coordinator's decisions as a table: input × state → effect, and the
// follow-ups of finished runs.
#include "RecoveryTestSupport.h"

#include "auth/recovery/ConnectionDecider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelm::auth;
using namespace std::chrono_literals;
using zelm::MonotonicTime;

namespace zelm::auth {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// printed type. Without it a failed row would show raw bytes instead of fields.
void PrintTo(const ConnectionEffect &e, std::ostream *out)
{
    *out << "effect{kind " << static_cast<int>(e.kind) << ", recovery " << static_cast<int>(e.recovery.kind) << " '"
         << e.recovery.route.toStdString() << "', reason '" << e.reason.toStdString() << "', after " << e.after << "}";
}
void PrintTo(const PostReestablish &p, std::ostream *out)
{
    *out << "post{kind " << static_cast<int>(p.kind) << ", after " << p.after << "}";
}
} // namespace zelm::auth

namespace {

// A fixed time well above zero, so that subtracting the ages used below still gives a time after
// the clock's origin.
const MonotonicTime now = MonotonicTime(5h);

// The default state: network up, no run in flight, no attempts and no earlier start that could
// deduplicate an input.
CoordinatorState idle() { return {}; }
CoordinatorState inFlight()
{
    CoordinatorState s;
    s.inFlight = true;
    return s;
}
// Running can be combined with offline to show which of the two is looked at first.
CoordinatorState offline(std::int64_t attempts = 0, bool running = false)
{
    CoordinatorState s;
    s.networkUp = false;
    s.attempts = attempts;
    s.inFlight = running;
    return s;
}
// Measured back from the same now that is passed to decide(), so the age the decider computes is
// exactly ago.
CoordinatorState lastStartedAgo(zelm::Duration ago)
{
    CoordinatorState s;
    s.lastReestablishAt = now - ago;
    return s;
}
// Attempts counts the stall runs already made, so the next reason carries attempts + 1: 2 gives
// socket_stalled_attempt_3.
CoordinatorState withAttempts(std::int64_t attempts)
{
    CoordinatorState s;
    s.attempts = attempts;
    return s;
}

// One case of the table. The name is printed on a mismatch, since the loop gives no other hint
// which row failed.
struct Row {
    const char *name;
    ConnectionInput input;
    CoordinatorState state;
    ConnectionEffect expected;
};

using E = ConnectionEffect;
using I = ConnectionInput;
using K = RecoveryKind;

// decide() is called as a function of input, state, time and configuration, with no coordinator or
// clock behind it. Each row is independent, so a new case can go anywhere in the table.
TEST(ConnectionDecider, DecidesEachInputInEachState)
{
    // NaN compares false with every number, so a check written as "seconds < threshold" would let
    // it through. The row pins that it counts as below the threshold.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both reasons to ignore apply here. The expected in_flight fixes the order: the running guard
    // is checked before the 30 s window.
    CoordinatorState runningAndDeduped = lastStartedAgo(1s);
    runningAndDeduped.inFlight = true;
    // The rows come in pairs around each limit: 239.9 against 240 s, and 29 against 30 s. The
    // threshold is compared before truncation, while the reason shows whole seconds, so 600.9
    // reads 600. An offline stall is rescheduled even during a run, with 45 s doubled per attempt:
    // 1 gives 90 and 3 gives 360. Credential and web-session inputs skip the window but not the
    // running guard; the coordinator itself remembers a refusal ignored this way.
    const std::vector<Row> rows = {
        {"foreground without a duration", I::foreground(std::nullopt), idle(),
         E::ignore("foreground_below_threshold")},
        {"foreground just below the threshold", I::foreground(239.9), idle(), E::ignore("foreground_below_threshold")},
        {"foreground of NaN seconds", I::foreground(nan), idle(), E::ignore("foreground_below_threshold")},
        {"foreground at the threshold", I::foreground(240), idle(),
         E::reestablish(K::foreground(), "foreground_after_240s")},
        {"foreground truncates the seconds", I::foreground(600.9), idle(),
         E::reestablish(K::foreground(), "foreground_after_600s")},
        {"foreground during a run", I::foreground(600), inFlight(), E::ignore("in_flight")},
        {"foreground during a run inside the window", I::foreground(600), runningAndDeduped, E::ignore("in_flight")},
        {"foreground 29 s after a start", I::foreground(600), lastStartedAgo(29s), E::ignore("deduped")},
        {"foreground 30 s after a start", I::foreground(600), lastStartedAgo(30s),
         E::reestablish(K::foreground(), "foreground_after_600s")},
        {"foreground while offline", I::foreground(600), offline(),
         E::reestablish(K::foreground(), "foreground_after_600s")},
        {"web session lost", I::webSessionLost("/chat/7"), idle(),
         E::reestablish(K::webSession("/chat/7"), "web_session_lost")},
        {"web session lost during a run", I::webSessionLost("/"), inFlight(), E::ignore("in_flight")},
        {"web session lost is never deduplicated", I::webSessionLost("/"), lastStartedAgo(1s),
         E::reestablish(K::webSession("/"), "web_session_lost")},
        {"wake", I::systemWake(), idle(), E::reestablish(K::foreground(), "system_wake")},
        {"wake during a run", I::systemWake(), inFlight(), E::ignore("in_flight")},
        {"wake 29 s after a start", I::systemWake(), lastStartedAgo(29s), E::ignore("deduped")},
        {"wake 30 s after a start", I::systemWake(), lastStartedAgo(30s),
         E::reestablish(K::foreground(), "system_wake")},
        {"first stall", I::socketStalled(), idle(), E::reestablish(K::socketStall(), "socket_stalled_attempt_1")},
        {"third stall", I::socketStalled(), withAttempts(2),
         E::reestablish(K::socketStall(), "socket_stalled_attempt_3")},
        {"stall is never deduplicated", I::socketStalled(), lastStartedAgo(1s),
         E::reestablish(K::socketStall(), "socket_stalled_attempt_1")},
        {"stall during a run", I::socketStalled(), inFlight(), E::ignore("in_flight")},
        {"stall offline reschedules at the base delay", I::socketStalled(), offline(0), E::scheduleStallRetry(45)},
        {"stall offline after three attempts", I::socketStalled(), offline(3), E::scheduleStallRetry(360)},
        {"stall offline looks at the network before the run", I::socketStalled(), offline(1, true),
         E::scheduleStallRetry(90)},
        {"socket connected", I::socketConnected(), inFlight(), E::markConnected()},
        {"socket connecting", I::socketConnecting(), idle(), E::markConnecting()},
        {"credential rejected", I::credentialRejected(), idle(),
         E::reestablish(K::credential(), "credential_rejected")},
        {"credential rejected during a run", I::credentialRejected(), inFlight(), E::ignore("in_flight")},
        {"credential rejected offline", I::credentialRejected(), offline(),
         E::reestablish(K::credential(), "credential_rejected")},
        {"credential rejected inside the window", I::credentialRejected(), lastStartedAgo(1s),
         E::reestablish(K::credential(), "credential_rejected")},
        {"network lost", I::networkLost(), inFlight(), E::markOffline()},
        {"network restored", I::networkRestored(), offline(), E::markOnline()},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(ConnectionDecider::decide(row.input, row.state, now, CoordinatorConfig{}), row.expected)
            << row.name;
    }
}

// The delay is the stall threshold times two to the power of attempts, cut at the cap: 4 attempts
// would give 720 and yield 600. Negative counts behave like 0.
TEST(ConnectionDecider, BackoffDoublesFromTheStallThresholdUpToTheCap)
{
    const CoordinatorConfig config;
    // The counts 64 and the largest 64-bit value guard against overflow: an integer shift that
    // wide would be undefined, so the cap has to hold without computing the full power.
    const std::vector<std::pair<std::int64_t, double>> rows = {
        {-3, 45}, {0, 45}, {1, 90}, {2, 180}, {3, 360}, {4, 600}, {5, 600}, {64, 600},
        {std::numeric_limits<std::int64_t>::max(), 600}};
    for (const auto &[attempts, seconds] : rows)
        EXPECT_EQ(ConnectionDecider::backoff(attempts, config), seconds) << "attempts " << attempts;

    // Shows that both limits come from the configuration: 1 doubled twice is 4, while doubled
    // three times it is 8 and is cut to 5.
    CoordinatorConfig fast;
    fast.stallThreshold = 1;
    fast.maxBackoff = 5;
    EXPECT_EQ(ConnectionDecider::backoff(2, fast), 4);
    EXPECT_EQ(ConnectionDecider::backoff(3, fast), 5);
}

// Two separate rules: for credential and foreground runs the outcome decides, for stall runs the
// socket has a say as well.
TEST(ConnectionDecider, FollowUpsOfFinishedRuns)
{
    using O = ReestablishOutcome;
    using P = PostReestablish;
    const CoordinatorConfig config;
    struct Escalating {
        O outcome;
        bool networkUp;
        P expected;
    };
    // One attempt is passed in, so a retry comes after 90 s. A refusal received offline is treated
    // like a transient failure, while a recovery counts even if the network is reported down.
    for (const Escalating &row : std::vector<Escalating>{
             {O::Recovered, true, P::enterConnected()},
             {O::Recovered, false, P::enterConnected()},
             {O::TransientFailure, true, P::scheduleRetry(90)},
             {O::TransientFailure, false, P::scheduleRetry(90)},
             {O::Rejected, true, P::signOut()},
             {O::Rejected, false, P::scheduleRetry(90)},
         }) {
        EXPECT_EQ(ConnectionDecider::afterReestablish(row.outcome, row.networkUp, 1, config), row.expected)
            << caseName(row.outcome).toStdString() << " networkUp " << row.networkUp;
    }

    // Adds the socket state, because a stall is over only when the socket is back, not when the
    // recovery call succeeds.
    struct Stall {
        O outcome;
        bool socketConnected;
        bool networkUp;
        P expected;
    };
    // Two attempts make the retry 180 s. The refusal while online takes precedence over a
    // connected socket; offline, the socket decides again, so a refusal with a live socket ends
    // connected. Recovered with the socket still down is retried.
    for (const Stall &row : std::vector<Stall>{
             {O::Recovered, true, true, P::enterConnected()},
             {O::TransientFailure, true, true, P::enterConnected()},
             {O::Recovered, false, true, P::scheduleRetry(180)},
             {O::TransientFailure, false, false, P::scheduleRetry(180)},
             // A refused session is final while online, whatever the socket does.
             {O::Rejected, false, true, P::signOut()},
             {O::Rejected, true, true, P::signOut()},
             {O::Rejected, false, false, P::scheduleRetry(180)},
             {O::Rejected, true, false, P::enterConnected()},
         }) {
        EXPECT_EQ(ConnectionDecider::afterStallReestablish(row.outcome, row.socketConnected, row.networkUp, 2, config),
                  row.expected)
            << caseName(row.outcome).toStdString() << " socket " << row.socketConnected << " networkUp "
            << row.networkUp;
    }
}

} // namespace
