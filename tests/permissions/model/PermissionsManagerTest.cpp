/*
 * Pins down how the permission manager turns probe answers, requests, help pages and app
 * activations into stored statuses, events and notifications. A typical test scripts the fake
 * desktop, calls the manager, moves virtual time past the delays and compares the statuses with
 * what the desktop recorded. Statuses begin as unknown, and setting a probe alone leaves the
 * manager's view stale, which several tests rely on. Fresh managers and rereads of the defaults
 * file play the part of later launches.
 */
#include "ManagerFixture.h"

#include "permissions/PermissionsOnboardingPreference.h"

#include <QJsonDocument>

namespace zelm::permissions::test {

namespace {

using C = PermissionCapability;
using S = PermissionStatus;

std::string name(C capability)
{
    return rawValue(capability).toStdString();
}

} // namespace

// Status model

TEST_F(ManagerTest, BeforeStartEveryStatusIsUnknownAndTheDictionaryHasNineKeys)
{
    for (const C capability : allPermissionCapabilities)
        EXPECT_EQ(manager->status(capability), S::unknown) << name(capability);
    const auto dict = manager->allPermissionsDict();
    EXPECT_EQ(dict.keys(), (QStringList{"accessibility", "automation", "contacts", "fullDiskAccess", "microphone",
                                        "notifications", "screenRecording", "speechRecognition", "systemAudio"}));
    for (const QString &value : dict)
        EXPECT_EQ(value, "unknown");
    // probe() inserts a key on its first call, so an empty map shows that neither constructing the
    // manager nor reading its statuses touched a probe.
    EXPECT_TRUE(desktop.probeCalls.empty()) << "reading a status checks nothing";
}

// The six statuses are ready when start() returns because probeDelay is zero. The notification
// check sleeps for checkDelay and reads unknown until a virtual second has passed; system audio
// stays unknown even then, although its probe says granted.
TEST_F(ManagerTest, StartChecksSixStatusesRecordsThemAndRefreshesNotificationsLater)
{
    setProbe(C::fullDiskAccess, S::granted);
    setProbe(C::microphone, S::granted);
    setProbe(C::systemAudio, S::granted);
    desktop.checkDelay = 1s;
    manager->start();

    EXPECT_EQ(manager->fullDiskAccessStatus(), S::granted);
    EXPECT_EQ(manager->accessibilityStatus(), S::denied);
    EXPECT_EQ(manager->microphoneStatus(), S::granted);
    EXPECT_EQ(manager->notificationStatus(), S::unknown) << "the notification check is still running";
    EXPECT_EQ(manager->systemAudioStatus(), S::unknown) << "system audio is not part of the full check";
    ASSERT_EQ(desktop.count("permissions_checked"), 1);
    const Metadata expected = {{"fda", "granted"},          {"accessibility", "denied"},
                               {"contacts", "denied"},      {"screenRecording", "denied"},
                               {"microphone", "granted"},   {"speechRecognition", "denied"}};
    EXPECT_EQ(desktop.last("permissions_checked")->metadata, expected);
    EXPECT_EQ(desktop.observerRegistrations, 1);

    advance(1s);
    EXPECT_EQ(manager->notificationStatus(), S::granted);
    EXPECT_EQ(manager->systemAudioStatus(), S::unknown);
    EXPECT_EQ(manager->allPermissionsDict().value("automation"), "unknown");
    EXPECT_TRUE(std::count(desktop.breadcrumbs.begin(), desktop.breadcrumbs.end(), "Full Disk Access: granted"));
    EXPECT_TRUE(std::count(desktop.breadcrumbs.begin(), desktop.breadcrumbs.end(), "Accessibility: denied"));
}

// Three writes give one signal: unknown to granted counts, the repeated granted does not, and
// notifications were already unknown.
TEST_F(ManagerTest, AStatusWrittenWithItsCurrentValueNotifiesNobody)
{
    zelm::test::SignalCatcher changes(manager.get(), &PermissionsManager::statusChanged);
    manager->setMicrophoneStatus(S::granted);
    manager->setMicrophoneStatus(S::granted);
    manager->setNotificationStatus(S::unknown);
    EXPECT_EQ(changes.count(), 1);
}

// The first check sleeps until second 2, the later one until second 1. The probe turns to denied
// between the two starts, yet both store denied, since delayedCheck() reads it after sleeping. An
// answer taken at the start would put granted back at second 2.
TEST_F(ManagerTest, OverlappingNotificationChecksLetTheLastToFinishWin)
{
    desktop.checkDelay = 2s;
    manager->checkAllPermissions();
    desktop.checkDelay = 1s;
    setProbe(C::notifications, S::denied);
    manager->checkAllPermissions();
    advance(1s);
    EXPECT_EQ(manager->notificationStatus(), S::denied);
    advance(1s);
    EXPECT_EQ(manager->notificationStatus(), S::denied) << "the first check read the probe when it finished";
}

// Requests: prompt while undecided, help otherwise, one at a time

struct RequestCase {
    C capability;
    S stored;
    bool prompts; // false: the help page
};

TEST_F(ManagerTest, RequestOrOpenSettingsPromptsOnlyForUndecidedCapabilitiesThatHaveAPrompt)
{
    // Indexed by the enum's numeric value, so reordering or adding a capability means changing
    // this row too. Five entries are true, so five cases prompt, each with a stored unknown, and
    // the rest expect the help page.
    const bool hasPrompt[] = {false, true, true, true, true, false, false, true}; // in capability order
    std::vector<RequestCase> cases;
    for (const C capability : allPermissionCapabilities) {
        for (const S stored : {S::unknown, S::denied, S::granted})
            cases.push_back({capability, stored, hasPrompt[int(capability)] && stored == S::unknown});
    }
    desktop.checkDelay = 1s; // the system-audio request is its check
    // Every case starts from this copy, because storeStatus() and setProbe() overwrite entries
    // that would otherwise leak into later cases.
    const auto initialProbes = desktop.probes;
    for (const RequestCase &tc : cases) {
        SCOPED_TRACE(name(tc.capability) + " " + rawValue(tc.stored).toStdString());
        desktop.probes = initialProbes;
        desktop.probeCalls.clear();
        desktop.requests.clear();
        desktop.help.clear();
        makeManager();
        // Accessibility and screen recording have had their once-per-launch
        // prompt, so their help shows.
        desktop.screenRequestedThisLaunch = true;
        manager->promptForAccessibility();
        desktop.help.clear();
        if (tc.stored != S::unknown)
            storeStatus(tc.capability, tc.stored);
        else
            setProbe(tc.capability, S::unknown); // still undecided when the request asks again
        // A baseline, so that only reads after the request count. System audio never enters
        // `requests`; its probe read is the evidence that the request ran.
        const int systemAudioChecks = desktop.probeCalls[C::systemAudio];

        manager->requestOrOpenSettings(tc.capability);
        if (tc.prompts) {
            EXPECT_EQ(manager->permissionRequestInFlight(), tc.capability);
            EXPECT_TRUE(desktop.help.empty());
            // One second covers both requestDelay and the checkDelay set above, so either kind of
            // request has ended.
            advance(1s);
            if (tc.capability == C::systemAudio)
                EXPECT_EQ(desktop.probeCalls[C::systemAudio], systemAudioChecks + 1) << "its check is the request";
            else
                EXPECT_EQ(desktop.requests, std::vector<C>{tc.capability});
            EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt);
        } else {
            EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt);
            EXPECT_TRUE(desktop.requests.empty());
            EXPECT_EQ(desktop.help, std::vector<C>{tc.capability});
        }
    }
}

