/*
 * Keeps the last known status of each permission capability, refreshes it through injected probes,
 * and drives the prompts, help pages and onboarding built on it. Results go through store(), which
 * signals real changes only. Some probes answer at once; others are coroutines, detached from the
 * caller, that take a life token before waiting and check it afterwards, so they stop once the
 * manager is gone. Waiting flags remember that the user was sent to a help page, and the focus
 * rechecks use them to interpret the next result. One first-time request runs at a time.
 */
#include "permissions/PermissionsManager.h"

#include "core/Clock.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionsOnboardingPreference.h"

#include <chrono>

namespace zelm::permissions {

namespace {

const Logger logger("permissions");

QString trueOrFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An unset probe counts as unknown, which for some capabilities means the user can still be asked.
PermissionStatus probe(const std::function<PermissionStatus()> &check)
{
    return check ? check() : PermissionStatus::unknown;
}

// Two-valued on purpose for the breadcrumbs: an unknown status also reads "denied" there.
QString grantedOrDenied(PermissionStatus status)
{
    return status == PermissionStatus::granted ? QStringLiteral("granted") : QStringLiteral("denied");
}

// The capabilities whose undecided status gets the desktop's prompt instead of help.
bool hasFirstTimeRequest(PermissionCapability capability)
{
    switch (capability) {
    case PermissionCapability::notifications:
    case PermissionCapability::microphone:
    case PermissionCapability::speechRecognition:
    case PermissionCapability::systemAudio:
    case PermissionCapability::contacts: return true;
    case PermissionCapability::accessibility:
    case PermissionCapability::screenRecording:
    case PermissionCapability::fullDiskAccess: break;
    }
    return false;
}

} // namespace

QStringList PermissionsManager::Dependencies::missing() const
{
    // Names are written by hand beside their fields, so a dependency added to the struct is not
    // reported until it gets a line here. The methods below still test optional dependencies
    // before using them.
    return MissingDependencies(QStringLiteral("PermissionsManager"))
        .require("checkFullDiskAccess", checkFullDiskAccess)
        .require("checkAccessibility", checkAccessibility)
        .require("checkContacts", checkContacts)
        .require("checkMicrophone", checkMicrophone)
        .require("checkSpeechRecognition", checkSpeechRecognition)
        .require("checkScreenRecording", checkScreenRecording)
        .require("checkNotifications", checkNotifications)
        .require("checkSystemAudio", checkSystemAudio)
        .require("requestNotifications", requestNotifications)
        .require("requestMicrophone", requestMicrophone)
        .require("requestSpeechRecognition", requestSpeechRecognition)
        .require("requestContacts", requestContacts)
        .require("promptAccessibility", promptAccessibility)
        .require("requestScreenRecording", requestScreenRecording)
        .require("screenRecordingRequestedThisLaunch", screenRecordingRequestedThisLaunch)
        .require("registerFullDiskAccessEntry", registerFullDiskAccessEntry)
        .require("showHelp", showHelp)
        .require("recheckGlobalShortcuts", recheckGlobalShortcuts)
        .require("observeAccessibilityChanges", observeAccessibilityChanges)
        .require("track", track)
        .require("logError", logError)
        .require("breadcrumb", breadcrumb)
        .require("defaults", defaults)
        .require("scheduler", scheduler)
        .require("notificationCenter", notificationCenter)
        .names();
}

PermissionsManager::PermissionsManager(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

PermissionsManager::~PermissionsManager() = default;

void PermissionsManager::start()
{
    // Every call to start() repeats the checks, but the observer is registered once; a second
    // registration would double the reaction to each change.
    checkAllPermissions();
    if (m_observingAccessibility || !m_deps.observeAccessibilityChanges)
        return;
    m_observingAccessibility = true;
    // A delivery runs a delayed check, or asks the running one for another
    // round; the guard ends them with us.
    m_deps.observeAccessibilityChanges([this, life = m_guard.life()] {
        // The observer may outlive the manager. The captured life token is tested before any
        // member is read.
        if (!life)
            return;
        // A notice that arrives during a check leaves a mark instead of starting a second check,
        // so a burst of notices ends in one more round and not in many parallel ones.
        if (m_accessibilityCheckRunning) {
            m_accessibilityCheckAgain = true;
            return;
        }
        detach(accessibilityMayHaveChanged(), logger, "PermissionsManager::accessibilityMayHaveChanged");
    });
}

// Checks

PermissionStatus PermissionsManager::checkFullDiskAccess() const
{
    // Reads and logs without storing. Callers store the result themselves, which lets
    // recheckOnFocus() compare it with the old value first.
    const PermissionStatus status = probe(m_deps.checkFullDiskAccess);
    breadcrumb(QStringLiteral("Full Disk Access: ") + grantedOrDenied(status));
    return status;
}

QCoro::Task<PermissionStatus> PermissionsManager::checkAccessibility() const
{
    if (!m_deps.checkAccessibility)
        co_return PermissionStatus::unknown;
    // The token is taken before the wait because the breadcrumb afterwards uses a member, and the
    // manager may have gone in the meantime.
    const TaskLife life = m_guard.life();
    auto checking = m_deps.checkAccessibility();
    const PermissionStatus status = co_await checking;
    life.check();
    breadcrumb(QStringLiteral("Accessibility: ") + grantedOrDenied(status));
    co_return status;
}

PermissionStatus PermissionsManager::checkContacts() const
{
    return probe(m_deps.checkContacts);
}

PermissionStatus PermissionsManager::checkMicrophone() const
{
    return probe(m_deps.checkMicrophone);
}

PermissionStatus PermissionsManager::checkSpeechRecognition() const
{
    return probe(m_deps.checkSpeechRecognition);
}

QCoro::Task<PermissionStatus> PermissionsManager::checkScreenRecording() const
{
    if (!m_deps.checkScreenRecording)
        co_return PermissionStatus::unknown;
    // No life token is needed here: nothing after the wait touches the manager, and callers check
    // their own token.
    auto checking = m_deps.checkScreenRecording();
    co_return co_await checking;
}

QCoro::Task<PermissionStatus> PermissionsManager::checkNotifications() const
{
    if (!m_deps.checkNotifications)
        co_return PermissionStatus::unknown;
    auto checking = m_deps.checkNotifications();
    co_return co_await checking;
}

QCoro::Task<PermissionStatus> PermissionsManager::checkSystemAudio() const
{
    // Unlike the other probes, an unset one gives denied. Once that is stored,
    // requestOrOpenSettings() goes to the help page and no longer tries a first request.
    if (!m_deps.checkSystemAudio)
        co_return PermissionStatus::denied;
    auto checking = m_deps.checkSystemAudio();
    co_return co_await checking;
}

void PermissionsManager::checkAllPermissions()
{
    // These four probes answer at once and are stored before the detached ones start, so the event
    // recorded by refreshProbedStatuses() carries their fresh values. On return, accessibility,
    // screen recording and notifications may still hold earlier values. System audio is not probed
    // here.
    store(PermissionCapability::fullDiskAccess, checkFullDiskAccess());
    store(PermissionCapability::contacts, checkContacts());
    store(PermissionCapability::microphone, checkMicrophone());
    store(PermissionCapability::speechRecognition, checkSpeechRecognition());
    detach(refreshProbedStatuses(), logger, "PermissionsManager::refreshProbedStatuses");
    detach(refreshNotificationStatus(), logger, "PermissionsManager::refreshNotificationStatus");
}

// The probes that wait for the desktop; the full check is recorded once
// they have answered, with the six statuses it read.
QCoro::Task<void> PermissionsManager::refreshProbedStatuses()
{
    const TaskLife life = m_guard.life();
    // The two probes run one after the other. If either throws, the event below is not recorded,
    // and a failure of the first also leaves the screen recording status as it was.
    auto checkingAccessibility = checkAccessibility();
    const PermissionStatus accessibility = co_await checkingAccessibility;
    life.check();
    store(PermissionCapability::accessibility, accessibility);
    auto checkingScreen = checkScreenRecording();
    const PermissionStatus screen = co_await checkingScreen;
    life.check();
    store(PermissionCapability::screenRecording, screen);
    // The members are read now, after both waits, so a status stored by other code in the meantime
    // is the one reported.
    track(QStringLiteral("permissions_checked"), {
                                                     {QStringLiteral("fda"), rawValue(m_fullDiskAccess)},
                                                     {QStringLiteral("accessibility"), rawValue(m_accessibility)},
                                                     {QStringLiteral("contacts"), rawValue(m_contacts)},
                                                     {QStringLiteral("screenRecording"), rawValue(m_screenRecording)},
                                                     {QStringLiteral("microphone"), rawValue(m_microphone)},
                                                     {QStringLiteral("speechRecognition"), rawValue(m_speechRecognition)},
                                                 });
}

QCoro::Task<void> PermissionsManager::refreshAccessibilityStatus()
{
    const TaskLife life = m_guard.life();
    auto checking = checkAccessibility();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::accessibility, status);
}

QCoro::Task<void> PermissionsManager::refreshNotificationStatus()
{
    const TaskLife life = m_guard.life();
    auto checking = checkNotifications();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::notifications, status);
}

