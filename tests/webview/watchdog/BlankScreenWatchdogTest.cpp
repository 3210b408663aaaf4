// The blank-screen watchdog, the recovery reloads and the renderer-crash
// back-off over a stand-in tab, in virtual time.
#include "FakeWatchdogTab.h"

#include "auth/recovery/NetworkMonitor.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::webview {
namespace {

using namespace std::chrono_literals;
using test::FakeWatchdogTab;
using test::RecordingReporter;
using LogLevel = telemetry::Analytics::LogLevel;

// Serves as both the tab's current URL and the last requested one, so a recovery load shows up in
// the recorded calls as "load " followed by this URL.
const QUrl appUrl(QStringLiteral("https://app.zelm.example/inbox"));

class BlankScreenWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps only the "webview-tab" category, so lines logged by other code cannot satisfy or
        // upset the assertions on log text.
        Logger::setSink([this](Logger::Level level, const char *category, const QString &message) {
            if (QString::fromLatin1(category) == QStringLiteral("webview-tab"))
                lines.push_back({level, message});
        });
        tab.currentUrl = appUrl;
        // A load starts a provisional navigation, which re-arms the watchdog.
        tab.onLoad = [this] { watchdog->armBlankWatchdog(); };
        // The load hook above captures the fixture and not the watchdog, so it can be set before
        // the watchdog exists. It must not run until this line has, because it dereferences the
        // pointer.
        watchdog = std::make_unique<BlankScreenWatchdog>(tab, scheduler, reporter, center);
        watchdog->setLastRequestedURL(appUrl);
    }
    void TearDown() override
    {
        // The watchdog goes first, so the hour that follows runs any leftover scheduled work
        // without it. The sink is cleared last because it captures this fixture and would
        // otherwise outlive it.
        watchdog.reset();
        scheduler.advance(1h);
        Logger::setSink({});
    }

    // Seconds since the start at which each load or reload was asked for.
    std::vector<double> loadTimes() const { return loadSeconds; }
    // Replaces the hook from SetUp, so it has to arm the watchdog itself. Without that a hanging
    // load would never time out and a series would stop after its first reload.
    void recordLoadTimes()
    {
        tab.onLoad = [this] {
            // Reads `start` at the time of the load, so a test that moves `start` gets later times
            // counted from the new origin.
            loadSeconds.push_back(std::chrono::duration<double>(scheduler.now() - start).count());
            watchdog->armBlankWatchdog();
        };
    }
    QStringList linesAt(Logger::Level level) const
    {
        QStringList found;
        for (const auto &[lineLevel, message] : lines)
            if (lineLevel == level)
                found << message;
        return found;
    }

    VirtualScheduler scheduler;
    // Initialised from the scheduler, so it must stay declared after it.
    MonotonicTime start = scheduler.now();
    NotificationCenter center;
    FakeWatchdogTab tab;
    RecordingReporter reporter;
    // Declared after the objects passed to its constructor, so it is destroyed before them even
    // without the reset in TearDown.
    std::unique_ptr<BlankScreenWatchdog> watchdog;
    std::vector<std::pair<Logger::Level, QString>> lines;
    // Stays empty unless a test installs a hook that records times; the hook from SetUp only arms
    // the watchdog.
    std::vector<double> loadSeconds;
};

TEST(BlankScreenWatchdogStatics, RecoveryDelaysAndTabKinds)
{
    // The delay doubles from 1 s, and the sixth value would be 32 s but is capped at 30 s. Attempt
    // 40 checks that the cap also holds where plain doubling would be far beyond the range of a
    // 32-bit integer.
    const std::pair<int, Duration> delays[] = {{1, 1s}, {2, 2s}, {3, 4s}, {4, 8s}, {5, 16s}, {6, 30s}, {40, 30s}};
    for (const auto &[attempt, delay] : delays)
        EXPECT_EQ(BlankScreenWatchdog::recoveryDelay(attempt), delay) << attempt;

    // Only the exact, case-sensitive prefix "thread-" is cut down to "thread", even with nothing
    // after it. "threads" lacks the hyphen and "Thread-abc" differs in case, so both pass through
    // unchanged.
    const std::pair<std::optional<QString>, QString> kinds[] = {
        {std::nullopt, QStringLiteral("unknown")},
        {QStringLiteral("thread-abc"), QStringLiteral("thread")},
        {QStringLiteral("thread-"), QStringLiteral("thread")},
        {QStringLiteral("desktop"), QStringLiteral("desktop")},
        {QStringLiteral("threads"), QStringLiteral("threads")},
        {QStringLiteral("Thread-abc"), QStringLiteral("Thread-abc")},
    };
    for (const auto &[identifier, kind] : kinds)
        EXPECT_EQ(BlankScreenWatchdog::telemetryTabKind(identifier), kind) << identifier.value_or("none").toStdString();
}

