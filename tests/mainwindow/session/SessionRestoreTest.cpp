// Session restore: the failure decision, the retry waits in virtual time,
// the screens it ends on, and the flows that supersede or cancel it.

#include "RootFixture.h"

#include "RealtimeTestSupport.h"

#include "mainwindow/session/RejectedRestoreTransition.h"
#include "core/HttpTransportError.h"
#include "mainwindow/session/SessionRestore.h"

#include <algorithm>
#include <stdexcept>

namespace zelm::mainwindow::test {
namespace {

using namespace std::chrono_literals;
using Action = SessionRestoreFailureAction;

// The rows pin down which input wins. A terminal error or an absent session decides by itself,
// whatever the attempts and the network say. A transient error retries while attempts are left,
// even offline, and only on the last attempt does the network choose between the offline screen
// and sign-in.
TEST(SessionRestoreFailureDecider, DecidesByErrorAttemptsAndNetwork)
{
    const auto transient = std::make_exception_ptr(auth::ZelmAuthError::tokenFetchFailed(503, std::nullopt));
    const auto terminal = std::make_exception_ptr(auth::ZelmAuthError::sessionUnusable());
    const auto missingItem = std::make_exception_ptr(platform::KeychainError::itemNotFound());
    const auto noSession = std::make_exception_ptr(auth::ZelmAuthError::noSession());
    const auto other = std::make_exception_ptr(auth::ZelmAuthError::invalidCallback());
    const auto unreachable = std::make_exception_ptr(HttpTransportError::fromNetworkError(1)); // connection refused
    const auto timedOut = std::make_exception_ptr(HttpTransportError::timeout());
    // Not every transport error stands for being offline: with no attempts left and the system
    // online, this one ends on sign-in, while the refused connection and the timeout end on the
    // offline screen.
    const auto cancelled = std::make_exception_ptr(HttpTransportError::fromNetworkError(5));
    struct Case {
        const char *name;
        std::exception_ptr error;
        bool attemptsLeft;
        bool online;
        Action expected;
    };
    const Case cases[] = {
        {"terminal beats everything", terminal, true, false, Action::Reauthenticate},
        {"transient with attempts left, offline", transient, true, false, Action::Retry},
        {"transient with attempts left, online", transient, true, true, Action::Retry},
        {"transient, last attempt, online", transient, false, true, Action::ShowSignIn},
        {"transient, last attempt, offline", transient, false, false, Action::ShowOffline},
        // The system may not know it is offline: no answer at all is offline.
        {"unreachable, last attempt, system says online", unreachable, false, true, Action::ShowOffline},
        {"timed out, last attempt, system says online", timedOut, false, true, Action::ShowOffline},
        {"unreachable with attempts left", unreachable, true, true, Action::Retry},
        {"cancelled, last attempt, online", cancelled, false, true, Action::ShowSignIn},
        {"not transient", other, true, false, Action::ShowSignIn},
        // No stored session is never retried and never offline.
        {"keychain item missing, offline", missingItem, true, false, Action::ShowSignIn},
        {"keychain item missing, last attempt offline", missingItem, false, false, Action::ShowSignIn},
        {"no session, offline", noSession, true, false, Action::ShowSignIn},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // in the message tells which one failed.
    for (const Case &c : cases)
        EXPECT_EQ(SessionRestoreFailureDecider::decide(c.error, c.attemptsLeft, c.online), c.expected) << c.name;
}

TEST(SessionRestoreFailureDecider, NoStoredSessionIsDecidedByTypeNotByText)
{
    // A foreign error that merely mentions the keychain code is not the
    // missing-session case.
    const auto mentions = std::make_exception_ptr(std::runtime_error("lookup failed: errSecItemNotFound"));
    EXPECT_FALSE(isNoStoredSession(mentions));
    EXPECT_TRUE(isNoStoredSession(std::make_exception_ptr(platform::KeychainError::itemNotFound())));
    // The exception type alone is not enough. This is a KeychainError too, but its kind is
    // Refused, which does not say that the item is absent, so it must not be taken for a
    // signed-out user.
    EXPECT_FALSE(isNoStoredSession(std::make_exception_ptr(
        platform::KeychainError(platform::KeychainError::Kind::Refused, -25293, "refused"))));
    // A null pointer has to be answered before any rethrow, since std::rethrow_exception on null
    // is undefined behaviour.
    EXPECT_FALSE(isNoStoredSession(nullptr));
}

// The arguments are two pairs, each a generation compared with another reading of it. Equal pairs
// (3, 3) and (9, 9) publish, and a step in either one, 3 to 4 or 9 to 10, is enough to hold the
// result back.
TEST(SessionRestorePublicationPolicy, PublishesOnlyWhileBothGenerationsHold)
{
    EXPECT_TRUE(SessionRestorePublicationPolicy::shouldPublish(3, 3, 9, 9));
    EXPECT_FALSE(SessionRestorePublicationPolicy::shouldPublish(3, 4, 9, 9));
    EXPECT_FALSE(SessionRestorePublicationPolicy::shouldPublish(3, 3, 9, 10));
}

// The transition takes its steps as callables, so the test can record them by name and change the
// answer of the guard after a chosen number of questions. That shows where a newer sign-in stops
// the sequence, and that no step after that point runs.
TEST(RejectedRestoreTransition, RunsEveryStepInOrderWhileAllowed)
{
    VirtualScheduler clock;
    // How many times it answers yes before turning to no (a newer sign-in).
    for (const int yeses : {0, 1, 2, 3}) {
        QStringList steps;
        int asked = 0;
        // The returned closure copies the name but refers to the steps list, because it is called
        // long after record() itself has returned and has to append to the shared list.
        auto record = [&steps](const char *name) { return [&steps, name] { steps << QString::fromLatin1(name); }; };
        auto run = RejectedRestoreTransition::run(
            [&] {
                ++asked;
                return asked <= yeses;
            },
            record("invalidate"), record("markSignedOut"), record("clearUI"), record("stopServices"),
            [&steps]() -> QCoro::Task<void> {
                steps << QStringLiteral("tearDown");
                // The list is passed as a parameter because a coroutine's parameters are copied
                // into its frame. A capture would live in this temporary lambda object, which is
                // gone once the return statement ends, and a resumed coroutine would then read a
                // dead closure.
                return [](QStringList *s) -> QCoro::Task<void> {
                    *s << QStringLiteral("tornDown");
                    co_return;
                }(&steps);
            },
            [&steps]() -> QCoro::Task<void> {
                steps << QStringLiteral("logout");
                return [](QStringList *s) -> QCoro::Task<void> {
                    *s << QStringLiteral("loggedOut");
                    co_return;
                }(&steps);
            },
            record("present"));
        realtime::testing::await(clock, std::move(run));
        // Asked before anything and again after each of the two waits.
        EXPECT_EQ(asked, std::min(yeses + 1, 3)) << yeses;
        const QStringList all{QStringLiteral("invalidate"), QStringLiteral("markSignedOut"),
                              QStringLiteral("clearUI"),    QStringLiteral("stopServices"),
                              QStringLiteral("tearDown"),   QStringLiteral("tornDown"),
                              QStringLiteral("logout"),     QStringLiteral("loggedOut"),
                              QStringLiteral("present")};
        // Indexed by the number of yeses. With 0 nothing runs; with 1 the sequence stops after
        // "tornDown", the sixth entry; with 2 it stops after "loggedOut", the eighth; with 3 all
        // nine run and the sign-in screen is presented.
        const qsizetype ranUpTo[] = {0, 6, 8, 9};
        EXPECT_EQ(steps, all.mid(0, ranUpTo[yeses])) << yeses;
    }
}

class SessionRestoreTest : public RootFixture {};

// The attempts fall at 0 s, 1 s and 3 s of virtual time. Both passes fail in the same way three
// times, so the only thing that can send them to different screens is the network state at the
// end.
TEST_F(SessionRestoreTest, ThreeTransientFailuresWaitOneThenTwoSecondsAndEndByTheNetwork)
{
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        // The fakes live through both passes while the model is rebuilt, so their records are
        // emptied here. Otherwise the exact counts below would include the first pass.
        services.calls.clear();
        services.events.clear();
        services.logs.clear();
        services.crash.clear();
        services.networkConnected = online;
        services.cacheResults = {transientFailure(), transientFailure(), transientFailure()};
        RootViewModel &root = appeared();
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1);

        // One millisecond short of the wait, then the last one: the pair of steps proves the exact
        // length, where a single 1 s step would also accept a shorter wait. The 2 s wait is
        // checked the same way.
        advance(999ms);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1) << "the first wait is 1 s";
        advance(1ms);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 2);
        advance(1999ms);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 2) << "the second wait is 2 s";
        advance(1ms);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 3);
        advance(60s);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 3) << "no wait after the third attempt";

        // Three failures leave two breadcrumbs, numbered 1 and 2, because the third failure is not
        // followed by a retry.
        const auto retries = services.breadcrumbs(QStringLiteral("Session restore transient failure — retrying"));
        ASSERT_EQ(retries.size(), 2u);
        EXPECT_EQ(retries[0].data.value(QStringLiteral("attempt")).toInt(), 1);
        EXPECT_EQ(retries[1].data.value(QStringLiteral("attempt")).toInt(), 2);
        EXPECT_EQ(retries[0].data.value(QStringLiteral("error")).toString(), QStringLiteral("Couldn't connect to Zelm. Try again."));

        if (online) {
            EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
            EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 1);
            EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_offline")), 0);
            const auto failed = services.logsWith(QStringLiteral("Session restore failed"));
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].metadata.value(QStringLiteral("attempt")), QStringLiteral("3"));
            EXPECT_EQ(failed[0].level, RootServices::LogLevel::Error);
            // Running out of retries does not count as being signed out. The same field is "true"
            // when the keychain holds no session, so the two ways of reaching the sign-in screen
            // can be told apart in the logs.
            EXPECT_EQ(failed[0].metadata.value(QStringLiteral("signed_out")), QStringLiteral("false"));
            // Activations are let through again, but nothing is torn down: a transient failure
            // does not discard the tabs, unlike a refused session.
            EXPECT_EQ(tabHost.calls, QStringList{QStringLiteral("stopDeferringActivations")});
            EXPECT_FALSE(root.authError()) << "a restore that ends on sign-in sets no error";
        } else {
            EXPECT_EQ(root.authState(), AuthState::Offline);
            EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_offline")), 1);
            EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 0);
            const auto offline = services.logsWith(QStringLiteral("Session restore failed (offline)"));
            ASSERT_EQ(offline.size(), 1u);
            EXPECT_EQ(offline[0].metadata.value(QStringLiteral("attempt")), QStringLiteral("3"));
        }
        // The old model is destroyed before the next pass because make() builds the new one before
        // assignment drops the old, and two models would share the fakes for a moment. The tab
        // host's calls are cleared afterwards, so anything recorded during destruction goes too.
        model.reset();
        tabHost.calls.clear();
    }
}