// The loop includes the microphone, so repeating the pending request is ignored as well. The guard
// also holds back capabilities that would just open help: Full Disk Access shows its page once the
// microphone has answered.
TEST_F(ManagerTest, WhileOnePromptIsPendingNoCapabilityPromptsOrShowsHelp)
{
    setProbe(C::microphone, S::unknown);
    manager->requestOrOpenSettings(C::microphone);
    ASSERT_EQ(manager->permissionRequestInFlight(), C::microphone);
    for (const C capability : allPermissionCapabilities) {
        manager->requestOrOpenSettings(capability);
        EXPECT_EQ(manager->permissionRequestInFlight(), C::microphone) << name(capability);
    }
    EXPECT_TRUE(desktop.help.empty());
    EXPECT_EQ(desktop.count("fda_settings_opened"), 0);

    advance(1s);
    EXPECT_EQ(desktop.requests, std::vector<C>{C::microphone}) << "the others never reached the desktop";
    EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt);
    manager->requestOrOpenSettings(C::fullDiskAccess);
    EXPECT_EQ(desktop.help, std::vector<C>{C::fullDiskAccess});
}

// Metadata differs by capability: the microphone records a granted flag, speech recognition the
// status itself. The notification probe stays at its default of granted, yet the refusal ends as
// denied, so the probe does not override the request's answer.
TEST_F(ManagerTest, RequestAnswersAreStoredAndRecorded)
{
    setProbe(C::microphone, S::unknown);
    desktop.microphoneAnswer = S::granted;
    manager->requestOrOpenSettings(C::microphone);
    advance(1s);
    EXPECT_EQ(manager->microphoneStatus(), S::granted);
    EXPECT_EQ(desktop.last("microphone_permission_prompted")->metadata, (Metadata{{"granted", "true"}}));

    setProbe(C::speechRecognition, S::unknown);
    desktop.speechAnswer = S::denied;
    manager->requestOrOpenSettings(C::speechRecognition);
    advance(1s);
    EXPECT_EQ(manager->speechRecognitionStatus(), S::denied);
    EXPECT_EQ(desktop.last("speech_recognition_permission_prompted")->metadata, (Metadata{{"status", "denied"}}));

    desktop.notificationsAnswer = false;
    manager->requestOrOpenSettings(C::notifications);
    advance(1s);
    EXPECT_EQ(manager->notificationStatus(), S::denied) << "the notification request's answer is the status";
}

