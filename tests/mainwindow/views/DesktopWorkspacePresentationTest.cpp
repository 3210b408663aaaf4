// The overlay decisions of the desktop workspace, as tables of inputs.
#include "mainwindow/views/DesktopWorkspacePresentation.h"
#include "mainwindow/views/RootView.h"

#include <gtest/gtest.h>

using namespace zelm::mainwindow;
using AuthState = RootViewModel::AuthState;
using P = DesktopWorkspacePresentation;

// Checks the order of precedence in resolve: ready beats every other flag, a workspace never
// presented gives launching, and only a presented one that is not ready gives recovering, which
// carries the usable and failed flags on.
TEST(DesktopWorkspacePresentation, ResolveTakesReadyFirstThenLaunchingThenRecovering)
{
    struct Case {
        bool presented, ready, usable, failed;
        P expected;
    };
    // In the third row usable and failed are both set, yet launching() takes no arguments, so they
    // have no effect until something was presented. The last three rows show each flag landing in
    // its own argument of recovering.
    const Case cases[] = {
        {false, true, false, false, P::ready()}, // ready even when nothing was presented
        {true, true, true, true, P::ready()},
        {false, false, true, true, P::launching()},
        {true, false, false, false, P::recovering(false, false)},
        {true, false, true, false, P::recovering(true, false)},
        {true, false, false, true, P::recovering(false, true)},
    };
    for (const Case &c : cases) {
        // Names the row when a check fails. The message writes bools as words run together, so the
        // launching row reads "falsefalsetruetrue".
        SCOPED_TRACE(testing::Message() << c.presented << c.ready << c.usable << c.failed);
        EXPECT_EQ(P::resolve(c.presented, c.ready, c.usable, c.failed), c.expected);
    }
    // Both recovering values here have failed set, so the usable flag alone makes the difference:
    // the overlay hides the workspace only when there is no usable content behind it.
    EXPECT_TRUE(P::recovering(false, true).obscuresWorkspace());
    EXPECT_FALSE(P::recovering(true, true).obscuresWorkspace());
    EXPECT_FALSE(P::launching().obscuresWorkspace());
    EXPECT_FALSE(P::ready().obscuresWorkspace());
}

namespace {
// The base input of the tests below: the messaging interface in the given state, all else at the
// struct's defaults. The tests count on those meaning no version result, no active tab, nothing
// presented and no failure, and then change single fields.
DesktopOverlayInputs desktop(AuthState state)
{
    DesktopOverlayInputs in;
    in.isMessaging = true;
    in.authState = state;
    return in;
}
} // namespace

// Each of the four states is tried with and without a presentation, and each of those with two
// blockers, so 16 inputs must give neither overlay. Each blocker is set on its own copy, which
// shows that one is enough.
TEST(DesktopWorkspacePresentation, NoOverlayInTheClassicInterfaceOrForAnUnsupportedBuild)
{
    for (AuthState state : {AuthState::Loading, AuthState::Unauthenticated, AuthState::Authenticated, AuthState::Offline}) {
        for (bool presented : {false, true}) {
            DesktopOverlayInputs in = desktop(state);
            in.hasPresentedDesktopWorkspace = presented;
            DesktopOverlayInputs classic = in;
            classic.isMessaging = false;
            DesktopOverlayInputs unsupported = in;
            unsupported.isVersionSupported = false;
            for (const DesktopOverlayInputs &blocked : {classic, unsupported}) {
                EXPECT_FALSE(desktopLaunchPending(blocked));
                EXPECT_FALSE(desktopRecoveryPresentation(blocked).has_value());
            }
        }
    }
    // An unknown version result does not block.
    DesktopOverlayInputs unknown = desktop(AuthState::Authenticated);
    EXPECT_TRUE(desktopLaunchPending(unknown));
}

// While loading, hasPresentedDesktopWorkspace decides which overlay shows, and the two exclude
// each other. An interactive sign-in turns both off.
TEST(DesktopWorkspacePresentation, LoadingShowsLaunchBeforeThePresentationAndRecoveryAfterItButNeitherForASignIn)
{
    DesktopOverlayInputs in = desktop(AuthState::Loading);
    EXPECT_TRUE(desktopLaunchPending(in));
    EXPECT_FALSE(desktopRecoveryPresentation(in));

    // The same input goes on with one field changed at a time, so each new result comes from that
    // field. The restore timeout arrives as the failed argument, while usable stays false without
    // an active tab.
    in.hasPresentedDesktopWorkspace = true;
    EXPECT_FALSE(desktopLaunchPending(in));
    EXPECT_EQ(desktopRecoveryPresentation(in), P::recovering(false, false));
    in.desktopRestoreTimedOut = true;
    EXPECT_EQ(desktopRecoveryPresentation(in), P::recovering(false, true));

    // The signing-in screen shows instead.
    for (bool presented : {false, true}) {
        DesktopOverlayInputs interactive = desktop(AuthState::Loading);
        interactive.isInteractiveSignIn = true;
        interactive.hasPresentedDesktopWorkspace = presented;
        EXPECT_FALSE(desktopLaunchPending(interactive));
        EXPECT_FALSE(desktopRecoveryPresentation(interactive));
    }
}