// An absent session has nothing to retry, so it skips the waits and also overrides the network
// check that would otherwise lead to the offline screen.
TEST_F(SessionRestoreTest, NoStoredSessionGoesStraightToSignInEvenOffline)
{
    services.networkConnected = false;
    services.cacheResults = {noStoredSession()};
    RootViewModel &root = appeared();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated) << "no wait, no offline screen";
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1);
    EXPECT_TRUE(services.breadcrumbs(QStringLiteral("Session restore transient failure — retrying")).empty());
    const auto failed = services.logsWith(QStringLiteral("Session restore failed"));
    ASSERT_EQ(failed.size(), 1u);
    // The log line has the same text as after exhausted retries but is written at Debug instead of
    // Error, and the attempt is 1 because the first answer was final.
    EXPECT_EQ(failed[0].level, RootServices::LogLevel::Debug);
    EXPECT_EQ(failed[0].metadata.value(QStringLiteral("signed_out")), QStringLiteral("true"));
    EXPECT_EQ(failed[0].metadata.value(QStringLiteral("attempt")), QStringLiteral("1"));
    EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_offline")), 0);
    // Longer than both retry waits together (1 s + 2 s), so a retry scheduled by mistake would
    // show up in the count.
    advance(10s);
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1);
}

// The failure is neither transient nor terminal nor an absent session. It ends on the sign-in
// screen at once and is still counted as a failed restore.
TEST_F(SessionRestoreTest, ANonTransientFailureShowsSignInAfterOneAttempt)
{
    services.cacheResults = {browserFailure()};
    RootViewModel &root = appeared();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1);
    EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 1);
}

