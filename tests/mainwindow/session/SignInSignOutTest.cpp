// Interactive sign-in, sign-out, the requests that start them, and the
// observers of the network and of backend session expiry.

#include "RootFixture.h"

#include "core/NotificationNames.h"

namespace zelm::mainwindow::test {
namespace {

using namespace std::chrono_literals;

// Brings a window to a known state through the real start-up path, then empties the recorded
// calls, events, logs and tab host calls, so that a test sees only what its own actions cause. The
// mutations recorded by the client are not emptied, so a test that counts them has to take care of
// that itself.
class SignInSignOutTest : public RootFixture {
protected:
    // A window that ended on the sign-in screen.
    RootViewModel &signedOut()
    {
        services.cacheResults = {noStoredSession()};
        RootViewModel &root = appeared();
        // EXPECT because this helper returns a value: the ASSERT macros contain a plain return and
        // compile only in functions returning void.
        EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
        services.calls.clear();
        services.events.clear();
        services.logs.clear();
        tabHost.calls.clear();
        return root;
    }
    RootViewModel &signedIn()
    {
        // Signs in through the cached session and not through the interactive flow, so no login is
        // left in pendingLogins and a test can start its own from there.
        services.cacheResults = {signedInAs(QStringLiteral("user-1"))};
        RootViewModel &root = appeared();
        EXPECT_EQ(root.authState(), AuthState::Authenticated);
        services.calls.clear();
        services.events.clear();
        services.logs.clear();
        tabHost.calls.clear();
        return root;
    }
};

// Follows one sign-in from the button to the running services. The state is checked twice, once
// while the browser login is pending and once after it has answered.
TEST_F(SignInSignOutTest, ASuccessfulSignInPublishesTheSession)
{
    RootViewModel &root = signedOut();
    root.startSignIn(auth::ZelmAuthMethod::Microsoft);
    settle();
    EXPECT_EQ(root.authState(), AuthState::Loading);
    EXPECT_TRUE(root.isInteractiveSignIn());
    EXPECT_EQ(root.selectedAuthMethod(), auth::ZelmAuthMethod::Microsoft);
    const auto pressed = services.event(QStringLiteral("login_button_pressed"));
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->metadata.value(QStringLiteral("app_version_full")), QStringLiteral("1.4.2 (812)"));
    EXPECT_EQ(pressed->metadata.value(QStringLiteral("build_number")), QStringLiteral("812"));

    ASSERT_EQ(services.pendingLogins.size(), 1u);
    // Changed while the login is pending, so the success path finds the application in the
    // background, as it is when the user finishes in a browser.
    services.applicationActive = false;
    services.pendingLogins[0]->set(signedInAs(QStringLiteral("user-9")));
    settle();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    // After the preferred method and the login call, the sequence matches the one a restored
    // session runs, apart from the reason "sign_in" and the foreground call that an inactive
    // application leaves out. The list is exact, so a new start-up step has to be added to both
    // tests.
    const QStringList expected{
        QStringLiteral("preferredAuthMethod:microsoft-login"),
        QStringLiteral("login"),
        QStringLiteral("saveCachedAuthInfo:user-9@example.com"),
        QStringLiteral("identify:user-9"),
        QStringLiteral("pointConvexClientAtMainClient"),
        QStringLiteral("isSynced:true"),
        QStringLiteral("applySession:signedIn:sign_in"),
        // Inactive: no foreground episode.
        QStringLiteral("persistPendingForegrounds"),
        QStringLiteral("startDesktopUI"),
        QStringLiteral("startBadgeSubscription"),
        QStringLiteral("registerForRemoteNotifications"),
        QStringLiteral("promptPermissionsOnboarding"),
        QStringLiteral("startDeviceTools"),
        QStringLiteral("startConnectionWatchdog"),
        QStringLiteral("startAdminState"),
    };
    EXPECT_EQ(services.calls, expected);
    // Only the names are gathered, because this check is about order: the press, then the
    // callback, then the success.
    QStringList names;
    for (const auto &e : services.events)
        names << e.name;
    EXPECT_EQ(names, (QStringList{QStringLiteral("login_button_pressed"), QStringLiteral("oauth_callback_received"),
                                  QStringLiteral("login_succeeded")}));
    EXPECT_EQ(services.breadcrumbs(QStringLiteral("OAuth callback received, login succeeded")).size(), 1u);
    EXPECT_TRUE(client.mutations.empty()) << "no push token on Linux, no registration";
}

TEST_F(SignInSignOutTest, AFailedSignInShowsTheErrorAndReportsIt)
{
    RootViewModel &root = signedOut();
    root.startSignIn(auth::ZelmAuthMethod::Google);
    // No settle() is needed before this line: startSignIn() reaches the login call before it
    // returns, so the pending entry is already there.
    services.pendingLogins[0]->set(browserFailure());
    settle();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(root.authErrorDescription(), QStringLiteral("Sign-in didn't finish. Try again."));
    const auto failed = services.event(QStringLiteral("login_failed"));
    ASSERT_TRUE(failed);
    // The event carries the same text the user sees on the screen, so a report and a screenshot
    // can be matched.
    EXPECT_EQ(failed->metadata.value(QStringLiteral("error")), QStringLiteral("Sign-in didn't finish. Try again."));
    EXPECT_EQ(failed->metadata.value(QStringLiteral("app_version_full")), QStringLiteral("1.4.2 (812)"));
    // A failed interactive sign-in also goes to the crash reporter. The phase tells it apart from
    // other errors with the same "auth" tag.
    const auto errors = services.crash.errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].tags.value(QStringLiteral("subsystem")), QStringLiteral("auth"));
    EXPECT_EQ(errors[0].extras.value(QStringLiteral("phase")).toString(), QStringLiteral("sign_in"));

    // The next sign-in clears the error.
    root.startSignIn(auth::ZelmAuthMethod::Google);
    EXPECT_FALSE(root.authError());
}