// No check has run, so the stored status is unknown and would lead to a prompt. The request reads
// the probe again first and stores its granted answer without asking the desktop. This path must
// clear the in-flight value too, or later requests would be ignored.
TEST_F(ManagerTest, AProbeThatDecidesBeforeTheRequestSkipsThePrompt)
{
    // The stored status is stale: the desktop has an input by now.
    setProbe(C::microphone, S::granted);
    manager->requestOrOpenSettings(C::microphone);
    advance(1s);
    EXPECT_TRUE(desktop.requests.empty());
    EXPECT_EQ(manager->microphoneStatus(), S::granted);
    EXPECT_EQ(desktop.count("microphone_permission_prompted"), 0);
    EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt);
}

// A refusal moves Contacts from unknown to denied without a post, whereas a recheck on activation
// does post for that change.
TEST_F(ManagerTest, ContactsRequestPostsTheToolNotificationOnlyWhenGranted)
{
    setProbe(C::contacts, S::unknown);
    desktop.contactsAnswer = false;
    manager->requestOrOpenSettings(C::contacts);
    advance(1s);
    EXPECT_EQ(manager->contactsStatus(), S::denied);
    EXPECT_EQ(desktop.last("contacts_permission_prompted")->metadata, (Metadata{{"granted", "false"}}));
    EXPECT_EQ(toolPosts, 0);

    // A new manager puts the status back to unknown; with denied stored, the second request would
    // open help instead of prompting.
    makeManager();
    desktop.contactsAnswer = true;
    manager->requestOrOpenSettings(C::contacts);
    advance(1s);
    EXPECT_EQ(manager->contactsStatus(), S::granted);
    EXPECT_EQ(toolPosts, 1);
}

// The exception leaves the awaited task after one second. The manager turns it into a denied
// status and one error line that carries the exception's text, and still clears the in-flight
// value so that later requests are not blocked.
TEST_F(ManagerTest, AFailedContactsRequestReadsDeniedWithAnErrorLogAndNoEvent)
{
    setProbe(C::contacts, S::unknown);
    desktop.contactsRequestFails = true;
    manager->requestOrOpenSettings(C::contacts);
    advance(1s);
    EXPECT_EQ(manager->contactsStatus(), S::denied);
    EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt) << "the next request may start";
    EXPECT_EQ(desktop.errors, std::vector<QString>{
                                  "permissions: Contacts permission request failed: the contacts decision could not be saved"});
    EXPECT_EQ(desktop.count("contacts_permission_prompted"), 0);
    EXPECT_EQ(toolPosts, 0);
}