// A terminal failure differs from the other routes to the sign-in screen in two ways: the model
// keeps an error for the screen to show, and the window and the stored session are cleaned up
// before it appears.
TEST_F(SessionRestoreTest, ATerminalFailureTearsDownAndShowsSignInWithTheError)
{
    services.cacheResults = {refusedSession()};
    RootViewModel &root = appeared();

    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    ASSERT_TRUE(root.authError());
    EXPECT_EQ(root.authErrorDescription(), QStringLiteral("Sign in again to continue."));
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1) << "no wait, no retry";

    // The signed-out state is applied before the services are stopped, and the client logs out
    // only after that. The comparison is exact, so a call added, dropped or moved in the teardown
    // has to be changed here as well.
    const QStringList expected{
        QStringLiteral("prepareForTerminalLogout"),
        QStringLiteral("isSynced:false"),
        QStringLiteral("resetEngagement"),
        QStringLiteral("applySession:signedOut:session_restore_rejected"),
        QStringLiteral("clearCachedAuthInfo"),
        QStringLiteral("clearLaunchAvatar"),
        QStringLiteral("resetPanels"),
        QStringLiteral("stopDeviceTools"),
        QStringLiteral("stopConnectionWatchdog"),
        QStringLiteral("stopAdminState"),
        QStringLiteral("stopBadgeSubscription"),
        QStringLiteral("logout"),
        QStringLiteral("resetAnalytics"),
    };
    // Works on a copy and removes two start-up calls that do not belong to the teardown, so that
    // the rest can be compared in order.
    QStringList seen = services.calls;
    seen.removeAll(QStringLiteral("loginFromCache"));
    seen.removeAll(QStringLiteral("retryPendingServerRevocations"));
    EXPECT_EQ(seen, expected);
    // The tab host keeps its own list, so this checks the order among its calls but not how they
    // interleave with the service calls above.
    EXPECT_EQ(tabHost.calls, (QStringList{QStringLiteral("tearDown"), QStringLiteral("stopDeferringActivations"),
                                          QStringLiteral("prepareForRemoval:main"),
                                          QStringLiteral("prepareForRemoval:second"),
                                          QStringLiteral("removeAllWebsiteData")}));
    EXPECT_EQ(services.count(QStringLiteral("revokeServerSession")), 0) << "the server already refused it";
}

