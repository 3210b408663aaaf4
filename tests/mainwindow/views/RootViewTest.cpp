// The root view over a real model with fake services: which screen shows in
// each state, the desktop restore timer, the retry, the overlays, and grabs
// of every screen in light and dark.
#include "FakeRootServices.h"
#include "Shots.h"

#include "auth/ZelmAuthError.h"
#include "core/NotificationCenter.h"
#include "design/SemanticColors.h"
#include "core/NotificationNames.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "desktop/chrome/DesktopWindowGlass.h"
#include "desktop/launch/DesktopLaunchView.h"
#include "desktop/launch/DesktopRecoveryView.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "mainwindow/views/RootView.h"
#include "mainwindow/views/SignInView.h"
#include "mainwindow/views/SignInParts.h"
#include "mainwindow/views/SigningInView.h"
#include "design/WebAppBackground.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::mainwindow;
using namespace zelm::mainwindow::test;
using namespace std::chrono_literals;
using AuthState = RootViewModel::AuthState;
using Screen = RootView::Screen;
using zelm::auth::ZelmAuthMethod;

namespace {

QCoro::Task<bool> rootAnswer(bool value) { co_return value; }

// A tab host whose "workspace presented" flag the test sets.
class TestTabHost final : public tabhost::RootTabHost {
public:
    // Decides between the two desktop overlays: the tests see the recovery view after setting
    // this, and the launch overlay without it.
    bool presented = false;
    bool canReuseAuthenticatedTabs() const override { return false; }
    bool hasPresentedDesktopWorkspace() const override { return presented; }
    void stopDeferringActivations() override {}
    QCoro::Task<void> tearDown() override { co_return; }
};

// One root view with all it depends on. The services, tab host, notification centre and interface
// state are handed out by reference, so they are declared before the model and the view and
// outlive them.
struct Fixture {
    FakeRootServices services;
    TestTabHost tabs;
    NotificationCenter center;
    DesktopInterfaceState desktop;
    std::unique_ptr<RootViewModel> model;
    std::unique_ptr<RootView> view;
    QStringList reloads;
    int settingsOpened = 0;
    bool phone = false;

    explicit Fixture(bool messaging = false, bool withStoredSession = false)
    {
        // The first flag says that the interface is known, the second picks the desktop shell over
        // the classic layout.
        desktop.setInterface(true, messaging);
        desktop.setReloadActiveTab([this](const QString &reason) { reloads << reason; });
        // Has to be stored before show(), which starts the restore that reads it.
        if (withStoredSession)
            services.storedSession = testCredentials();
        model = std::make_unique<RootViewModel>(services, tabs, center);
        RootView::Options options;
        // Reads the flag when asked, not now, so a test can still set `phone` between construction
        // and show().
        options.phoneAvailability = [this](CancellationToken) { return rootAnswer(phone); };
        // The view's timers run on the same virtual clock as the services, so step() moves both
        // and no test waits in real time.
        options.scheduler = &services.clock;
        options.openSettings = [this] { ++settingsOpened; };
        view = std::make_unique<RootView>(*model, desktop, std::move(options));
        view->resize(1200, 800);
    }
    ~Fixture()
    {
        // The view refers to the model and goes first. Both are reset by hand because the logins
        // are released only after them, while the services and their gates still exist.
        view.reset();
        model.reset();
        // Logins still waiting end; cancelled sleeps end through the scheduler.
        services.releaseAll();
        services.settle();
    }
    void show()
    {
        view->show();
        services.settle();
    }
    // Moves the virtual clock, then lets the resumed coroutines and posted events run, so that the
    // expectations after it see the outcome.
    void step(std::chrono::milliseconds by)
    {
        services.clock.advance(by);
        services.settle();
    }
    void signInWith(ZelmAuthMethod method)
    {
        auto *signIn = qobject_cast<SignInView *>(view->screenWidget());
        // A failed ASSERT leaves only this helper, not the calling test, whose next expectations
        // then fail as well.
        ASSERT_NE(signIn, nullptr);
        QTest::mouseClick(signIn->button(method), Qt::LeftButton);
        services.settle();
    }
    void finishLogin(RootServices::LoginResult result)
    {
        // The gate stays open afterwards: another login on the same fixture would end at once with
        // this result.
        services.loginGate.open(std::move(result));
        services.settle();
    }
};

// Null when another kind of screen is showing. Tests that use the result without a check rely on
// the state they have just set up.
template <class T>
T *screenAs(const Fixture &f)
{
    return qobject_cast<T *>(f.view->screenWidget());
}

} // namespace