TEST_F(BlankScreenWatchdogTest, CommitBefore15SecondsKeepsQuietAndNoCommitFiresWithAFirstReloadAfterOneSecond)
{
    watchdog->armBlankWatchdog();
    scheduler.advance(14s);
    watchdog->setHasCommittedContent(true);
    watchdog->cancelBlankWatchdog();
    // Goes to 24 s after arming, past the 15 s at which the cancelled timer would have fired.
    scheduler.advance(10s);
    EXPECT_TRUE(tab.records.empty());
    EXPECT_TRUE(tab.calls.isEmpty());

    // A commit without the cancel still keeps the watchdog from acting.
    watchdog->armBlankWatchdog();
    scheduler.advance(20s);
    EXPECT_TRUE(tab.records.empty());

    // Committed content would keep the watchdog quiet, so it is cleared before arming again. The
    // thread identifier is set here so that the telemetry below shows the shortened kind.
    watchdog->setHasCommittedContent(false);
    tab.identifier = QStringLiteral("thread-abc");
    watchdog->armBlankWatchdog();
    // Stopping 1 ms short and then stepping 1 ms pins the limit to exactly 15 s. The recovery
    // delay below is pinned the same way with 999 ms and 1 ms.
    scheduler.advance(14'999ms);
    EXPECT_TRUE(tab.records.empty());
    scheduler.advance(1ms);
    const auto fired = tab.recordsNamed(QStringLiteral("Blank-screen watchdog fired"));
    // The assertion stops the test here on a wrong count, since the next lines index the first
    // record.
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].level, LogLevel::Warn);
    EXPECT_EQ(fired[0].metadata, (WatchdogTab::Metadata{{QStringLiteral("watchdog_seconds"), QStringLiteral("15")},
                                                       {QStringLiteral("tab_kind"), QStringLiteral("thread")}}));
    EXPECT_TRUE(linesAt(Logger::Level::Error).contains(QStringLiteral("Blank-screen watchdog fired — main frame never committed")));
    // The recovery is scheduled in the same step in which the watchdog fires; no further time has
    // passed.
    const auto scheduled = tab.recordsNamed(QStringLiteral("Blank-screen recovery scheduled"));
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].metadata, (WatchdogTab::Metadata{{QStringLiteral("attempt"), QStringLiteral("1")},
                                                           {QStringLiteral("delay_seconds"), QStringLiteral("1")},
                                                           {QStringLiteral("reason"), QStringLiteral("watchdog (no commit)")},
                                                           {QStringLiteral("tab_kind"), QStringLiteral("thread")}}));
    scheduler.advance(999ms);
    EXPECT_TRUE(tab.calls.isEmpty());
    scheduler.advance(1ms);
    EXPECT_EQ(tab.calls, QStringList{QStringLiteral("load ") + appUrl.toString()});
}