// The user signs in again while the refused session's teardown is still
// running: the teardown ends there, and the new session keeps the window
// and its analytics identity.
TEST_F(SessionRestoreTest, ASignInDuringTheTeardownKeepsTheNewSession)
{
    services.cacheResults = {refusedSession()};
    // Has to be set before appeared(), because the teardown begins during that call. The fake then
    // parks it on pendingTearDown until the test answers.
    tabHost.holdTearDown = true;
    RootViewModel &root = appeared();
    ASSERT_TRUE(tabHost.pendingTearDown);
    // The sign-in screen comes last in the transition, so a teardown that is still held leaves the
    // window loading.
    EXPECT_EQ(root.authState(), AuthState::Loading);

    root.startSignIn(auth::ZelmAuthMethod::Google);
    ASSERT_EQ(services.pendingLogins.size(), 1u);
    services.pendingLogins[0]->set(signedInAs(QStringLiteral("again")));
    settle();
    ASSERT_EQ(root.authState(), AuthState::Authenticated);

    // Released only now, after the new session has been published. The guard asked after this wait
    // says no, so the client logout, the analytics reset and the sign-in screen with its error are
    // not reached.
    tabHost.pendingTearDown->set(true);
    settle();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    EXPECT_FALSE(root.authError());
    EXPECT_EQ(services.count(QStringLiteral("logout")), 0);
    EXPECT_EQ(services.count(QStringLiteral("resetAnalytics")), 0);
}