QCoro::Task<void> PermissionsManager::refreshSystemAudioStatus(bool clearWaiting)
{
    const TaskLife life = m_guard.life();
    auto checking = checkSystemAudio();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::systemAudio, status);
    // The flag is cleared whatever the answer was: one completed probe ends the wait, even when it
    // says denied. A probe that throws leaves the flag set, so the next focus tries again.
    if (clearWaiting)
        setWaiting(m_waitingForSystemAudio, false);
}

PermissionStatus PermissionsManager::status(PermissionCapability capability) const
{
    switch (capability) {
    case PermissionCapability::accessibility: return m_accessibility;
    case PermissionCapability::notifications: return m_notifications;
    case PermissionCapability::microphone: return m_microphone;
    case PermissionCapability::speechRecognition: return m_speechRecognition;
    case PermissionCapability::systemAudio: return m_systemAudio;
    case PermissionCapability::screenRecording: return m_screenRecording;
    case PermissionCapability::fullDiskAccess: return m_fullDiskAccess;
    case PermissionCapability::contacts: return m_contacts;
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return PermissionStatus::unknown;
}

QMap<QString, QString> PermissionsManager::allPermissionsDict() const
{
    // These keys become the JSON keys of the "checkAll" reply, so renaming one changes what the
    // web app receives. "automation" has no PermissionCapability; its value comes from
    // automationStatus() and not from a stored member.
    return {
        {QStringLiteral("fullDiskAccess"), rawValue(m_fullDiskAccess)},
        {QStringLiteral("accessibility"), rawValue(m_accessibility)},
        {QStringLiteral("automation"), rawValue(automationStatus())},
        {QStringLiteral("contacts"), rawValue(m_contacts)},
        {QStringLiteral("screenRecording"), rawValue(m_screenRecording)},
        {QStringLiteral("microphone"), rawValue(m_microphone)},
        {QStringLiteral("speechRecognition"), rawValue(m_speechRecognition)},
        {QStringLiteral("systemAudio"), rawValue(m_systemAudio)},
        {QStringLiteral("notifications"), rawValue(m_notifications)},
    };
}

void PermissionsManager::setNotificationStatus(PermissionStatus status)
{
    store(PermissionCapability::notifications, status);
}

void PermissionsManager::setMicrophoneStatus(PermissionStatus status)
{
    store(PermissionCapability::microphone, status);
}

void PermissionsManager::setSystemAudioStatus(PermissionStatus status)
{
    store(PermissionCapability::systemAudio, status);
}

void PermissionsManager::setSpeechRecognitionStatus(PermissionStatus status)
{
    store(PermissionCapability::speechRecognition, status);
}

// Requests

void PermissionsManager::requestOrOpenSettings(PermissionCapability capability)
{
    // Asks the desktop only while the answer is still open. Contacts at unknown starts a request,
    // contacts at denied opens the help page, and full disk access at unknown opens the help page
    // too, because it has no first-time request.
    if (hasFirstTimeRequest(capability) && status(capability) == PermissionStatus::unknown) {
        if (!beginPermissionRequest(capability))
            return;
        // Set before the request starts, so that the next recheckOnFocus() probes system audio
        // again even if this request gets no grant.
        if (capability == PermissionCapability::systemAudio)
            setWaiting(m_waitingForSystemAudio, true);
        detach(runPermissionRequest(capability), logger, "PermissionsManager::runPermissionRequest");
        return;
    }
    // A settings press during a running request is dropped, so no help page appears on top of the
    // desktop's prompt.
    if (m_requestInFlight)
        return;
    openSettings(capability);
}

bool PermissionsManager::beginPermissionRequest(PermissionCapability capability)
{
    // Testing and claiming happen with no wait in between, which is what keeps two requests from
    // overlapping on the same thread.
    if (m_requestInFlight)
        return false;
    setRequestInFlight(capability);
    return true;
}

void PermissionsManager::finishPermissionRequest(PermissionCapability capability)
{
    // Compares before clearing, so finishing one capability cannot release a request that belongs
    // to another.
    if (m_requestInFlight == capability)
        setRequestInFlight(std::nullopt);
}

QCoro::Task<void> PermissionsManager::runPermissionRequest(PermissionCapability capability)
{
    const TaskLife life = m_guard.life();
    // Whatever happens to the request, the next one may start afterwards.
    try {
        switch (capability) {
        case PermissionCapability::notifications:
            // With no request function the status stays unknown and the request simply ends.
            // Otherwise the yes or no is stored as granted or denied, so the next press leads to
            // the help page.
            if (m_deps.requestNotifications) {
                auto asking = m_deps.requestNotifications();
                const bool granted = co_await asking;
                life.check();
                store(PermissionCapability::notifications, granted ? PermissionStatus::granted : PermissionStatus::denied);
            }
            break;
        case PermissionCapability::microphone: {
            auto asking = requestMicrophoneAccessIfNeeded();
            co_await asking;
            break;
        }
        case PermissionCapability::speechRecognition: {
            auto asking = requestSpeechRecognitionAccessIfNeeded();
            co_await asking;
            break;
        }
        case PermissionCapability::contacts: {
            auto asking = requestContactsAccessIfNeeded();
            co_await asking;
            break;
        }
        case PermissionCapability::systemAudio: {
            // System audio has no request function of its own here; running the probe serves as
            // the request, and its answer is stored as it comes.
            auto checking = checkSystemAudio();
            const PermissionStatus status = co_await checking;
            life.check();
            store(PermissionCapability::systemAudio, status);
            break;
        }
        // Not reached from requestOrOpenSettings(), because hasFirstTimeRequest() turns these
        // three away. They are listed to keep the switch complete.
        case PermissionCapability::accessibility:
        case PermissionCapability::screenRecording:
        case PermissionCapability::fullDiskAccess: break;
        }
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        // The token is tested, not checked, so that the exception passed on is the one caught. The
        // release is skipped when the manager is gone, as it would write to a member.
        if (life)
            finishPermissionRequest(capability);
        throw;
    }
    life.check();
    finishPermissionRequest(capability);
}

QCoro::Task<void> PermissionsManager::requestMicrophoneAccessIfNeeded()
{
    const TaskLife life = m_guard.life();
    // Probes again before asking: the user may have decided elsewhere since the last check, and
    // then no prompt is needed.
    store(PermissionCapability::microphone, checkMicrophone());
    if (m_microphone != PermissionStatus::unknown || !m_deps.requestMicrophone)
        co_return;
    auto asking = m_deps.requestMicrophone();
    const PermissionStatus answer = co_await asking;
    life.check();
    // Anything but granted is stored as denied, including an unknown answer, so the microphone is
    // not asked for again on the next press.
    const bool granted = answer == PermissionStatus::granted;
    store(PermissionCapability::microphone, granted ? PermissionStatus::granted : PermissionStatus::denied);
    track(QStringLiteral("microphone_permission_prompted"), {{QStringLiteral("granted"), trueOrFalse(granted)}});
}

QCoro::Task<void> PermissionsManager::requestSpeechRecognitionAccessIfNeeded()
{
    const TaskLife life = m_guard.life();
    store(PermissionCapability::speechRecognition, checkSpeechRecognition());
    if (m_speechRecognition != PermissionStatus::unknown || !m_deps.requestSpeechRecognition)
        co_return;
    auto asking = m_deps.requestSpeechRecognition();
    const PermissionStatus answer = co_await asking;
    life.check();
    // The answer is stored unchanged here, unlike the microphone's. If it is still unknown, the
    // next press asks again.
    store(PermissionCapability::speechRecognition, answer);
    track(QStringLiteral("speech_recognition_permission_prompted"), {{QStringLiteral("status"), rawValue(answer)}});
}

QCoro::Task<void> PermissionsManager::requestContactsAccessIfNeeded()
{
    const TaskLife life = m_guard.life();
    store(PermissionCapability::contacts, checkContacts());
    if (m_contacts != PermissionStatus::unknown || !m_deps.requestContacts)
        co_return;
    bool granted = false;
    // Null means no failure. The handler below fills in this local and touches no member, because
    // the manager may have ended while the request was waiting; the result is dealt with after
    // life.check().
    QString failure;
    try {
        auto asking = m_deps.requestContacts();
        granted = co_await asking;
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    life.check();
    // A failed request counts as denied and is logged, but neither the prompted event nor the
    // change notice is sent, since the user gave no answer.
    if (!failure.isNull()) {
        store(PermissionCapability::contacts, PermissionStatus::denied);
        if (m_deps.logError)
            m_deps.logError(QStringLiteral("permissions"), QStringLiteral("Contacts permission request failed: ") + failure);
        co_return;
    }
    store(PermissionCapability::contacts, granted ? PermissionStatus::granted : PermissionStatus::denied);
    track(QStringLiteral("contacts_permission_prompted"), {{QStringLiteral("granted"), trueOrFalse(granted)}});
    // Posted after the store, so a listener that reads the status sees the grant. A refusal is not
    // announced.
    if (granted)
        postNativeToolPermissionsChanged();
}

void PermissionsManager::openSettings(PermissionCapability capability)
{
    // Accessibility and screen recording may show a desktop prompt first and the help page only on
    // a later call; the other six show the page straight away.
    switch (capability) {
    case PermissionCapability::accessibility: openAccessibilitySettings(); return;
    case PermissionCapability::notifications: openNotificationSettings(); return;
    case PermissionCapability::microphone: openMicrophoneSettings(); return;
    case PermissionCapability::speechRecognition: openSpeechRecognitionSettings(); return;
    case PermissionCapability::systemAudio: openSystemAudioSettings(); return;
    case PermissionCapability::screenRecording: openScreenRecordingSettings(); return;
    case PermissionCapability::fullDiskAccess: openFDASettings(); return;
    case PermissionCapability::contacts: openContactsSettings(); return;
    }
}

void PermissionsManager::promptForAccessibility()
{
    detach(runAccessibilityPrompt(), logger, "PermissionsManager::runAccessibilityPrompt");
}

QCoro::Task<void> PermissionsManager::runAccessibilityPrompt()
{
    const TaskLife life = m_guard.life();
    // Probes first so that an existing grant is noticed and no prompt is shown for it.
    auto checking = checkAccessibility();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::accessibility, status);
    // Another call may have prompted while the probe ran.
    if (m_accessibility == PermissionStatus::granted || m_promptedForAccessibilityThisLaunch)
        co_return;
    // Set before waiting for the prompt. A second call that resumes meanwhile sees the flag and
    // leaves, which keeps it to one prompt per launch; the flag stays set even if the prompt
    // fails.
    m_promptedForAccessibilityThisLaunch = true;
    PermissionStatus answer = PermissionStatus::unknown;
    if (m_deps.promptAccessibility) {
        auto prompting = m_deps.promptAccessibility();
        answer = co_await prompting;
    } else {
        // Without a prompt function a second probe supplies the answer, so the status and the
        // event below are still produced.
        auto rechecking = checkAccessibility();
        answer = co_await rechecking;
    }
    life.check();
    const bool granted = answer == PermissionStatus::granted;
    // An unknown answer is stored as denied, which also makes a later grant count as a change in
    // recheckAccessibility().
    store(PermissionCapability::accessibility, granted ? PermissionStatus::granted : PermissionStatus::denied);
    track(QStringLiteral("accessibility_prompted"), {{QStringLiteral("granted"), trueOrFalse(granted)}});
}

void PermissionsManager::openAccessibilitySettings()
{
    // Set at once, before the probe, so a return to the app is recognised even while the probe is
    // still waiting. It is cleared by a grant seen on focus or by skipping the onboarding step.
    setWaiting(m_waitingForAccessibility, true);
    detach(runOpenAccessibilitySettings(), logger, "PermissionsManager::runOpenAccessibilitySettings");
}

QCoro::Task<void> PermissionsManager::runOpenAccessibilitySettings()
{
    const TaskLife life = m_guard.life();
    auto checking = checkAccessibility();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::accessibility, status);
    // The first call of a launch without a grant shows the prompt and returns with no help page.
    // The next call finds the flag set and shows the page instead.
    if (m_accessibility != PermissionStatus::granted && !m_promptedForAccessibilityThisLaunch) {
        auto prompting = runAccessibilityPrompt();
        co_await prompting;
        co_return;
    }
    track(QStringLiteral("accessibility_settings_opened"));
    showHelp(PermissionCapability::accessibility);
}

