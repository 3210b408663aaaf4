// The resume-probe decisions, with dates taken from virtual time.
#include "webview/policy/ResumeProbeDecider.h"

#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using D = ResumeProbeDecision;
using R = ResumeProbeReason;
namespace Decider = ResumeProbeDecider;

// Only the exact string under the exact key selects appForeground; everything else falls back to
// systemWake. The table tries a missing key, a number, a byte array with the right letters,
// another letter case, the enumerator's name in place of the raw value, and a wrong key. The byte
// array matters because QVariant would convert it to a string if asked.
TEST(ResumeProbeReasonTest, FromNotification)
{
    struct Case {
        QVariantMap userInfo;
        R expected;
    };
    const Case cases[] = {
        {{{resumeProbeReasonKey, QStringLiteral("app_foreground")}}, R::appForeground},
        {{{resumeProbeReasonKey, QStringLiteral("system_wake")}}, R::systemWake},
        {{}, R::systemWake},
        {{{resumeProbeReasonKey, 1}}, R::systemWake},
        {{{resumeProbeReasonKey, QByteArray("app_foreground")}}, R::systemWake},
        {{{resumeProbeReasonKey, QStringLiteral("APP_FOREGROUND")}}, R::systemWake},
        {{{resumeProbeReasonKey, QStringLiteral("appForeground")}}, R::systemWake},
        {{{QStringLiteral("reason"), QStringLiteral("app_foreground")}}, R::systemWake},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resumeProbeReasonFrom(Notification{QStringLiteral("webViewResumeHealthProbe"), c.userInfo}),
                  c.expected);
    EXPECT_EQ(rawValue(R::systemWake), QStringLiteral("system_wake"));
    EXPECT_EQ(rawValue(R::appForeground), QStringLiteral("app_foreground"));
    EXPECT_EQ(resumeProbeReasonFromRaw(QStringLiteral("app_foreground")), R::appForeground);
    // Unlike the lookup from a notification, this one has no fallback: an unknown or null string
    // gives nullopt, and the caller must choose.
    EXPECT_EQ(resumeProbeReasonFromRaw(QStringLiteral("bogus")), std::nullopt);
    EXPECT_EQ(resumeProbeReasonFromRaw(QString()), std::nullopt);
    EXPECT_EQ(caseName(D::probe), QStringLiteral("probe"));
    EXPECT_EQ(caseName(D::skipTooShort), QStringLiteral("skipTooShort"));
    EXPECT_EQ(caseName(D::skipRecentlyProbed), QStringLiteral("skipRecentlyProbed"));
}