TEST(RootView, NoStoredSessionGoesStraightToTheSignInScreenEvenWithoutANetwork)
{
    // The round without a network shows that a missing session is a final answer: it leads to the
    // sign-in screen, not to retries and the offline screen.
    for (bool network : {true, false}) {
        SCOPED_TRACE(network);
        Fixture f;
        f.services.networkConnected = network;
        // Before show() the view already has its loading screen, but no restore has been asked
        // for.
        EXPECT_EQ(f.view->screen(), Screen::signingIn);
        EXPECT_EQ(screenAs<SigningInView>(f)->statusLine()->text(), QStringLiteral("Signing in..."));
        f.show();
        // No wait on the clock: the typed "no stored session" answers at once.
        EXPECT_EQ(f.model->authState(), AuthState::Unauthenticated);
        EXPECT_EQ(f.view->screen(), Screen::signIn);
        EXPECT_EQ(f.services.restoreCalls(), 1);
        EXPECT_FALSE(screenAs<SignInView>(f)->errorLabel()->isVisible());
    }
}

TEST(RootView, ClosingTheWindowEndsARestoreInFlightWithoutEffect)
{
    Fixture f;
    f.services.holdRestores = true;
    f.show();
    ASSERT_EQ(f.services.restoreCalls(), 1);
    // Only the view goes; the model stays alive in the fixture, so its state can still be read
    // after the late answer.
    f.view.reset();
    EXPECT_FALSE(f.model->isAppeared());
    // The restore now succeeds with nobody left to show it. The model must stay in Loading and
    // leave no trace: no cached login, no applied session, no event.
    f.services.restoreGate.open(RootServices::LoginResult::success(testCredentials()));
    f.services.settle();
    EXPECT_EQ(f.model->authState(), AuthState::Loading);
    EXPECT_FALSE(f.services.calls.contains(QStringLiteral("saveCachedAuthInfo")));
    EXPECT_FALSE(f.services.calls.contains(QStringLiteral("applySession signedIn session_restored")));
    EXPECT_FALSE(f.services.events.contains(QStringLiteral("session_restored")));
}

TEST(RootView, OnlyItsOwnWindowsFullScreenCounts)
{
    Fixture f;
    QWidget window;
    // As a child widget the view has no window state of its own, so the answer has to come from
    // the window it sits in.
    f.view->setParent(&window);
    window.show();
    f.services.settle();
    QWidget other;
    other.show();
    other.setWindowState(Qt::WindowFullScreen);
    EXPECT_FALSE(f.view->isMainWindowFullscreen());
    window.setWindowState(Qt::WindowFullScreen);
    EXPECT_TRUE(f.view->isMainWindowFullscreen());
    window.setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(f.view->isMainWindowFullscreen());
    // `window` is declared after the fixture and destroyed before it. Were the view still its
    // child, the window would delete it and the fixture's unique_ptr would delete it a second
    // time.
    f.view->setParent(nullptr);
}

TEST(RootView, ARestoredSessionShowsTheWorkspaceAndTransientFailuresWithoutNetworkTheOfflineScreen)
{
    Fixture restored(false, true);
    restored.show();
    EXPECT_EQ(restored.model->authState(), AuthState::Authenticated);
    EXPECT_EQ(restored.view->screen(), Screen::classicWorkspace);

    Fixture offline;
    offline.services.networkConnected = false;
    // A failed token fetch is worth retrying, unlike the typed "no session" that the fake gives by
    // default.
    offline.services.restoreError = std::make_exception_ptr(auth::ZelmAuthError::tokenFetchFailed(503, std::nullopt));
    offline.show();
    EXPECT_EQ(offline.view->screen(), Screen::signingIn) << "retried, not offline at the first failure";
    // The waits grow: the first attempt comes with show(), the second after 1 s and the third 2 s
    // later. Only when the third has failed does the offline screen appear.
    offline.step(1s);
    offline.step(2s);
    EXPECT_EQ(offline.services.restoreCalls(), 3);
    EXPECT_EQ(offline.view->screen(), Screen::offline);
    // The offline screen offers nothing to press.
    EXPECT_TRUE(offline.view->screenWidget()->findChildren<QAbstractButton *>().isEmpty());
}