TEST_F(BlankScreenWatchdogTest, FiveHangingRecoveriesBackOffThenExhaustOnce)
{
    recordLoadTimes();
    watchdog->armBlankWatchdog();
    // The watchdog fires at 15 s and the first load follows at 16 s. Each later load comes 15 s
    // plus the next delay after the one before: 16+15+2=33, 33+15+4=52, 52+15+8=75, 75+15+16=106.
    // The fifth load times out at 121 s and finds the attempts used up, well inside the ten
    // minutes.
    scheduler.advance(10min);
    // Each load hangs: 15 s watchdog, then 1, 2, 4, 8, 16 s delays.
    EXPECT_EQ(loadTimes(), (std::vector<double>{16, 33, 52, 75, 106}));
    EXPECT_EQ(watchdog->recoveryAttempt(), 5);
    EXPECT_FALSE(watchdog->isRecoveryReloadPending());
    QStringList delays;
    for (const auto &record : tab.recordsNamed(QStringLiteral("Blank-screen recovery scheduled")))
        delays << record.metadata.value(QStringLiteral("delay_seconds"));
    EXPECT_EQ(delays, (QStringList{"1", "2", "4", "8", "16"}));

    const auto exhausted = tab.recordsNamed(QStringLiteral("Blank-screen recovery exhausted"));
    ASSERT_EQ(exhausted.size(), 1u);
    EXPECT_EQ(exhausted[0].level, LogLevel::Error);
    EXPECT_EQ(exhausted[0].metadata.value(QStringLiteral("attempts")), QStringLiteral("5"));
    EXPECT_EQ(exhausted[0].metadata.value(QStringLiteral("reason")), QStringLiteral("watchdog (no commit)"));
    EXPECT_TRUE(linesAt(Logger::Level::Error)
                    .contains(QStringLiteral("Blank-screen recovery exhausted after 5 attempts — watchdog (no commit)")));

    // Every further request repeats the report; the telemetry record ends once.
    watchdog->scheduleRecoveryReload(QStringLiteral("didFail networkFailure/-106"));
    scheduler.advance(10min);
    EXPECT_EQ(tab.recordsNamed(QStringLiteral("Blank-screen recovery exhausted")).size(), 2u);
    EXPECT_EQ(tab.calls.filter(QStringLiteral("bootstrap ")), QStringList{QStringLiteral("bootstrap failed")});
    EXPECT_EQ(loadTimes().size(), 5u);
    EXPECT_EQ(watchdog->recoveryAttempt(), 5);
}

TEST_F(BlankScreenWatchdogTest, QuickSuccessiveRequestsLeaveOnePendingReload)
{
    recordLoadTimes();
    watchdog->scheduleRecoveryReload(QStringLiteral("provisional nav failed networkFailure/-102"));
    watchdog->scheduleRecoveryReload(QStringLiteral("watchdog (no commit)"));
    // The replaced request still counts as an attempt, which is why the remaining delay is 2 s and
    // not 1 s.
    EXPECT_EQ(watchdog->recoveryAttempt(), 2);
    // Five seconds is past both delays but short of the 15 s watchdog armed by the reload, so no
    // further attempt mixes in.
    scheduler.advance(5s);
    // The second request's 2 s delay replaced the first's.
    EXPECT_EQ(loadTimes(), std::vector<double>{2});
}

TEST_F(BlankScreenWatchdogTest, ATabThatShowedContentOrHasNoURLIsNeverRecoveryReloaded)
{
    watchdog->setHasCommittedContent(true);
    watchdog->scheduleRecoveryReload(QStringLiteral("didFail networkFailure/-106"));
    // The request is refused before it is counted, so it does not use up an attempt.
    EXPECT_EQ(watchdog->recoveryAttempt(), 0);

    // Content showing up while a reload waits stops it.
    watchdog->setHasCommittedContent(false);
    watchdog->scheduleRecoveryReload(QStringLiteral("didFail networkFailure/-106"));
    watchdog->setHasCommittedContent(true);
    scheduler.advance(1min);
    EXPECT_TRUE(tab.calls.isEmpty());

    watchdog->setHasCommittedContent(false);
    // Clears the attempt counted by the request above, so the zero checked at the end shows that
    // the request without a URL added nothing.
    watchdog->noteExplicitLoad();
    watchdog->setLastRequestedURL({});
    watchdog->scheduleRecoveryReload(QStringLiteral("watchdog (no commit)"));
    scheduler.advance(1min);
    EXPECT_TRUE(tab.calls.isEmpty());
    EXPECT_EQ(watchdog->recoveryAttempt(), 0);
    // Of the three requests only the second was accepted, when the tab was blank and had a URL.
    EXPECT_EQ(tab.recordsNamed(QStringLiteral("Blank-screen recovery scheduled")).size(), 1u);
}