TEST(DesktopWorkspacePresentation, SignedInFollowsTheActiveTabUnlessTheBootstrapFailed)
{
    // Without an active tab: launching before a presentation, then a bare
    // recovery (no usable content, not failed).
    DesktopOverlayInputs none = desktop(AuthState::Authenticated);
    EXPECT_TRUE(desktopLaunchPending(none));
    EXPECT_FALSE(desktopRecoveryPresentation(none));
    none.hasPresentedDesktopWorkspace = true;
    EXPECT_FALSE(desktopLaunchPending(none));
    EXPECT_EQ(desktopRecoveryPresentation(none), P::recovering(false, false));

    DesktopOverlayInputs tab = desktop(AuthState::Authenticated);
    tab.hasPresentedDesktopWorkspace = true;
    // Only the first member is false, and that is startupReady: setting it below is what ends the
    // recovery. The other four together give both usable and failed.
    tab.activeTab = DesktopTabStartup{false, true, true, true, true};
    EXPECT_EQ(desktopRecoveryPresentation(tab), P::recovering(true, true));
    EXPECT_FALSE(desktopLaunchFailed(desktop(AuthState::Authenticated)));
    EXPECT_TRUE(desktopLaunchFailed(tab));
    // A ready tab leaves no overlay at all: the recovery presentation is then empty rather than a
    // ready() value.
    tab.activeTab->startupReady = true;
    EXPECT_FALSE(desktopRecoveryPresentation(tab));
    EXPECT_FALSE(desktopLaunchPending(tab));

    // A failed bootstrap silences both overlays, before a presentation as well as after one.
    for (bool presented : {false, true}) {
        DesktopOverlayInputs failed = desktop(AuthState::Authenticated);
        failed.hasPresentedDesktopWorkspace = presented;
        failed.desktopBootstrapFailed = true;
        EXPECT_FALSE(desktopLaunchPending(failed));
        EXPECT_FALSE(desktopRecoveryPresentation(failed));
    }
    // An earlier presentation does not bring the recovery back once the user is signed out or
    // offline.
    for (AuthState state : {AuthState::Unauthenticated, AuthState::Offline}) {
        DesktopOverlayInputs out = desktop(state);
        out.hasPresentedDesktopWorkspace = true;
        EXPECT_FALSE(desktopLaunchPending(out));
        EXPECT_FALSE(desktopRecoveryPresentation(out));
    }
    // The launch screen's failed form while loading is the restore timer's.
    DesktopOverlayInputs loading = desktop(AuthState::Loading);
    // A tab is present here, but the answer stays false until desktopRestoreTimedOut is set.
    loading.activeTab = DesktopTabStartup{false, false, true, false, false};
    EXPECT_FALSE(desktopLaunchFailed(loading));
    loading.desktopRestoreTimedOut = true;
    EXPECT_TRUE(desktopLaunchFailed(loading));
}

// Checks the choice of screen by state, then repeats each row for the three version results.
TEST(RootViewScreens, EachStateHasItsScreenAndAnUnsupportedBuildBlocksThemAll)
{
    using S = RootView::Screen;
    struct Case {
        AuthState state;
        bool interactive, resolved, messaging;
        S expected;
    };
    // While loading, only the messaging interface without an interactive sign-in gets
    // restoreBackground. Once signed in, an unresolved interface gives the spinner, and after that
    // messaging picks between the classic and the desktop workspace.
    const Case cases[] = {
        {AuthState::Loading, false, true, false, S::signingIn},
        {AuthState::Loading, true, true, false, S::signingIn},
        {AuthState::Loading, false, true, true, S::restoreBackground},
        {AuthState::Loading, true, true, true, S::signingIn},
        {AuthState::Unauthenticated, false, true, true, S::signIn},
        {AuthState::Offline, true, true, false, S::offline},
        {AuthState::Authenticated, false, false, false, S::interfaceSpinner},
        {AuthState::Authenticated, false, true, false, S::classicWorkspace},
        {AuthState::Authenticated, false, true, true, S::desktopWorkspace},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << c.interactive << c.resolved << c.messaging);
        // An unknown version (nullopt) must act like a supported one. Only an explicit false gives
        // updateRequired, whatever the rest of the row says.
        EXPECT_EQ(RootView::decideScreen(std::nullopt, c.state, c.interactive, c.resolved, c.messaging), c.expected);
        EXPECT_EQ(RootView::decideScreen(true, c.state, c.interactive, c.resolved, c.messaging), c.expected);
        EXPECT_EQ(RootView::decideScreen(false, c.state, c.interactive, c.resolved, c.messaging), S::updateRequired);
    }
}