TEST(RootView, SignInFromTheProviderChoiceThroughTheSigningInScreenToTheWorkspace)
{
    // The classic layout records the retry; the desktop shell does not.
    for (bool messaging : {false, true}) {
        SCOPED_TRACE(messaging);
        Fixture f(messaging);
        f.show();
        // From here the login waits at loginGate, which keeps the signing-in screen up for the
        // checks below.
        f.signInWith(ZelmAuthMethod::Microsoft);
        EXPECT_EQ(f.view->screen(), Screen::signingIn);
        auto *signingIn = screenAs<SigningInView>(f);
        ASSERT_NE(signingIn, nullptr);
        EXPECT_TRUE(signingIn->isInteractive());
        EXPECT_EQ(signingIn->statusLine()->text(), QStringLiteral("Complete sign-in in your browser"));
        EXPECT_EQ(f.services.preferredMethod(), ZelmAuthMethod::Microsoft);
        // An interactive sign-in has to stay visible, so no launch or recovery overlay may cover
        // it, in the desktop shell either.
        EXPECT_FALSE(f.view->isLaunchOverlayPending());
        EXPECT_EQ(f.view->recoveryView(), nullptr);

        // The trouble links' retry signs in again with the same method.
        f.step(10s);
        ASSERT_TRUE(signingIn->showTrouble());
        QTest::mouseClick(signingIn->retryLink(), Qt::LeftButton);
        f.services.settle();
        EXPECT_EQ(f.services.loginCalls(), 2);
        EXPECT_EQ(f.services.events.contains(QStringLiteral("login_browser_retry_pressed")), !messaging);

        // The fake login takes no cancellation, so the first attempt still waits beside the retry,
        // and this one result answers both.
        f.finishLogin(RootServices::LoginResult::success(testCredentials()));
        EXPECT_EQ(f.model->authState(), AuthState::Authenticated);
        EXPECT_EQ(f.view->screen(), messaging ? Screen::desktopWorkspace : Screen::classicWorkspace);
    }
}

TEST(RootView, GoingBackDropsTheSignInAndAFailureShowsItsErrorOnTheCard)
{
    Fixture f;
    f.show();
    f.signInWith(ZelmAuthMethod::Google);
    // The link for going back is one of the trouble links, so it too needs the 10 s.
    f.step(10s);
    QTest::mouseClick(screenAs<SigningInView>(f)->goBackLink(), Qt::LeftButton);
    f.services.settle();
    EXPECT_EQ(f.view->screen(), Screen::signIn);
    EXPECT_FALSE(screenAs<SignInView>(f)->errorLabel()->isVisible());
    // Going back did not end the fake login. It succeeds only now, and the model has to ignore the
    // outdated success.
    f.finishLogin(RootServices::LoginResult::success(testCredentials()));
    EXPECT_EQ(f.view->screen(), Screen::signIn) << "a sign-in completing after going back does not sign in";

    Fixture failing;
    failing.show();
    failing.signInWith(ZelmAuthMethod::Google);
    failing.finishLogin(RootServices::LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::noCallback())));
    ASSERT_EQ(failing.view->screen(), Screen::signIn);
    auto *card = screenAs<SignInView>(failing);
    EXPECT_TRUE(card->errorLabel()->isVisible());
    EXPECT_EQ(card->errorLabel()->text(), failing.model->authErrorDescription());
    EXPECT_FALSE(card->errorLabel()->text().isEmpty());
    // The buttons must work again after a failure, or the user could not make another attempt.
    for (SignInButton *b : card->visibleButtons())
        EXPECT_TRUE(b->isEnabled());
}