// The waiting flag and the in-flight value are separate states, and the answer ends only the
// second. The flag is cleared by the check that recheckOnFocus() starts, as the activation test
// for system audio shows.
TEST_F(ManagerTest, SystemAudioRequestLeavesItsWaitingFlagSetAfterTheAnswer)
{
    setProbe(C::systemAudio, S::granted);
    desktop.checkDelay = 1s;
    manager->requestOrOpenSettings(C::systemAudio);
    EXPECT_TRUE(manager->isWaitingForSystemAudioGrant());
    advance(1s);
    EXPECT_EQ(manager->systemAudioStatus(), S::granted);
    EXPECT_TRUE(manager->isWaitingForSystemAudioGrant());
    EXPECT_EQ(manager->permissionRequestInFlight(), std::nullopt);
}

TEST_F(ManagerTest, ARequestCutShortByTheManagersEndTouchesNothing)
{
    manager->requestOrOpenSettings(C::microphone);
    manager.reset();
    advance(1s); // the request answers after its owner is gone
    EXPECT_EQ(desktop.count("microphone_permission_prompted"), 0);
}

// Help pages in place of settings panes

TEST_F(ManagerTest, AccessibilityPromptsOncePerLaunchThenShowsHelp)
{
    // The first call prompts and opens no help; the second finds the prompt used up and falls back
    // to the help page. promptForAccessibility() shares that once-per-launch limit, so the count
    // stays at 1.
    manager->openAccessibilitySettings();
    EXPECT_EQ(desktop.accessibilityPrompts, 1);
    EXPECT_EQ(desktop.last("accessibility_prompted")->metadata, (Metadata{{"granted", "false"}}));
    EXPECT_EQ(desktop.count("accessibility_settings_opened"), 0);
    EXPECT_TRUE(desktop.help.empty());
    EXPECT_TRUE(manager->isWaitingForAccessibilityGrant());

    manager->openAccessibilitySettings();
    EXPECT_EQ(desktop.accessibilityPrompts, 1);
    EXPECT_EQ(desktop.count("accessibility_settings_opened"), 1);
    EXPECT_EQ(desktop.help, std::vector<C>{C::accessibility});

    manager->promptForAccessibility();
    EXPECT_EQ(desktop.accessibilityPrompts, 1) << "at most once per launch";
}

// Nothing has been checked yet, so the stored status is still unknown; skipping the prompt shows
// that the call reads the probe itself.
TEST_F(ManagerTest, GrantedAccessibilityShowsHelpWithoutPrompting)
{
    setProbe(C::accessibility, S::granted);
    manager->openAccessibilitySettings();
    EXPECT_EQ(desktop.accessibilityPrompts, 0);
    EXPECT_EQ(desktop.help, std::vector<C>{C::accessibility});
}

// The first call uses the launch's one request. It reports a grant the probe does not show, so a
// restart is suggested and nothing is waited for. The fake desktop now counts the launch as asked,
// which sends the second call to help and sets the waiting flag.
TEST_F(ManagerTest, ScreenRecordingAsksOnceThenShowsHelpAndSuggestsARestartForAnUnseenGrant)
{
    desktop.screenRequestReportsGrant = true; // the desktop says yes, the probe still says no
    manager->openScreenRecordingSettings();
    EXPECT_EQ(desktop.screenRequests, 1);
    EXPECT_TRUE(manager->screenRecordingNeedsRestart());
    EXPECT_FALSE(manager->isWaitingForScreenRecordingGrant());

    manager->openScreenRecordingSettings();
    EXPECT_EQ(desktop.screenRequests, 1);
    EXPECT_TRUE(manager->isWaitingForScreenRecordingGrant());
    EXPECT_EQ(desktop.help, std::vector<C>{C::screenRecording});
    EXPECT_EQ(desktop.count("screen_recording_settings_opened"), 1);
}

// The ordered list requires the registration event ahead of the settings event; counting the two
// names would not notice a swap.
TEST_F(ManagerTest, FullDiskAccessRegistersBeforeItsHelpEvenWithoutTheDatabase)
{
    manager->openFDASettings();
    EXPECT_EQ(desktop.registrations, 1);
    EXPECT_EQ(desktop.eventNames(), (std::vector<QString>{"fda_registration_attempted", "fda_settings_opened"}));
    EXPECT_EQ(desktop.help, std::vector<C>{C::fullDiskAccess});
    EXPECT_TRUE(manager->isWaitingForFDAGrant());
}