void PermissionsManager::openNotificationSettings()
{
    track(QStringLiteral("notification_settings_opened"));
    showHelp(PermissionCapability::notifications);
}

void PermissionsManager::openMicrophoneSettings()
{
    track(QStringLiteral("microphone_settings_opened"));
    showHelp(PermissionCapability::microphone);
}

void PermissionsManager::openSpeechRecognitionSettings()
{
    track(QStringLiteral("speech_recognition_settings_opened"));
    showHelp(PermissionCapability::speechRecognition);
}

void PermissionsManager::openContactsSettings()
{
    track(QStringLiteral("contacts_settings_opened"));
    showHelp(PermissionCapability::contacts);
}

void PermissionsManager::openSystemAudioSettings()
{
    track(QStringLiteral("system_audio_settings_opened"));
    setWaiting(m_waitingForSystemAudio, true);
    showHelp(PermissionCapability::systemAudio);
}

void PermissionsManager::openScreenRecordingSettings()
{
    detach(runOpenScreenRecordingSettings(), logger, "PermissionsManager::runOpenScreenRecordingSettings");
}

QCoro::Task<void> PermissionsManager::runOpenScreenRecordingSettings()
{
    const TaskLife life = m_guard.life();
    // Read before the probe suspends, so it tells whether a request had been made before this
    // call. An unset function counts as no.
    const bool requested = m_deps.screenRecordingRequestedThisLaunch && m_deps.screenRecordingRequestedThisLaunch();
    auto checking = checkScreenRecording();
    const PermissionStatus before = co_await checking;
    life.check();
    // With a grant in place or a request already made in this launch, asking again is skipped and
    // the help page is shown. The probe's result is not stored on this path; the focus recheck
    // does that.
    if (before == PermissionStatus::granted || requested) {
        setWaiting(m_waitingForScreenRecording, true);
        track(QStringLiteral("screen_recording_settings_opened"));
        showHelp(PermissionCapability::screenRecording);
        co_return;
    }
    bool requestGranted = false;
    if (m_deps.requestScreenRecording) {
        auto requesting = m_deps.requestScreenRecording();
        requestGranted = co_await requesting;
        life.check();
    }
    // The status comes from a new probe and not from the request's reply, as the two can disagree.
    // Reply true with probe denied sets the restart hint; reply false with probe denied does not.
    auto rechecking = checkScreenRecording();
    const PermissionStatus after = co_await rechecking;
    life.check();
    store(PermissionCapability::screenRecording, after);
    // A grant the desktop reported but the probe does not see yet takes a relaunch.
    setScreenRecordingNeedsRestart(m_screenRecording != PermissionStatus::granted && requestGranted);
}

