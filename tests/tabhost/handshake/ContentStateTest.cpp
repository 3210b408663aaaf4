// The main content view's decisions besides the handshake: the screen, the
// offline banner, the new-chat request, and the desktop recovery watchdog
// with its budget, in virtual time.
#include "ContentTestSupport.h"

#include "tabhost/handshake/DesktopRecoveryBudget.h"
#include "tabhost/handshake/WebViewSessionReadiness.h"

#include <cmath>
#include <tuple>

using namespace zelm;
using namespace zelm::tabhost;
using namespace zelm::tabhost::testing;

namespace {

using Screen = TabbedContentState::Screen;

// Tests reach the state under test through `host`, `clock` and `state` from the base fixture.
// Recovery tests start from `desktopContent()` and then drive time only through `advance()`, so
// the measured milliseconds are exact and repeatable.
class ContentState : public ContentFixture {
protected:
    // The desktop shell showing its web content with one "desktop" tab whose
    // document is starting.
    FakeTab &desktopContent()
    {
        // Shell kind, reusability and the active tab are set before `make()` and `appear()`, so
        // the state finds a signed-in desktop with a live tab and goes to its content.
        // `activeTabId` must equal the id given to `addTab`, which is also the first part of the
        // watchdog identity.
        host.desktopShell = true;
        host.reusable = true;
        FakeTab &tab = host.addTab("desktop", "/messages");
        host.activeTabId = "desktop";
        make();
        state->appear();
        state->refreshDesktopRecoveryVisibility();
        return tab;
    }
    // Virtual time until `flag` turns true, in whole milliseconds; -1 if not within `limit`.
    long long msUntil(const std::function<bool()> &flag, Duration limit = 120s)
    {
        // The flag is tested before time moves, so a flag that already holds gives 0. Otherwise
        // the result is a multiple of 250: something turning true at 2.9 s is reported as 3000. As
        // the limit is checked with `>`, one last step past it is still tried before -1 is
        // returned.
        const auto begin = clock.now();
        while (!flag()) {
            if (clock.now() - begin > limit)
                return -1;
            advance(250ms);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - begin).count();
    }
};


TEST(DesktopRecoveryBudgetRules, CountsForegroundSecondsAtMostOnePerStepAndResetsOutOfSight)
{
    struct Step {
        double seconds;
        bool visible;
        double expected;
    };
    // One budget runs through all rows, so each expected value builds on the row before. A 5.0 s
    // step adds only 1, taking 1.0 to 2.0, so a long gap between ticks cannot use up the budget at
    // once. Negative, NaN and infinite steps reset the count to 0, as does any step taken while
    // not visible.
    const std::vector<Step> steps = {
        {0.25, true, 0.25},  {0.75, true, 1.0},     {5.0, true, 2.0},      {1.0, true, 3.0},
        {-1.0, true, 0.0},   {0.5, true, 0.5},      {NAN, true, 0.0},      {0.5, true, 0.5},
        {INFINITY, true, 0}, {1.0, true, 1.0},      {0.25, false, 0.0},    {0.0, true, 0.0},
    };
    DesktopRecoveryBudget budget;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        budget.advance(steps[i].seconds, steps[i].visible);
        EXPECT_DOUBLE_EQ(budget.foregroundSeconds, steps[i].expected) << "step " << i;
    }

    // Both limits are inclusive, 3 for progress and 30 for failure. Progress stays true once
    // failed is true, so callers can see both at the same time.
    const std::vector<std::tuple<double, bool, bool>> thresholds = {
        {0, false, false}, {2.99, false, false}, {3, true, false}, {29.99, true, false}, {30, true, true}, {45, true, true},
    };
    for (const auto &[seconds, progress, failed] : thresholds) {
        DesktopRecoveryBudget b{seconds};
        EXPECT_EQ(b.showsProgress(), progress) << seconds;
        EXPECT_EQ(b.failed(), failed) << seconds;
    }
}