TEST_F(BlankScreenWatchdogTest, FinishedAndExplicitLoadsResetTheSeries)
{
    watchdog->armBlankWatchdog();
    watchdog->scheduleRecoveryReload(QStringLiteral("a"));
    watchdog->scheduleRecoveryReload(QStringLiteral("b"));
    // A finished load ends everything at once: the attempt count, the waiting reload and the armed
    // watchdog.
    watchdog->noteLoadFinished();
    EXPECT_EQ(watchdog->recoveryAttempt(), 0);
    EXPECT_FALSE(watchdog->isRecoveryReloadPending());
    EXPECT_FALSE(watchdog->isWatchdogArmed());

    watchdog->armBlankWatchdog();
    watchdog->scheduleRecoveryReload(QStringLiteral("c"));
    watchdog->noteExplicitLoad();
    EXPECT_EQ(watchdog->recoveryAttempt(), 0);
    EXPECT_FALSE(watchdog->isRecoveryReloadPending());
    // An explicit load starts its own navigation, whose watchdog stays.
    EXPECT_TRUE(watchdog->isWatchdogArmed());
    // Long enough for the cancelled reload, due after 1 s, to have shown itself, yet short of the
    // 15 s at which the still armed watchdog would fire.
    scheduler.advance(10s);
    EXPECT_TRUE(tab.calls.isEmpty());
}

TEST_F(BlankScreenWatchdogTest, NetworkReturningRestartsAnExhaustedBlankTab)
{
    recordLoadTimes();
    watchdog->installNetworkReachableObserver();
    watchdog->installNetworkReachableObserver(); // once only
    // Five requests use up the attempts and the sixth finds none left. The fifth one's reload
    // still runs after 16 s, and its watchdog fires at 31 s, inside the minute below.
    for (int i = 0; i < 6; ++i)
        watchdog->scheduleRecoveryReload(QStringLiteral("didFail networkFailure/-106"));
    scheduler.advance(1min); // the one pending reload hangs, its watchdog exhausts
    loadSeconds.clear();
    // Moves the origin, so the retry after the network returns is expected at 1 s and not at 61 s.
    start = scheduler.now();

    center.post(auth::NetworkMonitor::networkBecameReachable);
    EXPECT_EQ(watchdog->recoveryAttempt(), 5) << "the observer acts on a later turn";
    // Runs the work that is due without moving time. The count goes from 5 to 1 because the
    // observer resets the series before it schedules, which also brings the delay back to 1 s.
    scheduler.runDue();
    EXPECT_EQ(watchdog->recoveryAttempt(), 1);
    const auto scheduled = tab.recordsNamed(QStringLiteral("Blank-screen recovery scheduled"));
    EXPECT_EQ(scheduled.back().metadata.value(QStringLiteral("reason")), QStringLiteral("network reachable"));
    EXPECT_EQ(scheduled.back().metadata.value(QStringLiteral("delay_seconds")), QStringLiteral("1"));
    EXPECT_TRUE(linesAt(Logger::Level::Notice).contains(QStringLiteral("Network reachable — retrying blank tab")));
    scheduler.advance(1s);
    EXPECT_EQ(loadTimes(), std::vector<double>{1});

    // A tab with content ignores the network.
    watchdog->setHasCommittedContent(true);
    // Ends the watchdog armed by the reload just made, so a load in the next minute could only
    // come from the notification.
    watchdog->noteLoadFinished();
    center.post(auth::NetworkMonitor::networkBecameReachable);
    scheduler.advance(1min);
    EXPECT_EQ(loadTimes().size(), 1u);

    // A notification whose turn comes after the watchdog is gone does nothing.
    watchdog->setHasCommittedContent(false);
    // Posted while the watchdog still exists and destroyed before the turn runs, so the queued
    // work must cope with its owner being gone.
    center.post(auth::NetworkMonitor::networkBecameReachable);
    watchdog.reset();
    scheduler.advance(1min);
    EXPECT_EQ(loadTimes().size(), 1u);
}