TEST_F(SessionRestoreTest, ReauthenticationAfterANewerSignInTearsNothingDown)
{
    // With no queued result the cached login stays in flight, and the test decides when it
    // answers.
    services.cacheResults = {};
    RootViewModel &root = appeared();
    ASSERT_EQ(services.pendingCacheLogins.size(), 1u);
    // The restore's result arrives only after a sign-in took the window.
    root.startSignIn(auth::ZelmAuthMethod::Microsoft);
    services.pendingCacheLogins[0]->set(refusedSession());
    settle();
    // Even the first teardown step is absent. The guard is asked before anything is done, which
    // matters here because a refused session would otherwise wipe the window that the new sign-in
    // now owns.
    EXPECT_EQ(services.count(QStringLiteral("prepareForTerminalLogout")), 0);
    EXPECT_TRUE(tabHost.calls.isEmpty());
    // This loading state belongs to the Microsoft sign-in, which has no result yet, and not to the
    // restore.
    EXPECT_EQ(root.authState(), AuthState::Loading);
    EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 0);
}

// Run once for each of the two waits. The number of the wait equals the number of attempts made so
// far, which is why the same variable serves as the expected count.
TEST_F(SessionRestoreTest, ASignInDuringTheWaitDropsTheRestore)
{
    for (const auto wait : {1, 2}) {
        SCOPED_TRACE(wait);
        services.calls.clear();
        services.pendingLogins.clear();
        services.cacheResults = {transientFailure(), transientFailure(), transientFailure()};
        RootViewModel &root = appeared();
        // One second ends the first wait, and the second attempt then fails and starts the 2 s
        // wait. Without this step the sign-in comes during the first wait.
        if (wait == 2)
            advance(1s);
        ASSERT_EQ(services.count(QStringLiteral("loginFromCache")), wait);

        root.startSignIn(auth::ZelmAuthMethod::Google);
        settle();
        EXPECT_EQ(root.authState(), AuthState::Loading);
        // Outlasts whichever wait was running, so a restore that had survived the sign-in would
        // have made its next attempt by now.
        advance(10s);
        EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), wait) << "no attempt after the sign-in began";
        EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 0);
        EXPECT_EQ(root.authState(), AuthState::Loading);

        ASSERT_EQ(services.pendingLogins.size(), 1u);
        // Shows that dropping the restore did not disturb the sign-in that replaced it: its login
        // is the only one pending, and its result still gets published.
        services.pendingLogins[0]->set(signedInAs(QStringLiteral("user-1")));
        settle();
        EXPECT_EQ(root.authState(), AuthState::Authenticated);
        model.reset();
        settle();
    }
}

// Three endings in turn: the window closes during a retry wait, the window closes with a login in
// flight, and the model is destroyed with a login in flight. None of them may publish a session.
TEST_F(SessionRestoreTest, ClosingTheWindowOrDestroyingTheModelEndsTheRestoreWithoutEffect)
{
    services.cacheResults = {transientFailure(), transientFailure(), transientFailure()};
    RootViewModel &root = appeared();
    root.disappear();
    advance(10s);
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 1) << "no attempt from a closed window";
    EXPECT_EQ(root.authState(), AuthState::Loading);
    EXPECT_EQ(services.eventCount(QStringLiteral("session_restore_failed")), 0);

    // A result that arrives after the window closed publishes nothing.
    model.reset();
    // Two of the three queued failures were not used above. Left in place they would answer the
    // next login at once, and the case needs it to stay pending.
    services.cacheResults.clear();
    services.calls.clear();
    RootViewModel &again = appeared();
    ASSERT_EQ(services.pendingCacheLogins.size(), 1u);
    again.disappear();
    EXPECT_TRUE(services.cacheLoginTokens.back().isCancelled()) << "the login in flight is cancelled too";
    // The success is delivered although the token is cancelled, since a login may finish
    // regardless. The closed window has to ignore the result itself and not rely on the
    // cancellation.
    services.pendingCacheLogins[0]->set(signedInAs(QStringLiteral("user-1")));
    settle();
    EXPECT_EQ(again.authState(), AuthState::Loading);
    EXPECT_EQ(services.count(QStringLiteral("applySession:signedIn:session_restored")), 0);

    // The model going away while a login is in flight.
    services.pendingCacheLogins.clear();
    appeared();
    ASSERT_EQ(services.pendingCacheLogins.size(), 1u);
    // The handle is kept apart so that the login can still be answered after the model is gone.
    // The coroutine's continuation must then touch nothing that belonged to the model.
    auto pending = services.pendingCacheLogins[0];
    model.reset();
    pending->set(signedInAs(QStringLiteral("user-1")));
    settle();
    EXPECT_EQ(services.count(QStringLiteral("applySession:signedIn:session_restored")), 0);
}