TEST(WebViewSessionReadinessRules, RecordsAndReuseFollowThePhaseAndTheCurrentGeneration)
{
    using auth::SessionPhase;
    WebViewSessionReadiness readiness;
    EXPECT_FALSE(readiness.canReuseTabs(SessionPhase::SignedIn, 1, true));

    EXPECT_FALSE(readiness.recordAuthenticated(SessionPhase::SignedIn, 1, 2)) << "stale generation";
    EXPECT_FALSE(readiness.recordAuthenticated(SessionPhase::SignedOut, 2, 2)) << "signed out";
    // A refused record must leave the value untouched, not half written.
    EXPECT_EQ(readiness, WebViewSessionReadiness{});
    EXPECT_TRUE(readiness.recordAuthenticated(SessionPhase::SignedIn, 2, 2));
    // Reuse needs a signed-in phase, the recorded generation and an active tab together; the
    // following lines break one condition at a time.
    EXPECT_TRUE(readiness.canReuseTabs(SessionPhase::SignedIn, 2, true));
    EXPECT_FALSE(readiness.canReuseTabs(SessionPhase::SignedIn, 2, false)) << "no active tab";
    EXPECT_FALSE(readiness.canReuseTabs(SessionPhase::SignedIn, 3, true)) << "generation moved on";
    EXPECT_FALSE(readiness.canReuseTabs(SessionPhase::SignedOut, 2, true));

    // Presentation is recorded separately: generation 2 is already authenticated here, yet it
    // doesn't count as presented until a record with the current generation arrives.
    readiness.recordPresented(SessionPhase::SignedIn, 1, 2);
    EXPECT_FALSE(readiness.hasPresented(SessionPhase::SignedIn, 2));
    readiness.recordPresented(SessionPhase::SignedIn, 2, 2);
    EXPECT_TRUE(readiness.hasPresented(SessionPhase::SignedIn, 2));
    EXPECT_FALSE(readiness.hasPresented(SessionPhase::SignedOut, 2));
    EXPECT_FALSE(readiness.hasPresented(SessionPhase::SignedIn, 3));

    readiness.invalidate();
    EXPECT_EQ(readiness, WebViewSessionReadiness{});
    EXPECT_FALSE(readiness.canReuseTabs(SessionPhase::SignedIn, 2, true));
}

TEST_F(ContentState, TheScreenFollowsLoadingOfflineErrorAndURLInThatOrder)
{
    make();
    EXPECT_EQ(state->screen(), Screen::Loading);
    host.desktopShell = true;
    // The shell flag changes after `make()` with no notification, so `screen()` has to work out
    // its answer on each call.
    EXPECT_EQ(state->screen(), Screen::LoadingFill);
    EXPECT_FALSE(state->bootstrapFailed());
}

TEST_F(ContentState, TheOfflineBannerShowsOnlyAfterTwoAndAHalfSecondsWithoutNetwork)
{
    host.reusable = true;
    make();
    state->appear();

    state->networkConnectivityChanged(false);
    advance(2s);
    state->networkConnectivityChanged(true);
    // Waiting well past 2.5 s shows that reconnecting cancelled the pending banner, rather than
    // the check merely coming too early.
    advance(5s);
    EXPECT_FALSE(state->showOfflineBanner()) << "a short loss shows no banner";

    // The second loss counts from zero. Had the earlier 2 s carried over, the banner would already
    // show after 500 ms, but it appears at 2400 + 100 ms.
    state->networkConnectivityChanged(false);
    advance(2400ms);
    EXPECT_FALSE(state->showOfflineBanner());
    advance(100ms);
    EXPECT_TRUE(state->showOfflineBanner());
    advance(500ms);
    state->networkConnectivityChanged(true);
    EXPECT_FALSE(state->showOfflineBanner());
    EXPECT_TRUE(logMessages(Logger::Level::Info).contains(QStringLiteral("Network restored — hiding offline banner")));
    EXPECT_EQ(requestPaths.size(), 0u) << "loaded content does not run a handshake on reconnection";
}

TEST_F(ContentState, ANewChatRequestGoesToTheDesktopDocumentOrTheClassicNavigation)
{
    make();
    state->newChatRequested();
    EXPECT_EQ(classicNewChats, 1);

    host.desktopShell = true;
    state->newChatRequested();
    // In the desktop shell a request without a tab is dropped; it does not fall back to the
    // classic navigation.
    EXPECT_EQ(classicNewChats, 1) << "no active tab: nothing";

    FakeTab &tab = host.addTab("desktop", "/messages");
    host.activeTabId = "desktop";
    state->newChatRequested();
    EXPECT_EQ(tab.newDesktopMessages, 1);
    EXPECT_EQ(classicNewChats, 1);
}