// The browser did not open the page: the signing-in screen offers it to copy
// while the sign-in waits, and only for the interactive sign-in on screen.
TEST_F(SignInSignOutTest, AnUnopenedSignInPageIsOfferedUntilTheWaitEnds)
{
    RootViewModel &root = signedOut();
    ASSERT_TRUE(services.browserFailureListener) << "listening while the window is up";
    const QUrl page(QStringLiteral("https://app.zelm.test/api/auth/zelm/login?platform=desktop&native_state=AB"));
    // The test plays the part of the services here by calling the listener directly. A page
    // reported with no interactive sign-in running must be ignored, or the sign-in card would
    // offer a link that nothing waits for.
    services.browserFailureListener(page);
    EXPECT_FALSE(root.unopenedSignInPage()) << "nothing waits on the sign-in card";

    root.startSignIn(auth::ZelmAuthMethod::Google);
    settle();
    services.browserFailureListener(page);
    EXPECT_EQ(root.unopenedSignInPage(), page);
    EXPECT_EQ(root.authState(), AuthState::Loading) << "still waiting for the callback";

    // A retry starts a fresh wait.
    root.retrySignIn(false);
    settle();
    EXPECT_FALSE(root.unopenedSignInPage());
    // Reported once more during the new wait, so that the success below has a page to clear.
    services.browserFailureListener(page);
    services.pendingLogins.back()->set(signedInAs(QStringLiteral("user-9")));
    settle();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    EXPECT_FALSE(root.unopenedSignInPage());

    // Closing the window must also drop the listener, otherwise the services would keep a callback
    // into a window that is no longer shown.
    root.disappear();
    EXPECT_FALSE(services.browserFailureListener);
}

// A sign-in counts only while it is the latest one. Starting another or going back to the provider
// choice makes the older one stale, and a result that comes later is ignored, success or not.
TEST_F(SignInSignOutTest, OnlyTheNewestSignInOrTheGoBackDecides)
{
    RootViewModel &root = signedOut();
    root.startSignIn(auth::ZelmAuthMethod::Google);
    // The second call does not remove the first login, so both are pending and the test can answer
    // them in the order they were started.
    root.startSignIn(auth::ZelmAuthMethod::Phone);
    ASSERT_EQ(services.pendingLogins.size(), 2u);
    services.pendingLogins[0]->set(signedInAs(QStringLiteral("old")));
    settle();
    EXPECT_EQ(root.authState(), AuthState::Loading) << "the first sign-in's result is dropped";
    EXPECT_EQ(services.eventCount(QStringLiteral("login_succeeded")), 0);
    // The newest login's result does count, even though it is a failure. One login_failed event in
    // all shows that the dropped login reported nothing.
    services.pendingLogins[1]->set(browserFailure());
    settle();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(services.eventCount(QStringLiteral("login_failed")), 1);

    // Back from the signing-in screen: a browser sign-in completing later
    // does not sign the user in.
    root.startSignIn(auth::ZelmAuthMethod::Google);
    // Going back starts no login of its own, yet it still has to invalidate the pending one. The
    // success delivered next would otherwise take the user off the provider screen.
    root.returnToProviderSelection();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_FALSE(root.authError());
    services.pendingLogins.back()->set(signedInAs(QStringLiteral("late")));
    settle();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(services.count(QStringLiteral("identify:late")), 0);
    EXPECT_TRUE(root.isInteractiveSignIn()) << "nothing resets it";
}