TEST_F(ManagerTest, EachHelpOperationRecordsItsEvent)
{
    const std::pair<void (PermissionsManager::*)(), const char *> cases[] = {
        {&PermissionsManager::openNotificationSettings, "notification_settings_opened"},
        {&PermissionsManager::openMicrophoneSettings, "microphone_settings_opened"},
        {&PermissionsManager::openSpeechRecognitionSettings, "speech_recognition_settings_opened"},
        {&PermissionsManager::openContactsSettings, "contacts_settings_opened"},
        {&PermissionsManager::openSystemAudioSettings, "system_audio_settings_opened"},
    };
    for (const auto &[open, event] : cases) {
        // Events are cleared for each case, but help piles up and is compared after the loop,
        // which checks for one page per call in table order.
        desktop.events.clear();
        (manager.get()->*open)();
        EXPECT_EQ(desktop.eventNames(), std::vector<QString>{event});
    }
    EXPECT_EQ(desktop.help, (std::vector<C>{C::notifications, C::microphone, C::speechRecognition, C::contacts,
                                            C::systemAudio}));
    EXPECT_TRUE(manager->isWaitingForSystemAudioGrant());
}

// Rechecks on activation

TEST_F(ManagerTest, FullDiskAccessOutcomeIsReportedOnEveryActivationUntilGranted)
{
    // Starting first moves the statuses out of unknown, and the counter is then reset to ignore
    // those changes. Two rechecks while denied give two events and no post; the grant posts once
    // and ends the waiting; the revocation posts again and leaves the still-denied count at 2.
    manager->start();
    toolPosts = 0;
    manager->openFDASettings();
    manager->recheckOnFocus();
    manager->recheckOnFocus();
    EXPECT_EQ(desktop.count("fda_still_denied_after_settings"), 2);
    EXPECT_EQ(toolPosts, 0);

    setProbe(C::fullDiskAccess, S::granted);
    manager->recheckOnFocus();
    EXPECT_EQ(desktop.count("fda_granted_after_settings"), 1);
    EXPECT_FALSE(manager->isWaitingForFDAGrant());
    EXPECT_TRUE(std::count(desktop.breadcrumbs.begin(), desktop.breadcrumbs.end(),
                           "FDA granted after returning from Settings"));
    EXPECT_EQ(toolPosts, 1);

    setProbe(C::fullDiskAccess, S::denied);
    manager->recheckOnFocus();
    EXPECT_EQ(desktop.count("fda_revoked_detected"), 1);
    EXPECT_EQ(desktop.count("fda_still_denied_after_settings"), 2) << "no longer waiting";
    EXPECT_EQ(toolPosts, 2);
}

// Without start(), both statuses go from unknown to denied on the first recheck and each change
// posts. The second recheck changes nothing, and the Contacts grant brings the total to three.
TEST_F(ManagerTest, TheFirstActivationPostsForTheDeviceToolsWhenStatusesLeaveUnknown)
{
    manager->recheckOnFocus();
    EXPECT_EQ(toolPosts, 2) << "Full Disk Access and Contacts each left unknown";
    manager->recheckOnFocus();
    EXPECT_EQ(toolPosts, 2);
    setProbe(C::contacts, S::granted);
    manager->recheckOnFocus();
    EXPECT_EQ(toolPosts, 3);
}

// Marking the launch as already asked makes the call open help and wait. The first recheck swaps
// the waiting flag for the restart hint, because the probe still says denied; a later one removes
// the hint once the probe says granted.
TEST_F(ManagerTest, ScreenRecordingRestartFollowsTheReturnFromHelp)
{
    manager->start();
    desktop.screenRequestedThisLaunch = true;
    manager->openScreenRecordingSettings();
    ASSERT_TRUE(manager->isWaitingForScreenRecordingGrant());
    manager->recheckOnFocus();
    EXPECT_TRUE(manager->screenRecordingNeedsRestart());
    EXPECT_FALSE(manager->isWaitingForScreenRecordingGrant());
    manager->recheckOnFocus();
    EXPECT_TRUE(manager->screenRecordingNeedsRestart()) << "stays until the probe sees the grant";
    setProbe(C::screenRecording, S::granted);
    manager->recheckOnFocus();
    EXPECT_FALSE(manager->screenRecordingNeedsRestart());
}