TEST(RootView, AnUnsupportedBuildShowsTheUpdateScreenInEveryState)
{
    Fixture f;
    f.show();
    ASSERT_EQ(f.view->screen(), Screen::signIn);
    // False would mean that the model has no live version-check subscription, and the rest of the
    // test would prove nothing.
    ASSERT_TRUE(answerVersionCheck(f.services.client, false));
    f.services.settle();
    EXPECT_EQ(f.view->screen(), Screen::updateRequired);
    // Moves the model from Unauthenticated to Loading underneath, to show that the update screen
    // wins over the state's own screen.
    f.center.post(NotificationName::signInRequested);
    f.services.settle();
    EXPECT_EQ(f.model->authState(), AuthState::Loading);
    EXPECT_EQ(f.view->screen(), Screen::updateRequired);
    // The same subscription can answer again. With the build supported, the view falls back to the
    // screen of the current state, here Loading, and not to the sign-in screen it showed first.
    ASSERT_TRUE(answerVersionCheck(f.services.client, true));
    f.services.settle();
    EXPECT_EQ(f.view->screen(), Screen::signingIn);
}

TEST(RootView, TheDesktopRestoreTimerMarksAStalledRestoreAfterThirtySecondsAndOnlyWhileShown)
{
    Fixture f(true);
    // The gate is not opened in this half, so the restore stalls for as long as the clock is
    // moved.
    f.services.holdRestores = true;
    f.show();
    EXPECT_EQ(f.view->screen(), Screen::restoreBackground);
    ASSERT_NE(f.view->launchView(), nullptr);
    EXPECT_FALSE(f.view->launchView()->failed());
    // Stops just short of the limit: 29.9 s leaves the flag unset, and the next 0.1 s makes
    // exactly 30 s and sets it.
    f.step(29'900ms);
    EXPECT_FALSE(f.model->desktopRestoreTimedOut());
    f.step(100ms);
    EXPECT_TRUE(f.model->desktopRestoreTimedOut());
    EXPECT_TRUE(f.view->launchView()->failed()) << "the launch screen's failed form";

    // Its retry starts an interactive sign-in with the last method.
    QTest::mouseClick(f.view->launchView()->retryButton(), Qt::LeftButton);
    f.services.settle();
    EXPECT_EQ(f.services.loginCalls(), 1);
    // No method was chosen in this test, so Google is the one used when there is no earlier
    // choice.
    EXPECT_EQ(f.services.preferredMethod(), ZelmAuthMethod::Google);
    EXPECT_EQ(f.view->screen(), Screen::signingIn);
    EXPECT_FALSE(f.view->isLaunchOverlayPending());

    // A restore that leaves loading first: the timer changes nothing.
    Fixture g(true);
    g.services.holdRestores = true;
    g.show();
    g.step(10s);
    g.services.restoreGate.open(RootServices::LoginResult::success(testCredentials()));
    g.services.settle();
    EXPECT_EQ(g.view->screen(), Screen::desktopWorkspace);
    // 10 s before the restore and 40 s after it make 50 s, well past the 30 s limit, yet the flag
    // stays unset because loading had ended in time.
    g.step(40s);
    EXPECT_FALSE(g.model->desktopRestoreTimedOut());
}

TEST(RootView, RetryDesktopLoadReloadsTheActiveTabWhenSignedInAndNothingWithoutATab)
{
    Fixture f(true, true);
    f.show();
    ASSERT_EQ(f.view->screen(), Screen::desktopWorkspace);
    f.view->retryDesktopLoad();
    // Signed in, a retry means reloading a tab. Without one it must do nothing, and above all not
    // start a login.
    EXPECT_TRUE(f.reloads.isEmpty()) << "no active tab";
    EXPECT_EQ(f.services.loginCalls(), 0);
    f.desktop.setActiveTab(DesktopTabStartup{});
    f.view->retryDesktopLoad();
    EXPECT_EQ(f.reloads, QStringList{QStringLiteral("manual")});
    EXPECT_EQ(f.services.loginCalls(), 0);
}

TEST(RootView, TheLaunchOverlayShowsAtOnceAndFadesOutUnlessMotionIsReduced)
{
    for (bool reduce : {false, true}) {
        SCOPED_TRACE(reduce);
        Fixture f(true, true);
        // Set before show(), so that it is in force when the overlay has to go.
        f.view->setReduceMotion(reduce);
        f.show();
        f.desktop.setActiveTab(DesktopTabStartup{});
        ASSERT_TRUE(f.view->isLaunchOverlayPending());
        EXPECT_DOUBLE_EQ(f.view->launchOverlayOpacity(), 1.0);
        // While pending, the overlay takes the clicks, so that none reaches the workspace beneath
        // it that is not ready.
        EXPECT_FALSE(f.view->findChild<QWidget *>(QStringLiteral("launchOverlay"))
                         ->testAttribute(Qt::WA_TransparentForMouseEvents));

        // The tab reports that it is ready. From here the overlay counts as no longer pending,
        // although its widget may still be fading.
        f.desktop.setActiveTab(DesktopTabStartup{true, true, false, false, false});
        EXPECT_FALSE(f.view->isLaunchOverlayPending());
        EXPECT_TRUE(f.view->findChild<QWidget *>(QStringLiteral("launchOverlay"))
                        ->testAttribute(Qt::WA_TransparentForMouseEvents))
            << "a fading overlay takes no clicks";
        if (reduce) {
            EXPECT_EQ(f.view->launchView(), nullptr) << "removed at once";
            // Without motion there is no fade to step through, and the launch view is already
            // gone.
            continue;
        }
        // 100 ms lies inside the fade, so the opacity is strictly between 0 and 1. After 200 ms
        // more, 300 ms in all, the view has been removed.
        f.step(100ms);
        EXPECT_GT(f.view->launchOverlayOpacity(), 0.0);
        EXPECT_LT(f.view->launchOverlayOpacity(), 1.0);
        f.step(200ms);
        EXPECT_EQ(f.view->launchView(), nullptr);
    }
}

TEST(RootView, RecoveryWithoutUsableContentTakesTheWorkspacesInputAndBootstrapFailureHidesBoth)
{
    Fixture f(true, true);
    // A workspace that has been presented before gets the recovery view when its tab has trouble,
    // not the launch overlay.
    f.tabs.presented = true;
    f.show();
    f.desktop.setActiveTab(DesktopTabStartup{false, false, false, true, true});
    ASSERT_NE(f.view->recoveryView(), nullptr);
    EXPECT_EQ(f.view->recoveryView()->state(), (desktop::DesktopRecoveryView::State{false, false, true, true}));
    // With no usable content the workspace lets the mouse through, so clicks do not land on a page
    // that cannot answer them.
    EXPECT_TRUE(f.view->screenWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The second flag alone now marks the content as usable: the recovery view stays, but the
    // workspace gets its input back.
    f.desktop.setActiveTab(DesktopTabStartup{false, true, false, false, false});
    ASSERT_NE(f.view->recoveryView(), nullptr);
    EXPECT_FALSE(f.view->screenWidget()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(f.view->recoveryView()->drawsBackdrop()) << "only the pill over usable content";
    // The point lies in the middle of the 1200 wide view, near the top and away from the pill.
    // Clicks there have to reach the content.
    EXPECT_FALSE(f.view->recoveryView()->takesClicksAt(QPoint(600, 100)));

    // A failed bootstrap takes precedence over both overlays, whatever the active tab reports.
    f.model->setDesktopBootstrapFailed(true);
    EXPECT_EQ(f.view->recoveryView(), nullptr);
    EXPECT_FALSE(f.view->isLaunchOverlayPending());
    // Leaving the signed-in state clears the report.
    f.center.post(NotificationName::signOutRequested);
    f.services.settle();
    EXPECT_EQ(f.model->authState(), AuthState::Unauthenticated);
    EXPECT_FALSE(f.model->desktopBootstrapFailed());
}

TEST(RootView, ScreensInLightAndDark)
{
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        SCOPED_TRACE(suffix.toStdString());
        const QColor classic = WebAppBackground::classic(scheme);

        {
            Fixture f;
            f.services.holdRestores = true;
            f.view->setColorScheme(scheme);
            f.show();
            const QImage loading = saveShot(*f.view, QStringLiteral("loading") + suffix);
            // Checks a corner that holds only background: more than 99 in 100 of the pixels in the
            // 300 by 300 square have to match, which leaves room for slight differences but not
            // for a wrong colour.
            EXPECT_GT(coverage(loading, QRect(0, 0, 300, 300), classic), 0.99);
            f.step(10s);
            f.step(300ms);
            ASSERT_TRUE(screenAs<SigningInView>(f)->showTrouble());
            saveShot(*f.view, QStringLiteral("loading-trouble") + suffix);
        }
        for (bool phone : {false, true}) {
            Fixture f;
            f.phone = phone;
            f.view->setColorScheme(scheme);
            f.show();
            const QImage card = saveShot(*f.view, (phone ? QStringLiteral("sign-in-phone") : QStringLiteral("sign-in")) + suffix);
            EXPECT_GT(coverage(card, QRect(0, 0, 200, 200), SemanticColors::background().resolve(scheme)), 0.99);
            auto *signIn = screenAs<SignInView>(f);
            // The card's geometry is used below as picture coordinates. That holds as long as the
            // sign-in screen fills the view from its top left corner.
            const QRect cardRect = signIn->card()->geometry();
            EXPECT_EQ(cardRect.width(), SignInView::cardMaximumWidth);
            // Half of the 1200 wide view, with a tolerance for whole pixels: QRect's right edge is
            // left + width - 1, so a card 400 wide at x 400 would have its centre at 599.
            EXPECT_NEAR(cardRect.center().x(), 600, 1);
            // Samples a patch of 20 by 20 pixels that starts 4 pixels inside the card, clear of
            // its edge. Of its 400 pixels more than 380 must match.
            EXPECT_GT(coverage(card, cardRect.adjusted(4, 4, -4, -4).intersected(QRect(cardRect.x() + 4, cardRect.y() + 4, 20, 20)),
                               SemanticColors::sidebarBackground().resolve(scheme)), 0.95);
            // Phone sign-in adds a third button to the two providers.
            EXPECT_EQ(signIn->visibleButtons().size(), phone ? 3 : 2);
            // The signing-in and error pictures do not depend on the phone button, so one round is
            // enough.
            if (!phone) {
                f.signInWith(ZelmAuthMethod::Google);
                f.step(10s);
                f.step(300ms);
                saveShot(*f.view, QStringLiteral("signing-in-interactive") + suffix);
                f.finishLogin(RootServices::LoginResult::failure(
                    std::make_exception_ptr(auth::ZelmAuthError::invalidCallback())));
                saveShot(*f.view, QStringLiteral("sign-in-error") + suffix);
            }
        }
        {
            Fixture f;
            f.services.networkConnected = false;
            f.services.restoreError = std::make_exception_ptr(auth::ZelmAuthError::tokenFetchFailed(0, std::nullopt));
            f.view->setColorScheme(scheme);
            f.show();
            // Covers both waits between the three restore attempts, 1 s and 2 s, in one step.
            f.step(3s);
            ASSERT_EQ(f.view->screen(), Screen::offline);
            const QImage offline = saveShot(*f.view, QStringLiteral("offline") + suffix);
            EXPECT_GT(coverage(offline, QRect(0, 0, 300, 300), classic), 0.99);
        }
        {
            Fixture f;
            f.view->setColorScheme(scheme);
            f.show();
            // The result is not checked here; without a subscriber the screen check below would
            // fail.
            answerVersionCheck(f.services.client, false);
            f.services.settle();
            ASSERT_EQ(f.view->screen(), Screen::updateRequired);
            saveShot(*f.view, QStringLiteral("update-required") + suffix);
        }
        {
            Fixture f(false, true);
            f.view->setColorScheme(scheme);
            f.show();
            ASSERT_EQ(f.view->screen(), Screen::classicWorkspace);
            const QImage signedIn = saveShot(*f.view, QStringLiteral("signed-in-classic") + suffix);
            EXPECT_GT(coverage(signedIn, QRect(0, 0, 300, 300), classic), 0.99);
        }
        {
            Fixture f(true, true);
            f.view->setColorScheme(scheme);
            f.show();
            f.desktop.setActiveTab(DesktopTabStartup{});
            ASSERT_TRUE(f.view->isLaunchOverlayPending());
            // Past the tile's entrance.
            f.step(2s);
            saveShot(*f.view, QStringLiteral("desktop-launch") + suffix);
            // The third flag puts the launch overlay into its failed form while it stays up.
            f.desktop.setActiveTab(DesktopTabStartup{false, false, true, false, false});
            ASSERT_TRUE(f.view->launchView()->failed());
            saveShot(*f.view, QStringLiteral("desktop-launch-failed") + suffix);
            f.desktop.setActiveTab(DesktopTabStartup{true, true, false, false, false});
            // Lets the overlay's fade finish, or the picture would show the workspace through it
            // and miss the expected colour.
            f.step(300ms);
            const QImage ready = saveShot(*f.view, QStringLiteral("desktop-workspace") + suffix);
            EXPECT_GT(coverage(ready, QRect(0, 0, 300, 300), WebAppBackground::messaging(scheme)), 0.99);
            // From here on, trouble with the tab brings up the recovery view in place of the
            // launch overlay.
            f.tabs.presented = true;
            f.desktop.setActiveTab(DesktopTabStartup{false, false, false, false, true});
            ASSERT_NE(f.view->recoveryView(), nullptr);
            saveShot(*f.view, QStringLiteral("desktop-recovery") + suffix);
            f.desktop.setActiveTab(DesktopTabStartup{false, true, true, true, false});
            saveShot(*f.view, QStringLiteral("desktop-recovery-usable-failed") + suffix);
        }
    }
}

TEST(RootView, TheDesktopShellMakesTheWindowFramelessOverGlassAndTheClassicInterfaceGivesTheFrameBack)
{
    // Declared first: the fixture's view leaves the window before it goes.
    QWidget window;
    window.resize(1200, 800);
    Fixture f(false, true);
    f.view->setParent(&window);
    f.view->setGeometry(window.rect());
    window.show();
    f.services.settle();
    // The window's frame follows the interface only after events have run, so they are processed
    // before each check of the frame.
    QCoreApplication::processEvents();
    ASSERT_EQ(f.view->screen(), Screen::classicWorkspace);
    EXPECT_FALSE(desktop::DesktopWindowFrame::isFrameless(window));
    EXPECT_FALSE(f.view->glass()->isVisible());

    // Signed in, interface not yet known: the spinner, still framed.
    f.desktop.setInterface(false, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.view->screen(), Screen::interfaceSpinner);
    EXPECT_FALSE(desktop::DesktopWindowFrame::isFrameless(window));

    // The user's document arrived: the desktop shell fills a frameless window.
    f.desktop.setInterface(true, true);
    // The screen changes within the call itself; the frame is checked only after the events that
    // follow.
    EXPECT_EQ(f.view->screen(), Screen::desktopWorkspace);
    QCoreApplication::processEvents();
    EXPECT_TRUE(desktop::DesktopWindowFrame::isFrameless(window));
    // Qt hides a window when its flags change, so it has to be shown again after the switch, at
    // the size it had.
    EXPECT_TRUE(window.isVisible()) << "the window stays shown as it turns frameless";
    EXPECT_EQ(window.size(), QSize(1200, 800));
    ASSERT_TRUE(f.view->glass()->isVisible());
    EXPECT_EQ(f.view->glass()->geometry(), f.view->rect());
    // Qt stacks sibling widgets in child order, so index 0 is the lowest. Anywhere else the glass
    // would cover content.
    EXPECT_EQ(f.view->children().indexOf(f.view->glass()), 0) << "under all content";
    EXPECT_TRUE(f.view->glass()->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shell = saveShot(*f.view, QStringLiteral("desktop-shell-frameless"));
    EXPECT_GT(coverage(shell, QRect(0, 0, 300, 300), WebAppBackground::messaging(ColorScheme::light)), 0.99);

    // Sign-out returns to the classic state: the frame comes back.
    f.desktop.setInterface(false, false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(desktop::DesktopWindowFrame::isFrameless(window));
    EXPECT_FALSE(f.view->glass()->isVisible());
    EXPECT_TRUE(window.isVisible());
}

TEST(RootView, ASettingsRequestMadeBeforeTheWindowShowedIsConsumedOnceWhenItShows)
{
    // The pending request belongs to the whole process, not to the fixture. It has to be consumed
    // here, or a view shown by a later test would open the settings.
    desktop::DesktopSettingsRequest::setPending(true);
    Fixture f;
    EXPECT_EQ(f.settingsOpened, 0) << "not before the content is on screen";
    f.show();
    EXPECT_EQ(f.settingsOpened, 1);
    EXPECT_FALSE(desktop::DesktopSettingsRequest::pending());
    // Settings requests go through the default centre, not the fixture's own. The view hears this
    // one, finds nothing pending and leaves the count at 1.
    NotificationCenter::defaultCenter().post(desktop::DesktopSettingsRequest::notificationName);
    EXPECT_EQ(f.settingsOpened, 1) << "nothing pending: nothing opens";
}