// The flag decides only about the analytics event. One start and two retries select the phone
// method three times, while the retry event is recorded once, for the call with true.
TEST_F(SignInSignOutTest, RetryUsesTheLastMethodAndRecordsTheEventOnlyWhenAsked)
{
    RootViewModel &root = signedOut();
    root.startSignIn(auth::ZelmAuthMethod::Phone);
    root.retrySignIn(true);
    root.retrySignIn(false);
    EXPECT_EQ(services.count(QStringLiteral("preferredAuthMethod:phone-login")), 3);
    EXPECT_EQ(services.eventCount(QStringLiteral("login_browser_retry_pressed")), 1);
}

TEST_F(SignInSignOutTest, APushTokenIsRegisteredAfterSignInAndItsFailureLogged)
{
    // The two passes differ only in whether the backend accepts the mutation. Registration is an
    // extra after sign-in, so its failure is written to the log.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        RootViewModel &root = signedOut();
        client.mutations.clear();
        client.failMutations = fails;
        services.logs.clear();
        // Set once the window is on the sign-in screen, so the one mutation counted below comes
        // from this sign-in.
        services.token = QStringLiteral("abcdef");
        root.startSignIn(auth::ZelmAuthMethod::Google);
        services.pendingLogins.back()->set(signedInAs(QStringLiteral("user-1")));
        settle();
        ASSERT_EQ(client.mutations.size(), 1u);
        EXPECT_EQ(client.mutations[0].path, QStringLiteral("pushTokens:register"));
        EXPECT_EQ(*client.mutations[0].args.at("platform").string(), "macos");
        EXPECT_EQ(*client.mutations[0].args.at("token").string(), "abcdef");
        const QString message = fails ? QStringLiteral("Failed to register push token post-auth: mutation refused")
                                      : QStringLiteral("Push token registered with backend (macOS, post-auth)");
        const auto logged = services.logsWith(message);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].subsystem, QStringLiteral("push"));
        EXPECT_EQ(logged[0].level, fails ? RootServices::LogLevel::Error : RootServices::LogLevel::Info);
        model.reset();
        // Back to no token, so the next pass starts its window in the same state as the first one
        // did.
        services.token.reset();
    }
}

// The sign-out is requested through the notification centre, so this also covers the window's
// observer and not just the sign-out itself.
TEST_F(SignInSignOutTest, SignOutTearsDownAndEndsSignedOut)
{
    RootViewModel &root = signedIn();
    // Set after the restore has finished, so no registration was sent for it. The single mutation
    // expected below is therefore the unregistration.
    services.token = QStringLiteral("abcdef");
    center.post(NotificationName::signOutRequested);
    settle();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    // prepareForLogout comes first because it can refuse, and nothing may have been undone by
    // then. The revocation is started before the local session is cleared, and the client logout
    // follows the teardown. Unlike a session refused by the server, this one has to be revoked
    // there.
    const QStringList expected{
        QStringLiteral("prepareForLogout"),
        QStringLiteral("revokeServerSession"),
        QStringLiteral("clearCachedAuthInfo"),
        QStringLiteral("clearLaunchAvatar"),
        QStringLiteral("isSynced:false"),
        QStringLiteral("resetEngagement"),
        QStringLiteral("applySession:signedOut:sign_out"),
        QStringLiteral("stopDeviceTools"),
        QStringLiteral("stopConnectionWatchdog"),
        QStringLiteral("stopAdminState"),
        QStringLiteral("stopBadgeSubscription"),
        QStringLiteral("logout"),
        QStringLiteral("resetAnalytics"),
    };
    EXPECT_EQ(services.calls, expected);
    EXPECT_EQ(tabHost.calls, (QStringList{QStringLiteral("tearDown"), QStringLiteral("stopDeferringActivations"),
                                          QStringLiteral("prepareForRemoval:main"),
                                          QStringLiteral("prepareForRemoval:second"),
                                          QStringLiteral("removeAllWebsiteData")}));
    ASSERT_EQ(client.mutations.size(), 1u);
    EXPECT_EQ(client.mutations[0].path, QStringLiteral("pushTokens:unregister"));
    EXPECT_EQ(services.eventCount(QStringLiteral("user_signed_out")), 1);
    EXPECT_EQ(services.breadcrumbs(QStringLiteral("User signed out")).size(), 1u);
}