TEST_F(ManagerTest, ActivationHidesTheMicrophonePromptOnceAnInputIsThere)
{
    manager->promptForMicrophoneIfNeeded();
    ASSERT_TRUE(manager->showMicrophoneOnboarding());
    manager->recheckOnFocus();
    EXPECT_TRUE(manager->showMicrophoneOnboarding());
    setProbe(C::microphone, S::granted);
    manager->recheckOnFocus();
    EXPECT_FALSE(manager->showMicrophoneOnboarding());
}

// The probe is the same for both activations, and only the waiting flag differs. Without it no
// read happens even after a second; with it a check starts, and the flag falls when that check
// ends.
TEST_F(ManagerTest, SystemAudioIsRereadOnActivationOnlyWhileWaiting)
{
    setProbe(C::systemAudio, S::granted);
    desktop.checkDelay = 1s;
    manager->recheckOnFocus();
    advance(1s);
    EXPECT_EQ(desktop.probeCalls[C::systemAudio], 0);
    EXPECT_EQ(manager->notificationStatus(), S::granted) << "notifications are re-read every time";

    manager->openSystemAudioSettings();
    manager->recheckOnFocus();
    EXPECT_TRUE(manager->isWaitingForSystemAudioGrant()) << "cleared when the check ends";
    advance(1s);
    EXPECT_EQ(manager->systemAudioStatus(), S::granted);
    EXPECT_FALSE(manager->isWaitingForSystemAudioGrant());
}

// Leaving unknown is a first reading, not a revocation. Denied to granted reports the grant and
// rechecks the global shortcuts, making that count 1; granted to denied reports a revocation and
// leaves the count alone.
TEST_F(ManagerTest, AccessibilityRecheckReportsGrantsAndRevocations)
{
    manager->recheckAccessibilityOnFocus(); // unknown -> denied: no report
    EXPECT_EQ(desktop.shortcutRechecks, 0);
    manager->openAccessibilitySettings();
    desktop.events.clear();

    setProbe(C::accessibility, S::granted);
    manager->recheckAccessibilityOnFocus();
    EXPECT_EQ(desktop.eventNames(), std::vector<QString>{"accessibility_granted_after_settings"});
    EXPECT_FALSE(manager->isWaitingForAccessibilityGrant());
    EXPECT_EQ(desktop.shortcutRechecks, 1);

    setProbe(C::accessibility, S::denied);
    manager->recheckAccessibilityOnFocus();
    EXPECT_EQ(desktop.count("accessibility_revoked_detected"), 1);
    EXPECT_EQ(desktop.shortcutRechecks, 1);
    EXPECT_EQ(toolPosts, 0) << "accessibility posts nothing";
}

// Each callback schedules its own read 500 ms later. The first read stores granted and records the
// change; the second finds nothing new, so one event and one shortcut recheck remain. The last
// part destroys the manager while a read is pending, and that read must do nothing.
TEST_F(ManagerTest, AnAccessibilityChangeIsReadHalfASecondAfterTheDesktopSaysSo)
{
    manager->start();
    desktop.events.clear();
    setProbe(C::accessibility, S::granted);
    desktop.accessibilityChanged();
    desktop.accessibilityChanged(); // not coalesced: the second sees no change
    advance(499ms);
    EXPECT_EQ(manager->accessibilityStatus(), S::denied);
    advance(1ms);
    EXPECT_EQ(manager->accessibilityStatus(), S::granted);
    EXPECT_EQ(desktop.count("accessibility_status_changed"), 1);
    EXPECT_EQ(desktop.last("accessibility_status_changed")->metadata, (Metadata{{"from", "denied"}, {"to", "granted"}}));
    EXPECT_EQ(desktop.shortcutRechecks, 1);

    desktop.accessibilityChanged();
    manager.reset();
    advance(1s); // the manager is gone: nothing runs
    EXPECT_EQ(desktop.count("accessibility_status_changed"), 1);
}

// Onboarding