void PermissionsManager::openFDASettings()
{
    setWaiting(m_waitingForFDA, true);
    // Registration comes before the help page, so the attempt has been made by the time the user
    // reads it.
    registerFullDiskAccessEntry();
    track(QStringLiteral("fda_settings_opened"));
    showHelp(PermissionCapability::fullDiskAccess);
}

void PermissionsManager::registerFullDiskAccessEntry()
{
    // Run through callSafely so that a failing registration does not keep openFDASettings() from
    // showing its page. The event is recorded even when no function is set, as it counts attempts.
    if (m_deps.registerFullDiskAccessEntry)
        callSafely(logger, "PermissionsManager::registerFullDiskAccessEntry", m_deps.registerFullDiskAccessEntry);
    track(QStringLiteral("fda_registration_attempted"));
}

// Activation

void PermissionsManager::recheckOnFocus()
{
    // The old value is copied before store() overwrites it; the revocation event and the change
    // notice below both depend on the comparison.
    const PermissionStatus oldFullDiskAccess = m_fullDiskAccess;
    const PermissionStatus newFullDiskAccess = checkFullDiskAccess();
    store(PermissionCapability::fullDiskAccess, newFullDiskAccess);
    if (m_waitingForFDA) {
        // While the grant is missing the flag stays set, so each return to the app records the
        // denial again until access is granted or the step is skipped.
        if (newFullDiskAccess != PermissionStatus::granted) {
            track(QStringLiteral("fda_still_denied_after_settings"));
        } else {
            setWaiting(m_waitingForFDA, false);
            track(QStringLiteral("fda_granted_after_settings"));
            breadcrumb(QStringLiteral("FDA granted after returning from Settings"));
        }
    }
    if (oldFullDiskAccess == PermissionStatus::granted && newFullDiskAccess != PermissionStatus::granted)
        track(QStringLiteral("fda_revoked_detected"));
    // Any change is announced, including one from unknown to denied, and always after the new
    // status has been stored.
    if (oldFullDiskAccess != newFullDiskAccess)
        postNativeToolPermissionsChanged();

    const PermissionStatus contacts = checkContacts();
    // Stored inside the test so that m_contacts still holds the old value for the comparison.
    if (contacts != m_contacts) {
        store(PermissionCapability::contacts, contacts);
        postNativeToolPermissionsChanged();
    }

    // The screenshot portal may take a second to answer: read off the main thread.
    detach(recheckScreenRecordingOnFocus(), logger, "PermissionsManager::recheckScreenRecordingOnFocus");

    // A microphone granted outside the app closes its onboarding here without recording a
    // dismissal.
    store(PermissionCapability::microphone, checkMicrophone());
    if (m_microphone == PermissionStatus::granted)
        setShowMicrophoneOnboarding(false);

    store(PermissionCapability::speechRecognition, checkSpeechRecognition());

    // System audio is probed on focus only while a grant is awaited; passing true ends that wait
    // once the probe answers.
    if (m_waitingForSystemAudio)
        detach(refreshSystemAudioStatus(true), logger, "PermissionsManager::refreshSystemAudioStatus");
    detach(refreshNotificationStatus(), logger, "PermissionsManager::refreshNotificationStatus");
}

