/*
 * Clicks through the onboarding view against a simulated desktop and checks the current step, the
 * stored progress, the tracked events and whose identity is shown. Each test first seeds
 * permissions, defaults or the account, then calls open(), which builds the view over the
 * fixture's own fields. The callbacks read those fields when called, so a test can change the
 * account under an open view. Stored steps are read back through rig.reopened() and not from the
 * live defaults object. Answers of the desktop arrive as the rig's scheduler is advanced, and
 * answers of the backend when a test delivers them through the client.
 */
#include "OnboardingFixture.h"

#include "permissions/PermissionsOnboardingPreference.h"
#include "permissions/onboarding/OnboardingPainting.h"
#include "permissions/onboarding/PermissionsOnboardingContent.h"
#include "permissions/onboarding/PermissionsOnboardingView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zelm::permissions {
namespace {

using namespace test;
using platform::PermissionStatus;
using C = PermissionCapability;
using Account = OnboardingIdentity::Account;

// The stored keys, exactly as other versions of the app read them.
const QString stepKey = QStringLiteral("macPermissionsOnboardingCurrentStep");
// An array of step names, where the current step is a single string.
const QString skippedKey = QStringLiteral("macPermissionsOnboardingSkippedSteps");
// A boolean written when the onboarding completes. It stays, while the two progress keys are
// removed at that moment.
const QString shownKey = QStringLiteral("macPermissionsOnboardingShown");

// The view is the last member, so it is destroyed before the rig, the client and the fields its
// callbacks refer to.
class OnboardingFlow : public ::testing::Test {
protected:
    ManagerRig rig;
    zelm::test::FakeRealtimeClient client;
    std::optional<Account> account;
    std::optional<QImage> cachedAvatar;
    int restarts = 0;
    std::unique_ptr<PermissionsOnboardingView> view;