// Two slow or failing remote calls, treated differently: the revocation delays the end of the
// sign-out but not the signed-out screen, while a failed unregistration has no effect on either.
TEST_F(SignInSignOutTest, SignOutWaitsForTheRevocationAndIgnoresAFailedUnregistration)
{
    RootViewModel &root = signedIn();
    services.token = QStringLiteral("abcdef");
    client.failMutations = true;
    services.holdRevocation = true;
    root.startSignOut();
    settle();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated) << "the client logged out";
    EXPECT_EQ(services.eventCount(QStringLiteral("user_signed_out")), 0) << "the revocation is awaited first";
    ASSERT_TRUE(services.pendingRevocation);
    // Answering the held revocation lets the sign-out run to its end, which is when the event is
    // recorded.
    services.pendingRevocation->set(true);
    settle();
    EXPECT_EQ(services.eventCount(QStringLiteral("user_signed_out")), 1);
    EXPECT_FALSE(services.revocationCancelled);
    EXPECT_TRUE(services.logs.empty()) << "a failed unregistration leaves no log line";
}

// The refusal comes from the first step, so the sign-out stops with everything still in place: no
// revocation, no teardown, no event, and a user who can try again.
TEST_F(SignInSignOutTest, AKeychainRefusalShowsOnlyTheAlert)
{
    RootViewModel &root = signedIn();
    services.keychainRefusesLogout = true;
    root.startSignOut();
    settle();
    // The exact list matters more than the alert itself, since any further call here would mean a
    // sign-out carried out by half.
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("prepareForLogout"), QStringLiteral("alert:Couldn't Sign Out")}));
    EXPECT_EQ(services.alertText, QStringLiteral("The keyring refused to remove the saved session, so you're still "
                                                 "signed in. Unlock your keyring (or restart your computer) and try "
                                                 "signing out again."));
    EXPECT_TRUE(tabHost.calls.isEmpty());
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    EXPECT_TRUE(services.events.empty());
}

// The sign-out counterpart of the refused restore that is overtaken by a sign-in. Here the new
// login is merely pending when the teardown ends, so starting a sign-in is already enough to take
// the window over.
TEST_F(SignInSignOutTest, ASignInDuringTheTeardownKeepsItsSession)
{
    RootViewModel &root = signedIn();
    tabHost.holdTearDown = true;
    services.holdRevocation = true;
    root.startSignOut();
    settle();
    ASSERT_TRUE(tabHost.pendingTearDown);
    root.startSignIn(auth::ZelmAuthMethod::Google);
    tabHost.pendingTearDown->set(true);
    settle();
    EXPECT_EQ(services.count(QStringLiteral("stopDeviceTools")), 1) << "what was torn down stays torn down";
    // The tab cleanup is completed even though the sign-out has been overtaken. What is left out
    // are the steps that would hit the new session: the client logout, the signed-out screen and
    // the analytics reset.
    EXPECT_TRUE(tabHost.calls.contains(QStringLiteral("removeAllWebsiteData")));
    EXPECT_EQ(services.count(QStringLiteral("logout")), 0);
    EXPECT_EQ(root.authState(), AuthState::Loading);
    EXPECT_EQ(services.eventCount(QStringLiteral("user_signed_out")), 0);
    EXPECT_EQ(services.count(QStringLiteral("resetAnalytics")), 0);
    // The revocation is still held at this point, so the overtaken sign-out cancels it and does
    // not wait for its answer.
    EXPECT_TRUE(services.revocationCancelled);
}