QCoro::Task<void> PermissionsManager::recheckScreenRecordingOnFocus()
{
    const TaskLife life = m_guard.life();
    auto checking = checkScreenRecording();
    const PermissionStatus status = co_await checking;
    life.check();
    store(PermissionCapability::screenRecording, status);
    // A grant clears both the restart hint and the wait. A denial after a visit to the help page
    // is taken to mean that a relaunch is needed, and ending the wait keeps later focus changes
    // from raising the hint again. An unknown status changes neither.
    if (m_screenRecording == PermissionStatus::granted) {
        setScreenRecordingNeedsRestart(false);
        setWaiting(m_waitingForScreenRecording, false);
    } else if (m_screenRecording == PermissionStatus::denied && m_waitingForScreenRecording) {
        setScreenRecordingNeedsRestart(true);
        setWaiting(m_waitingForScreenRecording, false);
    }
}

void PermissionsManager::recheckAccessibilityOnFocus()
{
    detach(recheckAccessibility(), logger, "PermissionsManager::recheckAccessibility");
}

QCoro::Task<void> PermissionsManager::recheckAccessibility()
{
    const TaskLife life = m_guard.life();
    auto checking = checkAccessibility();
    const PermissionStatus now = co_await checking;
    life.check();
    // Read after the probe: a change stored meanwhile counts as the old value.
    const PermissionStatus old = m_accessibility;
    store(PermissionCapability::accessibility, now);
    // Judged by the waiting flag alone, apart from the comparison below, so a grant that other
    // code stored first is still recorded as following the settings visit.
    if (now == PermissionStatus::granted && m_waitingForAccessibility) {
        setWaiting(m_waitingForAccessibility, false);
        track(QStringLiteral("accessibility_granted_after_settings"));
        breadcrumb(QStringLiteral("Accessibility granted after returning from Settings"));
    }
    // The first known status is not a change, so going from unknown to granted does not recheck
    // the shortcuts. Denied to granted does, and granted to anything else is recorded as revoked.
    if (old != PermissionStatus::unknown && old != now) {
        if (now == PermissionStatus::granted) {
            if (m_deps.recheckGlobalShortcuts)
                m_deps.recheckGlobalShortcuts();
        } else if (old == PermissionStatus::granted) {
            track(QStringLiteral("accessibility_revoked_detected"));
        }
    }
}