TEST_F(SessionRestoreTest, ASuccessPublishesTheSessionAndStartsTheServices)
{
    services.cacheResults = {signedInAs(QStringLiteral("user-42"))};
    RootViewModel &root = appeared();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    QStringList seen = services.calls;
    seen.removeAll(QStringLiteral("loginFromCache"));
    seen.removeAll(QStringLiteral("retryPendingServerRevocations"));
    // The identity is saved and the session applied before the foreground, the desktop UI, the
    // subscriptions and the device services start, so those find a signed-in session. Reordering
    // the start-up means changing this list.
    const QStringList expected{
        QStringLiteral("saveCachedAuthInfo:user-42@example.com"),
        QStringLiteral("identify:user-42"),
        QStringLiteral("pointConvexClientAtMainClient"),
        QStringLiteral("isSynced:true"),
        QStringLiteral("applySession:signedIn:session_restored"),
        QStringLiteral("beginColdForeground"),
        QStringLiteral("persistPendingForegrounds"),
        QStringLiteral("startDesktopUI"),
        QStringLiteral("startBadgeSubscription"),
        QStringLiteral("registerForRemoteNotifications"),
        QStringLiteral("promptPermissionsOnboarding"),
        QStringLiteral("startDeviceTools"),
        QStringLiteral("startConnectionWatchdog"),
        QStringLiteral("startAdminState"),
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(services.eventCount(QStringLiteral("session_restored")), 1);
    EXPECT_EQ(services.breadcrumbs(QStringLiteral("Session restored from cache")).size(), 1u);
    EXPECT_EQ(client.activeCount(QStringLiteral("assistant/queries:getPersonalAssistant")), 1);
}

// The window itself starts nothing new here. What moves is the shared generation, so this covers
// the other half of the publication rule: a result obtained before a sign-out elsewhere must not
// sign the user back in.
TEST_F(SessionRestoreTest, ASuccessAfterTheAuthBoundaryMovedIsDropped)
{
    RootViewModel &root = appeared();
    ASSERT_EQ(services.pendingCacheLogins.size(), 1u);
    // Raised after the login has started and before it answers, so the value the restore began
    // with no longer matches when the success arrives.
    ++services.generation; // a sign-out elsewhere
    services.pendingCacheLogins[0]->set(signedInAs(QStringLiteral("user-1")));
    settle();
    EXPECT_EQ(root.authState(), AuthState::Loading);
    EXPECT_EQ(services.count(QStringLiteral("saveCachedAuthInfo:user-1@example.com")), 0);
    EXPECT_EQ(services.count(QStringLiteral("identify:user-1")), 0);
    EXPECT_EQ(services.count(QStringLiteral("startDeviceTools")), 0);
}

// Tabs that can be reused mean that a session is already running, so the model is authenticated
// from construction, before appear() is called.
TEST_F(SessionRestoreTest, ReusableTabsAuthenticateAtOnceWithoutARestore)
{
    tabHost.reusable = true;
    RootViewModel &root = make();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    // Serves as a marker: if it is still true after appear(), the start-up path has left the flag
    // alone.
    root.setDesktopRestoreTimedOut(true);
    root.appear();
    settle();
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 0);
    EXPECT_TRUE(services.logsWith(QStringLiteral("restoreSession starting")).empty());
    EXPECT_TRUE(root.desktopRestoreTimedOut()) << "untouched";
}

} // namespace
} // namespace zelm::mainwindow::test