TEST_F(ManagerTest, OnboardingIsOfferedUntilCompletedAndAgainAfterAReplay)
{
    manager->promptForPermissionsOnboardingIfNeeded();
    EXPECT_TRUE(manager->showPermissionsOnboarding());
    EXPECT_EQ(desktop.eventNames(), (std::vector<QString>{"permissions_checked", "mac_permissions_onboarding_shown"}));

    desktop.events.clear();
    manager->promptForPermissionsOnboardingIfNeeded();
    EXPECT_TRUE(desktop.events.empty()) << "already up: no check, no event";

    // Stores a current step, and the next line a skipped one, so that completing the onboarding
    // has both keys to remove.
    PermissionsOnboardingPreference::setCurrentStep(C::microphone, defaults);
    manager->skipPermissionsOnboardingStep(C::contacts);
    manager->completePermissionsOnboarding();
    EXPECT_FALSE(manager->showPermissionsOnboarding());
    EXPECT_EQ(desktop.count("mac_permissions_onboarding_completed"), 1);
    {
        const auto stored = reread();
        EXPECT_EQ(stored->boolValue(QStringLiteral("macPermissionsOnboardingShown")), true);
        EXPECT_FALSE(stored->contains(QStringLiteral("macPermissionsOnboardingCurrentStep")));
        EXPECT_FALSE(stored->contains(QStringLiteral("macPermissionsOnboardingSkippedSteps")));
    }

    // Signing in again (a later launch reading the file) offers nothing.
    UserDefaults later(defaultsPath());
    // Declared after `later` and so destroyed before it, since its dependencies point at those
    // defaults. It reports to the same desktop as the fixture's manager, hence the clearing of
    // events that follows.
    PermissionsManager relaunched(desktop.dependencies(later, center));
    desktop.events.clear();
    relaunched.promptForPermissionsOnboardingIfNeeded();
    EXPECT_FALSE(relaunched.showPermissionsOnboarding());
    EXPECT_TRUE(desktop.events.empty());

    // The replay must also remove the completion key from the file, or the next launch would take
    // the onboarding as done.
    relaunched.restartPermissionsOnboarding();
    EXPECT_TRUE(relaunched.showPermissionsOnboarding());
    EXPECT_FALSE(reread()->contains(QStringLiteral("macPermissionsOnboardingShown")));
    desktop.events.clear();
    relaunched.restartPermissionsOnboarding();
    EXPECT_TRUE(desktop.events.empty()) << "no replay while it is shown";
}

// Skipping Full Disk Access clears its waiting flag, while the screen recording flag is still set
// after that step is skipped too. The final recheck confirms the cleared flag: were it still set,
// the denied probe would produce the still-denied event.
TEST_F(ManagerTest, SkippingAStepRecordsItAndClearsOnlyItsOwnWaitingFlag)
{
    manager->openFDASettings();
    desktop.screenRequestedThisLaunch = true;
    manager->openScreenRecordingSettings();
    manager->skipPermissionsOnboardingStep(C::microphone);
    manager->skipPermissionsOnboardingStep(C::fullDiskAccess);
    manager->skipPermissionsOnboardingStep(C::screenRecording);
    EXPECT_FALSE(manager->isWaitingForFDAGrant());
    EXPECT_TRUE(manager->isWaitingForScreenRecordingGrant());
    EXPECT_EQ(desktop.last("mac_permissions_onboarding_step_skipped")->metadata,
              (Metadata{{"capability", "screenRecording"}}));

    const auto stored = reread()->arrayValue(QStringLiteral("macPermissionsOnboardingSkippedSteps"));
    ASSERT_TRUE(stored);
    QStringList raws;
    for (const DefaultsValue &value : *stored)
        raws.append(*value.toString());
    // The steps were skipped as microphone, fullDiskAccess, screenRecording but are stored
    // alphabetically, so the array does not tell the order of skipping.
    EXPECT_EQ(raws, (QStringList{"fullDiskAccess", "microphone", "screenRecording"}));

    manager->recheckOnFocus();
    EXPECT_EQ(desktop.count("fda_still_denied_after_settings"), 0);
}