QCoro::Task<void> PermissionsManager::accessibilityMayHaveChanged()
{
    const TaskLife life = m_guard.life();
    // Set before the first wait, so a notice delivered from then on takes the "again" path in
    // start() and does not open a second loop.
    m_accessibilityCheckRunning = true;
    // Cleared only while we are alive: a check that failed must not stop
    // the next change from being checked.
    struct Running {
        // Both members refer to things outside this struct. It is declared after life and
        // therefore destroyed first, so the token is still valid when the destructor tests it; the
        // flag lies in the manager and must not be written once that is gone.
        const TaskLife &life;
        bool &flag;
        ~Running()
        {
            if (life)
                flag = false;
        }
    } running{life, m_accessibilityCheckRunning};
    do {
        // Cleared at the start of the round, before the delay. A notice during the delay or the
        // probe sets it again and earns another round, so a change that lands just after the probe
        // read the status is not lost.
        m_accessibilityCheckAgain = false;
        if (m_deps.scheduler) {
            // The half second lets the desktop settle and gathers notices that come close
            // together. Without a scheduler the probe runs at once.
            auto waiting = sleep(*m_deps.scheduler, std::chrono::milliseconds(500), life.token());
            co_await waiting;
        }
        life.check();
        auto checking = checkAccessibility();
        const PermissionStatus now = co_await checking;
        life.check();
        // Read after the wait, so a status that another check stored meanwhile is not reported a
        // second time.
        const PermissionStatus old = m_accessibility;
        store(PermissionCapability::accessibility, now);
        // In a do-while loop, continue jumps to the condition, so a requested extra round still
        // takes place when nothing changed in this one.
        if (old == now)
            continue;
        track(QStringLiteral("accessibility_status_changed"),
              {{QStringLiteral("from"), rawValue(old)}, {QStringLiteral("to"), rawValue(now)}});
        // Unlike recheckAccessibility(), this also acts on a move from unknown to granted.
        if (now == PermissionStatus::granted && m_deps.recheckGlobalShortcuts)
            m_deps.recheckGlobalShortcuts();
    } while (m_accessibilityCheckAgain);
}