TEST_F(BlankScreenWatchdogTest, RendererCrashBurstsBackOffAfterTheThird)
{
    tab.currentUrl = QUrl(QStringLiteral("https://app.zelm.example/thread/7?token=s3cr3t#draft"));
    // Each reload commits on the next turn.
    tab.onLoad = [this] {
        loadSeconds.push_back(std::chrono::duration<double>(scheduler.now() - start).count());
        // Commits on a later turn, because the load hook runs inside the crash handler and the
        // checks after it should see the state the handler left.
        scheduler.schedule(Duration::zero(), [this] {
            watchdog->setHasCommittedContent(true);
            watchdog->cancelBlankWatchdog();
        });
    };
    watchdog->setHasCommittedContent(true);
    tab.loadingDocument = true;
    // Crash times (s), whether each is answered by an immediate reload, and
    // the burst count after it.
    struct Crash {
        int at;
        bool immediate;
        int count;
    };
    // Gaps of 5, 7 and 6 s keep adding to the burst, and the fourth crash is the first to be held
    // back. The 22 s gap before the last one starts the count again at 1, so it is reloaded at
    // once although the back-off retry is still waiting.
    const Crash crashes[] = {{0, true, 1}, {5, true, 2}, {12, true, 3}, {18, false, 4}, {40, true, 1}};
    for (const auto &crash : crashes) {
        // Advances by the difference to the current virtual time, so the crash times must be
        // listed in ascending order.
        scheduler.advance(start + std::chrono::seconds(crash.at) - scheduler.now());
        const auto before = loadTimes().size();
        watchdog->webContentProcessDidTerminate();
        EXPECT_EQ(loadTimes().size(), before + (crash.immediate ? 1 : 0)) << "crash at " << crash.at;
        EXPECT_EQ(watchdog->recentTerminationCount(), crash.count) << "crash at " << crash.at;
        EXPECT_FALSE(tab.loadingDocument);
        if (!crash.immediate) {
            EXPECT_FALSE(watchdog->hasCommittedContent());
            EXPECT_TRUE(watchdog->isTerminationRetryPending());
            EXPECT_FALSE(watchdog->isWatchdogArmed());
            EXPECT_TRUE(linesAt(Logger::Level::Error)
                            .contains(QStringLiteral("Web content process terminated repeatedly — backing off, "
                                                     "retrying after cooldown")));
        }
    }
    // The reload after the crash at 40 s committed: the back-off retry due
    // at 48 s finds content and stands down.
    scheduler.advance(start + 1min - scheduler.now());
    EXPECT_EQ(loadTimes(), (std::vector<double>{0, 5, 12, 40}));
    EXPECT_EQ(tab.calls.filter(QStringLiteral("reload renderer_recovery")).size(), 4);

    // Reported every time, the URL without its query and fragment.
    ASSERT_EQ(reporter.breadcrumbs.size(), 5u);
    const auto &crumb = reporter.breadcrumbs[0];
    EXPECT_EQ(crumb.level, telemetry::Breadcrumb::Level::Error);
    EXPECT_EQ(crumb.category, QStringLiteral("webview"));
    EXPECT_EQ(crumb.message, QStringLiteral("Web content process terminated"));
    EXPECT_EQ(crumb.data, (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://app.zelm.example/thread/7")}}));
    EXPECT_EQ(reporter.messages, QStringList(5, QStringLiteral("WKWebView content process terminated")));
    EXPECT_TRUE(linesAt(Logger::Level::Error)
                    .contains(QStringLiteral("Web content process terminated — url: https://app.zelm.example/thread/7")));
}

TEST_F(BlankScreenWatchdogTest, BackOffRetryStandsDownWhenThePageCommitsOrTheViewIsGone)
{
    // Four crashes at the same instant: three are reloaded at once and the fourth starts the 30 s
    // back-off.
    for (int i = 0; i < 4; ++i)
        watchdog->webContentProcessDidTerminate();
    ASSERT_TRUE(watchdog->isTerminationRetryPending());
    scheduler.advance(20s);
    watchdog->setHasCommittedContent(true);
    scheduler.advance(20s);
    EXPECT_EQ(tab.calls.filter(QStringLiteral("reload ")).size(), 3);
    // A retry that stands down leaves the count as it was; only a retry that reloads sets it to
    // zero, as checked further down.
    EXPECT_EQ(watchdog->recentTerminationCount(), 4);

    // Nothing commits: the retry reloads after 30 s, starts the count again
    // and arms the watchdog.
    scheduler.advance(1min);
    for (int i = 0; i < 4; ++i)
        watchdog->webContentProcessDidTerminate();
    tab.calls.clear();
    scheduler.advance(29s);
    // The filter keeps only reloads. Recovery loads are recorded as "load " plus the URL and do
    // not contain "reload ".
    EXPECT_TRUE(tab.calls.filter(QStringLiteral("reload ")).isEmpty());
    scheduler.advance(1s);
    EXPECT_EQ(tab.calls.filter(QStringLiteral("reload ")), QStringList{QStringLiteral("reload renderer_recovery")});
    EXPECT_EQ(watchdog->recentTerminationCount(), 0);
    EXPECT_TRUE(watchdog->isWatchdogArmed());

    // The retry's reload never commits, so recovery loads follow during this minute. The calls are
    // cleared afterwards so that only the next burst is counted.
    scheduler.advance(1min);
    tab.calls.clear();
    for (int i = 0; i < 4; ++i)
        watchdog->webContentProcessDidTerminate();
    tab.webViewPresent = false;
    // Passes the 30 s at which the retry is due. With the view gone it does nothing, leaving the
    // three immediate reloads.
    scheduler.advance(1min);
    EXPECT_EQ(tab.calls.filter(QStringLiteral("reload ")).size(), 3);

    // A crash with no URL to show logs "unknown".
    reporter.breadcrumbs.clear();
    tab.currentUrl = QUrl();
    watchdog->webContentProcessDidTerminate();
    ASSERT_EQ(reporter.breadcrumbs.size(), 1u);
    EXPECT_EQ(reporter.breadcrumbs[0].data.value(QStringLiteral("url")).toString(), QStringLiteral("unknown"));
}

TEST_F(BlankScreenWatchdogTest, DesktopShellCrashResetsStartupStateBeforeTheReload)
{
    watchdog->webContentProcessDidTerminate();
    // Compares the whole list, so it also shows that an ordinary tab gets no desktop reset.
    EXPECT_EQ(tab.calls, QStringList{QStringLiteral("reload renderer_recovery")});

    tab.desktopShell = true;
    watchdog->setHasCommittedContent(true); // the reload committed
    watchdog->cancelBlankWatchdog();
    scheduler.advance(1min);
    tab.calls.clear();
    watchdog->webContentProcessDidTerminate();
    // The list comparison checks the order as well: the reset has to come before the reload.
    EXPECT_EQ(tab.calls, (QStringList{QStringLiteral("desktop reset"), QStringLiteral("reload renderer_recovery")}));
}

TEST_F(BlankScreenWatchdogTest, RendererReloadThatNeverCommitsLeadsIntoRecovery)
{
    recordLoadTimes();
    watchdog->setHasCommittedContent(true);
    watchdog->webContentProcessDidTerminate();
    // The reload made at 0 s armed the watchdog through the hook, so it fires at 15 s and the
    // first recovery load follows 1 s later, at 16 s.
    scheduler.advance(15s);
    EXPECT_EQ(tab.recordsNamed(QStringLiteral("Blank-screen watchdog fired")).size(), 1u);
    scheduler.advance(1s);
    EXPECT_EQ(loadTimes(), (std::vector<double>{0, 16}));
    EXPECT_EQ(tab.calls.back(), QStringLiteral("load ") + appUrl.toString());
}

TEST_F(BlankScreenWatchdogTest, DestructionCancelsEveryPendingTimer)
{
    watchdog->armBlankWatchdog();
    watchdog->scheduleRecoveryReload(QStringLiteral("a"));
    // The fourth crash leaves a back-off retry waiting, so at least one timer is pending when the
    // watchdog is destroyed.
    for (int i = 0; i < 4; ++i)
        watchdog->webContentProcessDidTerminate();
    tab.calls.clear();
    watchdog.reset();
    // Checked before time moves, so the timers must be taken out of the scheduler by the
    // destructor and not merely do nothing when they come due.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    scheduler.advance(10min);
    EXPECT_TRUE(tab.calls.isEmpty());
}

} // namespace
} // namespace zelm::webview