TEST(ResumeProbeDeciderTest, Decide)
{
    VirtualScheduler clock;
    // Moves now an hour past the clock's start, so the oldest history in the table, 1 h ago, falls
    // on the start and not before it.
    clock.advance(1h);
    const WallTime now = clock.wallNow();
    // A negative age puts the last probe in the future, as happens when the wall clock is set
    // back.
    const auto history = [&](Duration ago, R reason, bool active) {
        return std::optional<ResumeProbeHistory>(ResumeProbeHistory{now - ago, reason, active});
    };
    struct Case {
        R reason;
        double elapsed;
        std::optional<ResumeProbeHistory> last;
        D expected;
    };
    // Two checks decide, in this order: the time away must reach the threshold of the reason, then
    // the last probe must be at least 30 s old. There is one exception: a foreground return still
    // probes shortly after a wake probe that was sent while the app was inactive. With 10 s since
    // such a probe the result is probe, but it is skipTooShort or skipRecentlyProbed as soon as
    // the threshold is missed, the app was active, or the new reason is another wake.
    const Case cases[] = {
        {R::appForeground, 240, std::nullopt, D::probe},
        {R::appForeground, 239.9, std::nullopt, D::skipTooShort},
        {R::systemWake, 60, std::nullopt, D::probe},
        {R::systemWake, 59.9, std::nullopt, D::skipTooShort},
        {R::systemWake, 59.9, history(1h, R::systemWake, true), D::skipTooShort}, // too short wins
        {R::systemWake, 600, history(30s, R::systemWake, true), D::probe},        // exactly 30 s is not recent
        {R::systemWake, 600, history(29s, R::appForeground, true), D::skipRecentlyProbed},
        {R::systemWake, 600, history(10s, R::systemWake, false), D::skipRecentlyProbed},
        {R::appForeground, 600, history(10s, R::systemWake, false), D::probe},
        {R::appForeground, 600, history(10s, R::systemWake, true), D::skipRecentlyProbed},
        {R::appForeground, 600, history(10s, R::appForeground, false), D::skipRecentlyProbed},
        {R::appForeground, 600, history(-5s, R::appForeground, true), D::skipRecentlyProbed}, // clock stepped back
        {R::appForeground, 300, history(600s, R::appForeground, true), D::probe},             // an old probe
        {R::systemWake, 120, history(29900ms, R::appForeground, true), D::skipRecentlyProbed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decider::decide(c.reason, c.elapsed, c.last, now), c.expected)
            << rawValue(c.reason).toStdString() << " " << c.elapsed;
    // Both thresholds are in seconds and inclusive, as the rows with 60 and 59.9, and with 240 and
    // 239.9, show.
    EXPECT_EQ(Decider::threshold(R::systemWake), 60.0);
    EXPECT_EQ(Decider::threshold(R::appForeground), 240.0);
}

// The application delegate's run: a wake, a probe broadcast while inactive,
// then the user returning 10 s later; another return 25 s after that.
TEST(ResumeProbeDeciderTest, WakeThenForegroundInVirtualTime)
{
    VirtualScheduler clock;
    std::optional<ResumeProbeHistory> last;
    // History is written only when a probe goes out. A skipped attempt must not renew it, or
    // frequent returns could put off the next probe again and again.
    auto attempt = [&](R reason, double away, bool appActive) {
        const D decision = Decider::decide(reason, away, last, clock.wallNow());
        if (decision == D::probe)
            last = ResumeProbeHistory{clock.wallNow(), reason, appActive};
        return decision;
    };
    EXPECT_EQ(attempt(R::systemWake, 3600, false), D::probe);
    clock.advance(10s);
    // Only 10 s have passed, but the earlier probe was a wake while inactive, so this one is let
    // through and replaces it in the history.
    EXPECT_EQ(attempt(R::appForeground, 3600, true), D::probe);
    clock.advance(25s);
    EXPECT_EQ(attempt(R::appForeground, 300, true), D::skipRecentlyProbed);
    clock.advance(5s);
    // 30 s after the probe at the 10 s mark. Had the skip 5 s ago been recorded, this attempt
    // would be refused as well.
    EXPECT_EQ(attempt(R::appForeground, 300, true), D::probe);
}

TEST(ResumeProbeDeciderTest, LoadWindows)
{
    VirtualScheduler clock;
    const WallTime waitStart = clock.wallNow();
    // Without a load in flight there is nothing to defer to.
    EXPECT_FALSE(Decider::shouldDeferToInFlightLoad(std::nullopt, clock.wallNow()));
    const WallTime loadStart = clock.wallNow();
    EXPECT_TRUE(Decider::shouldDeferToInFlightLoad(loadStart, clock.wallNow()));
    clock.advance(14900ms);
    EXPECT_TRUE(Decider::shouldDeferToInFlightLoad(loadStart, clock.wallNow()));
    // Waiting goes on only while both the load and the wait itself are younger than 15 s; at 14.9
    // s both still are.
    EXPECT_TRUE(Decider::shouldKeepWaitingForLoad(loadStart, waitStart, clock.wallNow()));
    clock.advance(100ms);
    EXPECT_FALSE(Decider::shouldDeferToInFlightLoad(loadStart, clock.wallNow())); // exactly 15 s
    // 15 s after the wait began, even with a load that started 1 s ago.
    const WallTime recentLoad = clock.wallNow() - 1s;
    EXPECT_TRUE(Decider::shouldDeferToInFlightLoad(recentLoad, clock.wallNow()));
    EXPECT_FALSE(Decider::shouldKeepWaitingForLoad(recentLoad, waitStart, clock.wallNow()));
    // A wait that has just begun still ends at once when no load is in flight.
    EXPECT_FALSE(Decider::shouldKeepWaitingForLoad(std::nullopt, clock.wallNow(), clock.wallNow()));
}

TEST(ResumeProbeDeciderTest, ReplacePage)
{
    struct Case {
        bool alive;
        const char *reason;
        bool replace;
    };
    // A page that is alive is kept even for socket_stuck, which replaces a dead one. For a dead
    // page the exact reasons auth_pending, auth_retrying and page_error keep it, and so does
    // anything that begins with data_pending and a colon, even with nothing after it. Without the
    // colon, with extra text after auth_pending, in another letter case, or with an unknown or
    // empty reason, the page is replaced.
    const Case cases[] = {
        {true, "socket_stuck", false}, {false, "auth_pending", false},  {false, "auth_retrying", false},
        {false, "page_error", false},  {false, "data_pending:threads", false}, {false, "data_pending:", false},
        {false, "data_pending", true}, {false, "auth_pending:x", true}, {false, "socket_stuck", true},
        {false, "", true},             {false, "AUTH_PENDING", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decider::shouldReplacePage(c.alive, QString::fromUtf8(c.reason)), c.replace) << c.reason;
}

TEST(ResumeProbeDeciderTest, RetryLimits)
{
    // The limits are checked on both sides of the edge: a count of 1 allows another try and 2 does
    // not.
    EXPECT_TRUE(Decider::shouldRetryAfterSupersedingNavigation(1));
    EXPECT_FALSE(Decider::shouldRetryAfterSupersedingNavigation(2));
    EXPECT_TRUE(Decider::shouldRetryAfterReadinessDeferral(true, 1));
    EXPECT_FALSE(Decider::shouldRetryAfterReadinessDeferral(true, 2));
    // The flag comes first: when it is false there is no retry, even with a count of 0.
    EXPECT_FALSE(Decider::shouldRetryAfterReadinessDeferral(false, 0));
    // Deferred reloads have a much higher limit, with 39 the last count that is accepted.
    EXPECT_TRUE(Decider::shouldRetryDeferredReload(39));
    EXPECT_FALSE(Decider::shouldRetryDeferredReload(40));
    // A health result counts only if both numbers agree; 7 against 8 means it is discarded.
    EXPECT_TRUE(Decider::shouldUseHealthResult(7, 7));
    EXPECT_FALSE(Decider::shouldUseHealthResult(7, 8));
    // This retry needs both a changed number and a count below 2, so 7 and 7 is refused even at 0.
    EXPECT_TRUE(Decider::shouldRetryAfterReadinessNavigationChange(7, 8, 1));
    EXPECT_FALSE(Decider::shouldRetryAfterReadinessNavigationChange(7, 8, 2));
    EXPECT_FALSE(Decider::shouldRetryAfterReadinessNavigationChange(7, 7, 0));
    // Only a foreground probe waits for the app to become active. A wake probe goes on while the
    // app is inactive.
    EXPECT_TRUE(Decider::shouldParkForAppActivity(R::appForeground, false));
    EXPECT_FALSE(Decider::shouldParkForAppActivity(R::appForeground, true));
    EXPECT_FALSE(Decider::shouldParkForAppActivity(R::systemWake, false));
}

TEST(ResumeProbeDeciderTest, ReplacementBlocker)
{
    struct Case {
        // The guard has three outcomes: nullopt means it gave no answer, an empty string means it
        // has no objection, and any other text is passed on as the blocker.
        std::optional<QString> guard;
        bool sameDocument, sameSession, active, idle;
        std::optional<QString> expected;
    };
    // Each failing row also leaves later conditions false, so the table fixes the order as well as
    // the names: guard, document, session, app activity, recorder. In the fourth row all four
    // flags are false and navigation_changed is what comes back. Only the second row, with an
    // empty guard and all flags true, yields no blocker.
    const Case cases[] = {
        {std::nullopt, false, false, false, false, QStringLiteral("guard_no_response")},
        {QString(), true, true, true, true, std::nullopt},
        {QStringLiteral("guard_refused"), true, true, true, false, QStringLiteral("guard_refused")},
        {QString(), false, false, false, false, QStringLiteral("navigation_changed")},
        {QString(), true, false, false, false, QStringLiteral("session_changed")},
        {QString(), true, true, false, false, QStringLiteral("app_inactive")},
        {QString(), true, true, true, false, QStringLiteral("recorder_busy")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Decider::replacementBlocker(c.guard, c.sameDocument, c.sameSession, c.active, c.idle), c.expected);
}

TEST(ResumeProbeReadinessTest, ShouldBroadcast)
{
    struct Case {
        R reason;
        bool active, reachable, idle, recovery;
        double deferredFor;
        bool expected;
    };
    // A wake may broadcast while the app is inactive, a foreground return may not. An unreachable
    // network or a busy recorder blocks either way. Recovery blocks only for a time: 29.9 s is
    // still held back, 30 s goes through. That release lifts the recovery hold alone, so 60 s of
    // waiting does not help when the network is unreachable.
    const Case cases[] = {
        {R::systemWake, false, true, true, false, 0, true},
        {R::appForeground, false, true, true, false, 0, false},
        {R::appForeground, true, true, true, false, 0, true},
        {R::systemWake, true, false, true, false, 0, false},
        {R::systemWake, true, true, false, false, 0, false},
        {R::systemWake, true, true, true, true, 29.9, false},
        {R::systemWake, true, true, true, true, 30, true},
        {R::systemWake, true, false, true, true, 60, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResumeProbeReadiness::shouldBroadcast(c.reason, c.active, c.reachable, c.idle, c.recovery,
                                                        c.deferredFor),
                  c.expected);
}

// The readiness wait as the application delegate runs it: one poll a
// second; the recovery deferral counts only over an unbroken run of polls
// held back by recovery alone.
TEST(ResumeProbeReadinessTest, RecoveryDeferralInVirtualTime)
{
    VirtualScheduler clock;
    // A flag beside the time, not an optional: GCC's -O2 flow analysis warns on the optional.
    bool inRun = false;
    MonotonicTime runStart = clock.now();
    bool reachable = true;
    auto poll = [&] {
        const bool heldByRecoveryOnly = reachable; // recorder idle, recovery active throughout
        if (!heldByRecoveryOnly) {
            // A poll held back by anything else ends the run, so time gathered before it no longer
            // counts.
            inRun = false;
        } else if (!inRun) {
            inRun = true;
            // The start is set only on the first poll of a run. Setting it on each poll would keep
            // the deferral at 0 and the broadcast would never come.
            runStart = clock.now();
        }
        const double deferredFor = inRun ? std::chrono::duration<double>(clock.now() - runStart).count() : 0.0;
        return ResumeProbeReadiness::shouldBroadcast(R::systemWake, true, reachable, true, true, deferredFor);
    };
    int polls = 0;
    bool broadcast = false;
    // The cap ends the loop if no broadcast ever comes, so a broken rule fails the checks below
    // and does not hang the test.
    while (!broadcast && polls < 100) {
        reachable = polls != 10; // the network drops once, breaking the run
        broadcast = poll();
        ++polls;
        if (!broadcast)
            clock.advance(1s);
    }
    EXPECT_TRUE(broadcast);
    // Poll n happens at n seconds. The run that began at 0 s is broken at poll 10, a new one
    // starts at 11 s, and 41 - 11 gives the 30 s needed; counting from zero, poll 41 is the 42nd.
    // Without the drop it would have been 31 polls.
    EXPECT_EQ(polls, 42); // run restarts at poll 11 and reaches 30 s at poll 41 (0-based)
}

} // namespace
} // namespace zelm::webview