// Onboarding

void PermissionsManager::promptForPermissionsOnboardingIfNeeded()
{
    if (m_showPermissionsOnboarding)
        return;
    // Without stored preferences there is no record of completion, so the onboarding is shown
    // whenever it is not already open.
    if (m_deps.defaults && !PermissionsOnboardingPreference::shouldPresent(*m_deps.defaults))
        return;
    // Checks before showing, so the pages open with fresh values for the probes that answer at
    // once; the rest arrive through statusChanged.
    checkAllPermissions();
    setShowPermissionsOnboarding(true);
    track(QStringLiteral("mac_permissions_onboarding_shown"));
}

void PermissionsManager::completePermissionsOnboarding()
{
    // Saved before the window state changes, so code that reacts to the signal already finds the
    // onboarding marked as completed.
    if (m_deps.defaults)
        PermissionsOnboardingPreference::markCompleted(*m_deps.defaults);
    setShowPermissionsOnboarding(false);
    track(QStringLiteral("mac_permissions_onboarding_completed"));
}

void PermissionsManager::skipPermissionsOnboardingStep(PermissionCapability capability)
{
    if (m_deps.defaults)
        PermissionsOnboardingPreference::markSkipped(capability, *m_deps.defaults);
    // Skipping a step also gives up the wait for its grant. Otherwise a skipped full disk access
    // step would go on recording a denial at each return to the app.
    switch (capability) {
    case PermissionCapability::accessibility: setWaiting(m_waitingForAccessibility, false); break;
    case PermissionCapability::systemAudio: setWaiting(m_waitingForSystemAudio, false); break;
    case PermissionCapability::fullDiskAccess: setWaiting(m_waitingForFDA, false); break;
    default: break;
    }
    track(QStringLiteral("mac_permissions_onboarding_step_skipped"), {{QStringLiteral("capability"), rawValue(capability)}});
}

void PermissionsManager::restartPermissionsOnboarding()
{
    if (m_showPermissionsOnboarding)
        return;
    // The stored progress is reset first, because the call below consults it and could otherwise
    // decide not to show anything.
    if (m_deps.defaults)
        PermissionsOnboardingPreference::restart(*m_deps.defaults);
    promptForPermissionsOnboardingIfNeeded();
}

void PermissionsManager::promptForMicrophoneIfNeeded()
{
    store(PermissionCapability::microphone, checkMicrophone());
    // Denied and unknown both lead to the onboarding; only a fresh grant avoids it.
    if (m_microphone == PermissionStatus::granted)
        return;
    setShowMicrophoneOnboarding(true);
    track(QStringLiteral("microphone_onboarding_shown"));
}

void PermissionsManager::dismissMicrophoneOnboarding()
{
    setShowMicrophoneOnboarding(false);
    track(QStringLiteral("microphone_onboarding_dismissed"));
}

// The web app