// Unlike the permissions onboarding, a repeated call while the prompt is up records its event
// again, so two calls count 2. With the probe granted, a call neither shows the prompt nor adds to
// the count.
TEST_F(ManagerTest, MicrophonePromptIsRecordedOnEveryCallWithoutAnInput)
{
    manager->promptForMicrophoneIfNeeded();
    manager->promptForMicrophoneIfNeeded();
    EXPECT_EQ(desktop.count("microphone_onboarding_shown"), 2);
    manager->dismissMicrophoneOnboarding();
    EXPECT_FALSE(manager->showMicrophoneOnboarding());
    EXPECT_EQ(desktop.count("microphone_onboarding_dismissed"), 1);

    setProbe(C::microphone, S::granted);
    manager->promptForMicrophoneIfNeeded();
    EXPECT_FALSE(manager->showMicrophoneOnboarding());
    EXPECT_EQ(desktop.count("microphone_onboarding_shown"), 2);
}

// The web app's permission actions

TEST_F(ManagerTest, BridgeActionsAnswerStatusesAndLeaveOtherActionsToTheCaller)
{
    // Compact text lets replies be compared as strings, and QJsonObject keeps its keys sorted,
    // which fixes their order in the expected text. An absent reply becomes `none`, distinct from
    // an empty object.
    const auto json = [](const std::optional<QJsonObject> &reply) {
        return reply ? QString::fromUtf8(QJsonDocument(*reply).toJson(QJsonDocument::Compact)) : QStringLiteral("none");
    };
    setProbe(C::fullDiskAccess, S::granted);
    desktop.checkDelay = 1s;
    EXPECT_EQ(json(manager->handleBridgeAction("checkFullDiskAccess")), R"({"status":"granted"})");
    EXPECT_EQ(json(manager->handleBridgeAction("checkAccessibility")), R"({"status":"denied"})");
    EXPECT_EQ(json(manager->handleBridgeAction("checkAll")),
              R"({"accessibility":"denied","automation":"unknown","contacts":"denied","fullDiskAccess":"granted",)"
              R"("microphone":"denied","notifications":"unknown","screenRecording":"denied",)"
              R"("speechRecognition":"denied","systemAudio":"unknown"})")
        << "notifications are still being checked";
    EXPECT_EQ(json(manager->handleBridgeAction("openFDASettings")), R"({"status":"opened"})");
    EXPECT_EQ(desktop.help, std::vector<C>{C::fullDiskAccess});

    // The first call prompts and answers denied; the second finds the probe granted and answers
    // without another prompt, so the count stays at 1.
    EXPECT_EQ(json(manager->handleBridgeAction("promptAccessibility")), R"({"status":"denied"})");
    setProbe(C::accessibility, S::granted);
    EXPECT_EQ(json(manager->handleBridgeAction("promptAccessibility")), R"({"status":"granted"})");
    EXPECT_EQ(desktop.accessibilityPrompts, 1);

    // Action names match exactly, case included: `checkall` differs from `checkAll` by one letter
    // and gets no reply.
    for (const char *other : {"checkall", "", "CheckFullDiskAccess", "setBadgeCount"})
        EXPECT_EQ(json(manager->handleBridgeAction(QString::fromLatin1(other))), "none") << other;
}

// Before completion the action shows the onboarding, whose full check turns the stored unknown
// into granted before the reply is built. After completion it runs no check, so the reply still
// says granted although the probe has changed to denied.
TEST_F(ManagerTest, PromptFullDiskAccessPresentsTheOnboardingUnlessItWasCompleted)
{
    setProbe(C::fullDiskAccess, S::granted);
    auto reply = manager->handleBridgeAction("promptFullDiskAccess");
    EXPECT_TRUE(manager->showPermissionsOnboarding());
    EXPECT_EQ(reply->value("status").toString(), "granted") << "re-read by the onboarding's full check";

    manager->completePermissionsOnboarding();
    setProbe(C::fullDiskAccess, S::denied);
    desktop.events.clear();
    reply = manager->handleBridgeAction("promptFullDiskAccess");
    EXPECT_FALSE(manager->showPermissionsOnboarding());
    EXPECT_TRUE(desktop.events.empty());
    EXPECT_EQ(reply->value("status").toString(), "granted") << "the stored status, not re-read";
}

} // namespace zelm::permissions::test