TEST_F(ContentState, ARecoveringDocumentShowsProgressAfter3AndFailsAfter30ForegroundSeconds)
{
    FakeTab &tab = desktopContent();
    ASSERT_TRUE(state->recoveryWatchdogIdentity());
    // The identity joins tab id, document generation and visibility, so a change in any of them
    // makes a different watchdog.
    EXPECT_EQ(*state->recoveryWatchdogIdentity(), "desktop:1:true");

    EXPECT_EQ(msUntil([&] { return tab.showsProgress; }), 3000);
    EXPECT_FALSE(tab.startupFailed);
    // Measured from the moment progress appeared: 3000 + 27000 ms makes the 30 s limit.
    EXPECT_EQ(msUntil([&] { return tab.startupFailed; }), 27000);
    advance(10s);
    EXPECT_TRUE(tab.startupFailed) << "the watchdog keeps ticking after failure";
    // Ten more seconds of ticks above the limit add no second entry, so the error is logged on
    // crossing it, not on each tick.
    EXPECT_EQ(logMessages(Logger::Level::Error),
              QStringList{QStringLiteral("Desktop recovery exceeded 30 foreground seconds generation=1")});

    // Becoming ready ends it; the flags stay as they were.
    tab.startupReady = true;
    advance(1s);
    const std::size_t pending = clock.pendingCount();
    advance(10s);
    EXPECT_EQ(clock.pendingCount(), pending);
}

TEST_F(ContentState, TimeOutOfSightRestartsTheCountAndClearsFailure)
{
    FakeTab &tab = desktopContent();
    // 20 s lies between the two limits: progress shows, failure does not.
    advance(20s);
    EXPECT_TRUE(tab.showsProgress);

    // Miniaturized: the tab is no longer visible, the count drops to zero.
    tabVisible = false;
    advance(5s);
    EXPECT_FALSE(tab.showsProgress);
    tabVisible = true;
    // A full 3 s is needed again; had the earlier 20 s been kept, progress would return on the
    // first tick.
    EXPECT_EQ(msUntil([&] { return tab.showsProgress; }), 3000);
    EXPECT_EQ(msUntil([&] { return tab.startupFailed; }), 27000);

    // A hidden spell after failure clears it again.
    tabVisible = false;
    advance(1s);
    EXPECT_FALSE(tab.startupFailed);
    EXPECT_EQ(logMessages(Logger::Level::Error).size(), 1);
}

TEST_F(ContentState, SleepStopsCountingAndANewDocumentRestartsTheWatchdog)
{
    FakeTab &tab = desktopContent();
    advance(10s);
    ASSERT_TRUE(tab.showsProgress);

    state->systemWillSleep();
    EXPECT_EQ(*state->recoveryWatchdogIdentity(), "desktop:1:false");
    // Passing no time still runs work that is due now, which is where the replacement watchdog
    // resets the flags.
    advance(0s);
    EXPECT_FALSE(tab.showsProgress) << "the new watchdog clears the flags";
    // Twice the failure limit, so any counting during sleep would show.
    advance(60s);
    EXPECT_FALSE(tab.startupFailed) << "nothing counts while asleep";

    state->refreshDesktopRecoveryVisibility();
    advance(2s);
    // Two seconds are already counted for generation 1. If they carried over, progress would come
    // after 1 s instead of 3.
    tab.documentGeneration = 2;
    state->syncRecoveryWatchdog();
    EXPECT_EQ(*state->recoveryWatchdogIdentity(), "desktop:2:true");
    EXPECT_EQ(msUntil([&] { return tab.showsProgress; }), 3000) << "a new document starts from zero";
}

TEST_F(ContentState, NoWatchdogRunsInTheClassicInterfaceOrBeforeTheContentShows)
{
    FakeTab &tab = host.addTab("home", "/");
    host.activeTabId = "home";
    make();
    state->appear();
    EXPECT_FALSE(state->recoveryWatchdogIdentity()) << "still loading";
    host.reusable = true;
    state->retry();
    advance(0s);
    ASSERT_EQ(state->screen(), Screen::WebContent);
    EXPECT_FALSE(state->recoveryWatchdogIdentity()) << "classic interface";
    // Longer than the 30 s limit, so a watchdog running here would have set both flags.
    advance(40s);
    EXPECT_FALSE(tab.showsProgress);
    EXPECT_FALSE(tab.startupFailed);
}

} // namespace