std::optional<QJsonObject> PermissionsManager::handleBridgeAction(const QString &action)
{
    const auto statusReply = [](const QString &value) { return QJsonObject{{QStringLiteral("status"), value}}; };
    if (action == QLatin1String("checkFullDiskAccess")) {
        // This probe answers at once, so the reply holds the current status.
        store(PermissionCapability::fullDiskAccess, checkFullDiskAccess());
        return statusReply(rawValue(m_fullDiskAccess));
    }
    if (action == QLatin1String("promptFullDiskAccess")) {
        // Opens the whole onboarding, if it is due, and replies with the stored status without
        // waiting for the user's decision.
        promptForPermissionsOnboardingIfNeeded();
        return statusReply(rawValue(m_fullDiskAccess));
    }
    if (action == QLatin1String("openFDASettings")) {
        openFDASettings();
        return statusReply(QStringLiteral("opened"));
    }
    if (action == QLatin1String("checkAccessibility")) {
        // The reply cannot wait for the probe, so it may carry the previous status; a different
        // result is announced later through statusChanged.
        detach(refreshAccessibilityStatus(), logger, "PermissionsManager::refreshAccessibilityStatus");
        return statusReply(rawValue(m_accessibility));
    }
    if (action == QLatin1String("promptAccessibility")) {
        promptForAccessibility();
        return statusReply(rawValue(m_accessibility));
    }
    if (action == QLatin1String("checkAll")) {
        // The reply mixes ages: the four immediate probes are fresh, while the statuses of
        // detached probes may still be the previous ones.
        checkAllPermissions();
        QJsonObject reply;
        const auto dict = allPermissionsDict();
        for (auto it = dict.begin(); it != dict.end(); ++it)
            reply.insert(it.key(), it.value());
        return reply;
    }
    // No value tells the caller that the action is not one of this manager's, as opposed to an
    // action that was handled.
    return std::nullopt;
}

// State

void PermissionsManager::store(PermissionCapability capability, PermissionStatus status)
{
    // Stays null for a value outside the enum, in which case nothing is stored.
    PermissionStatus *slot = nullptr;
    switch (capability) {
    case PermissionCapability::accessibility: slot = &m_accessibility; break;
    case PermissionCapability::notifications: slot = &m_notifications; break;
    case PermissionCapability::microphone: slot = &m_microphone; break;
    case PermissionCapability::speechRecognition: slot = &m_speechRecognition; break;
    case PermissionCapability::systemAudio: slot = &m_systemAudio; break;
    case PermissionCapability::screenRecording: slot = &m_screenRecording; break;
    case PermissionCapability::fullDiskAccess: slot = &m_fullDiskAccess; break;
    case PermissionCapability::contacts: slot = &m_contacts; break;
    }
    // An equal value sends no signal, so callers can store the result of each check without
    // testing it first. The member is written before the signal, so a slot that calls status()
    // sees the new value.
    if (!slot || *slot == status)
        return;
    *slot = status;
    Q_EMIT statusChanged(capability, status);
}

void PermissionsManager::setShowPermissionsOnboarding(bool show)
{
    if (m_showPermissionsOnboarding == show)
        return;
    m_showPermissionsOnboarding = show;
    Q_EMIT showPermissionsOnboardingChanged(show);
}

void PermissionsManager::setShowMicrophoneOnboarding(bool show)
{
    if (m_showMicrophoneOnboarding == show)
        return;
    m_showMicrophoneOnboarding = show;
    Q_EMIT showMicrophoneOnboardingChanged(show);
}

void PermissionsManager::setRequestInFlight(std::optional<PermissionCapability> capability)
{
    // Compares optionals: clearing an already empty slot is silent, and so is setting the same
    // capability again.
    if (m_requestInFlight == capability)
        return;
    m_requestInFlight = capability;
    Q_EMIT permissionRequestInFlightChanged();
}

void PermissionsManager::setScreenRecordingNeedsRestart(bool needsRestart)
{
    if (m_screenRecordingNeedsRestart == needsRestart)
        return;
    m_screenRecordingNeedsRestart = needsRestart;
    Q_EMIT screenRecordingNeedsRestartChanged(needsRestart);
}

void PermissionsManager::setWaiting(bool &flag, bool value)
{
    // Takes the flag by reference so that all the waits share one signal. That signal carries
    // neither name nor value, so receivers have to read the flags again.
    if (flag == value)
        return;
    flag = value;
    Q_EMIT waitingForGrantChanged();
}

void PermissionsManager::showHelp(PermissionCapability capability)
{
    // Callers set their waiting flags and record their events before coming here, so a help page
    // that fails to open does not undo either.
    if (m_deps.showHelp)
        callSafely(logger, "PermissionsManager::showHelp", [&] { m_deps.showHelp(capability); });
}

void PermissionsManager::postNativeToolPermissionsChanged()
{
    if (m_deps.notificationCenter)
        m_deps.notificationCenter->post(NotificationName::nativeToolPermissionsChanged);
}

void PermissionsManager::track(const QString &name, const Metadata &metadata) const
{
    if (m_deps.track)
        m_deps.track(name, metadata);
}

void PermissionsManager::breadcrumb(const QString &message, const QVariantMap &data) const
{
    if (m_deps.breadcrumb)
        m_deps.breadcrumb(message, data);
}

} // namespace zelm::permissions

#include "moc_PermissionsManager.cpp"