TEST_F(SignInSignOutTest, SignOutRequestsRunInEveryStateSignInRequestsOnlyWhenSignedOut)
{
    // While loading.
    RootViewModel &root = appeared();
    // No cached result is queued, so the restore is still in flight and the window stays in this
    // state for both requests.
    ASSERT_EQ(root.authState(), AuthState::Loading);
    center.post(NotificationName::signInRequested);
    settle();
    // A sign-in request is ignored while loading, because it would replace the restore that may be
    // about to succeed.
    EXPECT_TRUE(services.pendingLogins.empty());
    center.post(NotificationName::signOutRequested);
    settle();
    EXPECT_EQ(services.count(QStringLiteral("prepareForLogout")), 1);
    model.reset();

    RootViewModel &out = signedOut();
    // Leaves Phone as the last method and returns to the sign-in screen, so the request below
    // shows that it picks Google and does not repeat the last choice. The abandoned phone login
    // stays pending, hence two entries.
    out.startSignIn(auth::ZelmAuthMethod::Phone);
    out.returnToProviderSelection();
    center.post(NotificationName::signInRequested);
    settle();
    EXPECT_EQ(services.pendingLogins.size(), 2u);
    EXPECT_EQ(out.selectedAuthMethod(), auth::ZelmAuthMethod::Google);

    // A closed window observes nothing.
    out.disappear();
    // Puts the closed window back in the state that accepts sign-in requests. If the request is
    // still ignored, that is because the observers are gone and not because of the state.
    out.returnToProviderSelection();
    center.post(NotificationName::signInRequested);
    center.post(NotificationName::signOutRequested);
    settle();
    EXPECT_EQ(services.pendingLogins.size(), 2u);
    // Zero although a sign-out ran earlier in this test, since signedOut() has emptied the calls
    // in between.
    EXPECT_EQ(services.count(QStringLiteral("prepareForLogout")), 0);
}

TEST_F(SignInSignOutTest, TheNetworkReturningRestoresOnlyFromTheOfflineScreen)
{
    services.networkConnected = false;
    services.cacheResults = {transientFailure(), transientFailure(), transientFailure()};
    RootViewModel &root = appeared();
    // Each advance ends one wait: the second attempt fails after 1 s, the third after 2 s more,
    // and with the network down that leads to the offline screen.
    advance(1s);
    advance(2s);
    ASSERT_EQ(root.authState(), AuthState::Offline);
    // The start-up has already subscribed to the version check, so the count is taken as a
    // baseline and the return of the network must add exactly one.
    const int checks = client.subscriptionCount(QStringLiteral("desktop/versionCheck:checkVersion"));
    services.calls.clear();

    services.networkConnected = true;
    // Queued before the change is announced, because the restore that it triggers takes its result
    // from here.
    services.cacheResults = {signedInAs(QStringLiteral("user-1"))};
    root.networkConnectivityChanged(true);
    settle();
    EXPECT_EQ(root.versionCheckRetryGeneration(), 1);
    EXPECT_EQ(client.subscriptionCount(QStringLiteral("desktop/versionCheck:checkVersion")), checks + 1);
    EXPECT_EQ(services.logsWith(QStringLiteral("Network restored — retrying auth")).size(), 1u);
    EXPECT_TRUE(services.calls.contains(QStringLiteral("connection:networkRestored")));
    EXPECT_EQ(root.authState(), AuthState::Authenticated);

    // While signed in: the coordinator and the version check, no restore.
    services.calls.clear();
    // A full loss and return while signed in. Each direction reaches the connection once, but only
    // the return retries the pending revocations and sends the foregrounds.
    root.networkConnectivityChanged(false);
    root.networkConnectivityChanged(true);
    settle();
    EXPECT_EQ(services.count(QStringLiteral("loginFromCache")), 0);
    EXPECT_EQ(services.count(QStringLiteral("connection:networkLost")), 1);
    EXPECT_EQ(services.count(QStringLiteral("connection:networkRestored")), 1);
    EXPECT_EQ(services.count(QStringLiteral("retryPendingServerRevocations")), 1);
    EXPECT_EQ(services.count(QStringLiteral("persistPendingForegrounds")), 1) << "synced: pending foregrounds are sent";
    // Two returns of the network and one loss have happened by now, so a count of 2 shows that a
    // loss does not ask for a new version check.
    EXPECT_EQ(root.versionCheckRetryGeneration(), 2);
}

TEST_F(SignInSignOutTest, ASessionExpiryIsConsumedOncePerReport)
{
    RootViewModel &root = signedIn();
    services.expired = true;
    // The report is consumed here, which clears the flag in the services. The change to false that
    // follows is the echo of that clearing and must not start a second round, so the call list
    // holds a single pair.
    root.sessionExpiredChanged(true);
    root.sessionExpiredChanged(false);
    EXPECT_FALSE(services.expired);
    EXPECT_EQ(services.calls, (QStringList{QStringLiteral("consumeSessionExpired"),
                                           QStringLiteral("connection:credentialRejected")}));
    EXPECT_EQ(services.eventCount(QStringLiteral("session_expired_reestablish")), 1);
    // An expired backend session does not sign the user out. The connection is told that its
    // credential was rejected, and the window stays as it is.
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
}

} // namespace
} // namespace zelm::mainwindow::test