    // Anything the view should find at its start must be set before this call. To play a relaunch,
    // tests reset the view first: the assignment below would otherwise build the new view while
    // the old one is still alive.
    void open()
    {
        PermissionsOnboardingView::Dependencies deps;
        deps.permissions = rig.manager.get();
        deps.defaults = rig.defaults.get();
        deps.track = [this](const QString &name, const QMap<QString, QString> &metadata) {
            rig.record(name, metadata);
        };
        deps.requestRestart = [this] { ++restarts; };
        deps.shortcutDisplay = [] { return QStringLiteral("Ctrl+Space"); };
        deps.currentAccount = [this] { return account; };
        deps.client = [this]() -> realtime::ConvexClient & { return client; };
        deps.cachedAvatar = [this] { return cachedAvatar; };
        deps.scheduler = &rig.scheduler;
        view = std::make_unique<PermissionsOnboardingView>(std::move(deps));
        view->show();
    }
    // Asks the current view each time, so the helpers keep working after a relaunch has replaced
    // it.
    PermissionsOnboardingContent &page() { return *view->content(); }
    // click() does nothing on a disabled button, so a press on one passes silently here and in the
    // two helpers below. It shows only in the checks that follow.
    void back() { page().backButton()->click(); }
    void skip() { page().skipButton()->click(); }
    void primary() { page().primaryButton()->click(); }
    // Empty when no step has been stored, which is different from the first step being stored.
    std::optional<QString> storedStep() { return rig.reopened().stringValue(stepKey); }
};

// With nothing stored the page starts on the first step with no skips. The stored fullDiskAccess
// is the seventh step, hence index 6. Of the two stored skips only contacts names a capability, so
// "bogus" is dropped and does not spoil the rest.
TEST_F(OnboardingFlow, OpensOnTheStoredStepWithTheStoredSkips)
{
    open();
    EXPECT_EQ(view->capability(), C::accessibility);
    EXPECT_TRUE(view->skippedCapabilities().empty());
    // The first view is gone before the keys are written, so what the second one shows was read at
    // its own start.
    view.reset();

    rig.defaults->set(stepKey, QStringLiteral("fullDiskAccess"));
    rig.defaults->set(skippedKey, DefaultsValue::Array{QStringLiteral("contacts"), QStringLiteral("bogus")});
    open();
    EXPECT_EQ(view->stepIndex(), 6);
    EXPECT_EQ(view->skippedCapabilities(), std::set<C>{C::contacts});
}

TEST_F(OnboardingFlow, EveryStepChangeIsStoredAtOnce)
{
    // Both are granted so that the primary button moves on instead of asking: index 0 to 1, then 1
    // to 2, and back to 1.
    rig.set(C::accessibility, PermissionStatus::granted);
    rig.set(C::notifications, PermissionStatus::granted);
    open();
    // Back on the first step changes and stores nothing.
    back();
    EXPECT_EQ(view->stepIndex(), 0);
    EXPECT_FALSE(storedStep());

    primary();
    EXPECT_EQ(view->capability(), C::notifications);
    EXPECT_EQ(storedStep(), QStringLiteral("notifications"));
    primary();
    EXPECT_EQ(storedStep(), QStringLiteral("microphone"));
    back();
    EXPECT_EQ(storedStep(), QStringLiteral("notifications"));

    // A relaunch resumes there.
    view.reset();
    open();
    EXPECT_EQ(view->capability(), C::notifications);
}

TEST_F(OnboardingFlow, SkipStoresTheSkipMarksTheRowAndMovesOn)
{
    open();
    skip();
    EXPECT_EQ(view->capability(), C::notifications);
    EXPECT_EQ(view->skippedCapabilities(), std::set<C>{C::accessibility});
    // One skip gives an array of one, and it is written by the click itself, before the view
    // closes.
    const auto stored = rig.reopened().arrayValue(skippedKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_EQ(storedStep(), QStringLiteral("notifications"));
    EXPECT_EQ(rig.count(QStringLiteral("mac_permissions_onboarding_step_skipped")), 1);
    // A row's accessible name ends with its state, so the mark is heard as well as seen.
    EXPECT_TRUE(page().sidebar()->rows().at(0)->accessibleName().endsWith(QLatin1String("skipped")));
    // Going back keeps the mark.
    back();
    EXPECT_TRUE(view->skippedCapabilities().contains(C::accessibility));
}

// Contacts is the last step, so a skip has no next step to go to and ends the onboarding instead.
TEST_F(OnboardingFlow, SkippingTheLastStepCompletesAndDismisses)
{
    rig.defaults->set(stepKey, QStringLiteral("contacts"));
    open();
    QSignalSpy dismissed(view.get(), &PermissionsOnboardingView::dismissRequested);
    skip();
    EXPECT_EQ(dismissed.count(), 1);
    const UserDefaults after = rig.reopened();
    EXPECT_EQ(after.boolValue(shownKey), true);
    // Progress is cleared on completion, so a later onboarding would start from the first step and
    // without old skips.
    EXPECT_FALSE(after.contains(stepKey));
    EXPECT_FALSE(after.contains(skippedKey));
    EXPECT_EQ(rig.count(QStringLiteral("mac_permissions_onboarding_completed")), 1);
    EXPECT_FALSE(rig.manager->showPermissionsOnboarding());
}

// Finishing by the primary button ends the same way as skipping the last step: one request to
// dismiss, and the shown flag stored.
TEST_F(OnboardingFlow, FinishOnTheLastGrantedStep)
{
    rig.set(C::contacts, PermissionStatus::granted);
    rig.defaults->set(stepKey, QStringLiteral("contacts"));
    open();
    EXPECT_EQ(page().primaryButton()->text(), QStringLiteral("Finish setup"));
    QSignalSpy dismissed(view.get(), &PermissionsOnboardingView::dismissRequested);
    primary();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(rig.reopened().boolValue(shownKey), true);
}

// One button does three things depending on the status. Unknown asks the desktop, granted moves
// on, and denied opens the help. Asking never moves the step by itself, so the user sees the
// result first.
TEST_F(OnboardingFlow, PrimaryOnAMissingPermissionAsksAndStays)
{
    rig.defaults->set(stepKey, QStringLiteral("microphone"));
    open();
    primary();
    const auto *action = rig.last(QStringLiteral("mac_permissions_onboarding_step_action"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->value(QStringLiteral("capability")), QStringLiteral("microphone"));
    // The tracked status is the one at the moment of the press, before the prompt has changed
    // anything.
    EXPECT_EQ(action->value(QStringLiteral("status")), QStringLiteral("unknown"));
    EXPECT_EQ(view->capability(), C::microphone);
    // The prompt is up: everything waits.
    EXPECT_EQ(page().statusTitle()->text(), QStringLiteral("Waiting for this computer"));
    EXPECT_FALSE(page().primaryButton()->isEnabled());
    EXPECT_FALSE(page().backButton()->isEnabled());
    // The desktop answers; the page shows it and still stays.
    rig.scheduler.advance(std::chrono::seconds(1));
    EXPECT_EQ(page().statusTitle()->text(), QStringLiteral("Microphone is enabled"));
    EXPECT_EQ(view->capability(), C::microphone);
    // The count is taken before the press so that the check below can show that moving on from a
    // granted step is not tracked as an action.
    const auto actions = rig.count(QStringLiteral("mac_permissions_onboarding_step_action"));
    primary();
    EXPECT_EQ(view->capability(), C::speechRecognition);
    EXPECT_EQ(rig.count(QStringLiteral("mac_permissions_onboarding_step_action")), actions);

    // Denied with no prompt: the help for this computer.
    rig.set(C::speechRecognition, PermissionStatus::denied);
    primary();
    ASSERT_EQ(rig.desktop.help.size(), 1u);
    EXPECT_EQ(rig.desktop.help[0], C::speechRecognition);
    EXPECT_EQ(rig.last(QStringLiteral("mac_permissions_onboarding_step_action"))->value(QStringLiteral("status")),
              QStringLiteral("denied"));
}

// A grant that only a relaunch applies turns the primary button into a restart button. The press
// must store the step before the restart, or the relaunched app would not come back to it.
TEST_F(OnboardingFlow, ScreenCaptureGrantNeedingARelaunchRequestsTheRestart)
{
    rig.defaults->set(stepKey, QStringLiteral("screenRecording"));
    rig.desktop.screenRequestReportsGrant = true;
    open();
    // Asking: the desktop reports a grant that only a relaunch applies.
    primary();
    ASSERT_TRUE(rig.manager->screenRecordingNeedsRestart());
    EXPECT_EQ(page().primaryButton()->text(), QStringLiteral("Restart Zelm"));
    // The key is removed so that finding it again proves that the restart press wrote it, and not
    // an earlier step.
    rig.defaults->remove(stepKey);
    // The first press may already have opened the help, so the test compares with this count
    // instead of zero.
    const std::size_t help = rig.desktop.help.size();
    primary();
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(storedStep(), QStringLiteral("screenRecording"));
    EXPECT_EQ(rig.last(QStringLiteral("mac_permissions_onboarding_restart_requested"))->value(
                  QStringLiteral("capability")),
              QStringLiteral("screenRecording"));
    EXPECT_EQ(rig.desktop.help.size(), help);
    // Once it reads granted, the same button moves on.
    rig.set(C::screenRecording, PermissionStatus::granted);
    // The restart gives way as soon as the status reads granted: the step changes and the restart
    // count stays at 1.
    primary();
    EXPECT_EQ(view->capability(), C::fullDiskAccess);
    EXPECT_EQ(restarts, 1);
}

// The first trigger comes while the permission is missing and leaves no trace. After the grant two
// triggers follow, and only the first is tracked.
TEST_F(OnboardingFlow, ShortcutTriedOnceOnlyOnGrantedAccessibility)
{
    open();
    view->quickLaunchShortcutTriggered();
    EXPECT_FALSE(view->didTryShortcut());
    rig.set(C::accessibility, PermissionStatus::granted);
    view->quickLaunchShortcutTriggered();
    view->quickLaunchShortcutTriggered();
    EXPECT_TRUE(view->didTryShortcut());
    EXPECT_EQ(rig.count(QStringLiteral("mac_permissions_onboarding_shortcut_tried")), 1);
    EXPECT_EQ(page().shortcutTitle()->text(), QStringLiteral("You're all set"));
}

// --- the agent's identity --------------------------------------------------

const QString identityQuery = QString::fromLatin1(PermissionsOnboardingView::identityQuery);

// The values go into the JSON text unescaped, so they must contain no quotes or backslashes.
AnyCodable profile(const char *email, const char *name)
{
    return AnyCodable::fromJson(QStringLiteral(R"({"email":"%1","nimbet":{"profile":{"name":"%2"}}})")
                                    .arg(QLatin1String(email), QLatin1String(name))
                                    .toStdString());
}

// With no account the view opens no subscription at all, and it shows neither an identity nor a
// cached picture.
TEST_F(OnboardingFlow, SignedOutFollowsNothing)
{
    open();
    EXPECT_EQ(client.subscriptionCount(identityQuery), 0);
    EXPECT_FALSE(view->visibleIdentity());
    EXPECT_FALSE(view->visibleCachedAvatar());
}

TEST_F(OnboardingFlow, CachedAvatarUntilTheIdentityAnswers)
{
    account = Account{QStringLiteral("ada@example.com"), 1};
    // Only the presence of the picture matters, so its pixels are left unset.
    cachedAvatar = QImage(4, 4, QImage::Format_ARGB32);
    open();
    EXPECT_EQ(client.activeCount(identityQuery), 1);
    EXPECT_TRUE(view->visibleCachedAvatar());
    // The first answer takes the place of the cached picture, which is hidden even though this
    // profile has no picture of its own.
    ASSERT_TRUE(client.deliver(identityQuery, profile("ada@example.com", "Nim")));
    ASSERT_TRUE(view->visibleIdentity());
    EXPECT_EQ(view->visibleIdentity()->name, QStringLiteral("Nim"));
    EXPECT_FALSE(view->visibleCachedAvatar());
    EXPECT_EQ(page().sidebar()->nameLabel()->text(), QStringLiteral("Nim"));
    // Later changes follow.
    client.deliver(identityQuery, profile("ada@example.com", "Nim Two"));
    EXPECT_EQ(page().sidebar()->nameLabel()->text(), QStringLiteral("Nim Two"));
    // A null answer resolves to nothing.
    client.deliver(identityQuery, AnyCodable::null);
    EXPECT_FALSE(view->visibleIdentity());
    EXPECT_EQ(page().sidebar()->nameLabel()->text(), QStringLiteral("Your Nimbet"));
}

// An account is an e-mail together with a generation, and the view shows an identity only while
// both still match. The test changes the generation, then the e-mail, then signs out.
TEST_F(OnboardingFlow, AnotherAccountOrGenerationNeverSeesTheOldIdentity)
{
    account = Account{QStringLiteral("ada@example.com"), 1};
    open();
    client.deliver(identityQuery, profile("ada@example.com", "Nim"));
    ASSERT_TRUE(view->visibleIdentity());

    // The generation moves on: hidden at once, even before the view hears of it.
    account = Account{QStringLiteral("ada@example.com"), 2};
    // Nothing has told the view about the change. It compares with the current account each time
    // it is asked.
    EXPECT_FALSE(view->visibleIdentity());
    // A late answer on the old subscription is dropped and ends it.
    client.deliver(identityQuery, profile("ada@example.com", "Stale"));
    EXPECT_FALSE(view->visibleIdentity());
    EXPECT_FALSE(view->isFollowingIdentity());

    // This call starts a new subscription for generation 2. Without it the page would follow
    // nothing, since the late answer has ended the old one.
    view->accountMayHaveChanged();
    EXPECT_EQ(view->identityAccount(), account);
    EXPECT_TRUE(view->isFollowingIdentity());
    client.deliver(identityQuery, profile("ada@example.com", "Fresh"));
    EXPECT_EQ(view->visibleIdentity()->name, QStringLiteral("Fresh"));

    // Another account: its profile answers for it; the old e-mail's does not build one.
    account = Account{QStringLiteral("bob@example.com"), 2};
    view->accountMayHaveChanged();
    EXPECT_FALSE(view->visibleIdentity());
    // It arrives on Bob's own subscription, but its e-mail is Ada's, so no identity is built from
    // it.
    client.deliver(identityQuery, profile("ada@example.com", "Ada's"));
    EXPECT_FALSE(view->visibleIdentity());

    // Sign-out: nothing followed.
    account.reset();
    view->accountMayHaveChanged();
    EXPECT_FALSE(view->isFollowingIdentity());
    EXPECT_FALSE(view->identityAccount());
}

TEST_F(OnboardingFlow, AFailedOrUndecodableIdentityKeepsWhatThePageHas)
{
    account = Account{QStringLiteral("ada@example.com"), 1};
    open();
    client.deliver(identityQuery, profile("ada@example.com", "Nim"));
    // A number where the e-mail should be text makes the whole answer undecodable. The
    // subscription ends, and the name from the answer before it stays.
    client.deliver(identityQuery, AnyCodable::fromJson(R"({"email":7})"));
    EXPECT_EQ(view->visibleIdentity()->name, QStringLiteral("Nim"));
    EXPECT_FALSE(view->isFollowingIdentity());
}

TEST_F(OnboardingFlow, ADefaultsChangeRereadsTheAccount)
{
    open();
    account = Account{QStringLiteral("ada@example.com"), 1};
    // The key has nothing to do with the account. A change to the defaults is enough for the view
    // to ask for the account again and begin following it.
    rig.defaults->set(QStringLiteral("somethingElse"), true);
    EXPECT_EQ(view->identityAccount(), account);
    EXPECT_EQ(client.activeCount(identityQuery), 1);
}

} // namespace
} // namespace zelm::permissions
