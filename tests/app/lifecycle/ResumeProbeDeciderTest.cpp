// The pure decisions of the resume health probe, as tables.

#include "app/lifecycle/ResumeProbeDecider.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace zelm::app {
namespace {

// Three things are checked without clock or event loop: whether a return is worth a probe, whether
// the app is in a state to send it, and the text forms of reasons and decisions. Every input, the
// current time included, is passed in as an argument, so a case is just a table row. The aliases
// keep those rows short, and SCOPED_TRACE names the row that fails.
constexpr auto wake = ResumeProbeReason::systemWake;
constexpr auto foreground = ResumeProbeReason::appForeground;
constexpr auto probe = ResumeProbeDecision::probe;
constexpr auto tooShort = ResumeProbeDecision::skipTooShort;
constexpr auto recently = ResumeProbeDecision::skipRecentlyProbed;

TEST(ResumeProbeDeciderTest, DecisionsTable)
{
    // A fixed instant makes the rows repeatable, since each earlier probe is given as seconds
    // before it.
    const WallTime now = WallTime(std::chrono::seconds(1'767'225'600));
    struct Last {
        double secondsAgo;
        ResumeProbeReason reason;
        bool appWasActive;
    };
    struct Case {
        const char *what;
        ResumeProbeReason reason;
        double elapsed;
        // Empty means that no probe was sent before, which leaves only the threshold to decide.
        std::optional<Last> last;
        ResumeProbeDecision expected;
    };
    // The threshold comes first and is inclusive: 60 s away for a wake, 240 s for the foreground.
    // Then a probe less than 30 s old blocks a new one, so 29.9 skips and 30 probes. One
    // exception: a foreground return 10 s after a wake probe sent in the background probes again,
    // but not if the app was active then. It does not hold for a second wake.
    const Case cases[] = {
        {"wake below threshold", wake, 59.0, {}, tooShort},
        {"wake at threshold", wake, 60.0, {}, probe},
        {"foreground below threshold", foreground, 239.9, {}, tooShort},
        {"foreground at threshold", foreground, 240.0, {}, probe},
        {"a short stay is skipped before the recent window counts", wake, 10.0, Last{5, wake, false}, tooShort},
        {"wake 20 s after a wake probe", wake, 120.0, Last{20, wake, false}, recently},
        {"wake 30 s after a probe", wake, 120.0, Last{30, wake, true}, probe},
        {"wake 29.9 s after a probe", wake, 120.0, Last{29.9, foreground, true}, recently},
        {"foreground 10 s after a wake probe sent in the background", foreground, 300.0, Last{10, wake, false}, probe},
        {"foreground 10 s after a wake probe sent while active", foreground, 300.0, Last{10, wake, true}, recently},
        {"foreground 10 s after a foreground probe", foreground, 300.0, Last{10, foreground, false}, recently},
        {"wake 10 s after a wake probe sent in the background", wake, 300.0, Last{10, wake, false}, recently},
        {"old probe does not count", foreground, 300.0, Last{600, foreground, true}, probe},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ResumeProbeHistory> last;
        if (c.last) {
            // The seconds are fractional and need an explicit cast to the clock's own duration.
            // With an integral tick it cuts towards zero, so 29.9 s may shrink a little but cannot
            // become 30.
            last = ResumeProbeHistory{now - std::chrono::duration_cast<WallTime::duration>(
                                                std::chrono::duration<double>(c.last->secondsAgo)),
                                      c.last->reason, c.last->appWasActive};
        }
        EXPECT_EQ(ResumeProbeDecider::decide(c.reason, c.elapsed, last, now), c.expected);
    }
    EXPECT_EQ(ResumeProbeDecider::threshold(wake), 60.0);
    EXPECT_EQ(ResumeProbeDecider::threshold(foreground), 240.0);
}

TEST(ResumeProbeDeciderTest, ReadinessTable)
{
    struct Case {
        const char *what;
        ResumeProbeReason reason;
        bool appActive, reachable, recorderIdle, recoveryActive;
        // Seconds for which a running recovery has held the probe back; the rows without a
        // recovery pass 0.
        double recoveryDeferredFor;
        bool expected;
    };
    // A running recovery blocks the probe until it has done so for 30 s: 29.9 gives false, 30
    // gives true. That lifts only this one condition, so 45 s while offline is still false. The
    // app has to be active for a foreground return only.
    const Case cases[] = {
        {"all clear", foreground, true, true, true, false, 0, true},
        {"foreground needs the app active", foreground, false, true, true, false, 0, false},
        {"a wake does not", wake, false, true, true, false, 0, true},
        {"offline", wake, true, false, true, false, 0, false},
        {"recording", wake, true, true, false, false, 0, false},
        {"recovery just started", wake, true, true, true, true, 29.9, false},
        {"recovery blocked 30 s", wake, true, true, true, true, 30, true},
        {"recovery long blocked but offline", wake, true, false, true, true, 45, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResumeProbeReadiness::shouldBroadcast(c.reason, c.appActive, c.reachable, c.recorderIdle,
                                                        c.recoveryActive, c.recoveryDeferredFor),
                  c.expected);
    }
}

TEST(ResumeProbeDeciderTest, RawValuesAndNames)
{
    EXPECT_EQ(rawValue(wake), QStringLiteral("system_wake"));
    EXPECT_EQ(rawValue(foreground), QStringLiteral("app_foreground"));
    EXPECT_EQ(resumeProbeReasonFrom(QStringLiteral("app_foreground")), foreground);
    EXPECT_EQ(resumeProbeReasonFrom(QStringLiteral("system_wake")), wake);
    // Unknown and empty text falls back to a system wake rather than failing, which also means the
    // shorter 60 s threshold.
    EXPECT_EQ(resumeProbeReasonFrom(QStringLiteral("bogus")), wake);
    EXPECT_EQ(resumeProbeReasonFrom(QString()), wake);
    // Decisions are named after their enumerators, unlike the reasons, whose raw values use
    // underscores.
    EXPECT_EQ(name(probe), QStringLiteral("probe"));
    EXPECT_EQ(name(tooShort), QStringLiteral("skipTooShort"));
    EXPECT_EQ(name(recently), QStringLiteral("skipRecentlyProbed"));
}

} // namespace
} // namespace zelm::app
