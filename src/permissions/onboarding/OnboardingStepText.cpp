/*
 * Turns a permission step, its status and the set of skipped steps into the words and icons that
 * onboarding shows. Nothing is stored here, so the functions can be called in any order and the
 * same inputs give matching texts. The row functions form a chain: stepRowState reduces status and
 * skips to one of three states, and stepRowMark and stepRowStateWord turn that state into an icon
 * or a word. stepStatusPresentation does the like for the status card and the primary button,
 * through checks whose order decides which message wins.
 */
#include "permissions/onboarding/OnboardingStepText.h"

#include "permissions/onboarding/OnboardingText.h"

#include <QCoreApplication>

namespace zelm::permissions {

using onboarding::localized;

using platform::PermissionStatus;

namespace {
} // namespace

PermissionStatus statusIn(const StatusMap &statuses, PermissionCapability capability)
{
    // QMap::value on a const map returns the given default without inserting an entry, so asking
    // about an unreported permission leaves the map as it was.
    return statuses.value(capability, PermissionStatus::unknown);
}

QString navigationTitle(PermissionCapability capability)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a capability is added. The text switches below follow the same pattern and need the new
    // case too.
    switch (capability) {
    case PermissionCapability::accessibility: return QStringLiteral("Keyboard shortcuts");
    case PermissionCapability::notifications: return QStringLiteral("Notifications");
    case PermissionCapability::microphone: return QStringLiteral("Microphone");
    case PermissionCapability::speechRecognition: return QStringLiteral("Speech recognition");
    case PermissionCapability::systemAudio: return QStringLiteral("System audio");
    case PermissionCapability::screenRecording: return QStringLiteral("Screen capture");
    case PermissionCapability::fullDiskAccess: return QStringLiteral("Messages access");
    case PermissionCapability::contacts: return QStringLiteral("Contacts");
    }
    // A value without a case above gets an empty string, so control never runs off the end of the
    // function.
    return {};
}

ZelmIconName capabilityIcon(PermissionCapability capability)
{
    switch (capability) {
    case PermissionCapability::accessibility: return "keyboard";
    case PermissionCapability::notifications: return "bell";
    case PermissionCapability::microphone: return "mic-01";
    case PermissionCapability::speechRecognition: return "audio-wave-01";
    case PermissionCapability::systemAudio: return "volume-up";
    case PermissionCapability::screenRecording: return "monitor";
    case PermissionCapability::fullDiskAccess: return "message-circle";
    case PermissionCapability::contacts: return "address-book";
    }
    // Unlike the text functions, which fall back to an empty string, this one falls back to the
    // accessibility icon.
    return "keyboard";
}

QString stepTitle(PermissionCapability capability)
{
    switch (capability) {
    case PermissionCapability::accessibility: return QStringLiteral("Zelm, a shortcut away");
    case PermissionCapability::notifications: return QStringLiteral("Stay in the loop");
    case PermissionCapability::microphone: return QStringLiteral("Speak your mind");
    case PermissionCapability::speechRecognition: return QStringLiteral("Turn speech into text");
    case PermissionCapability::systemAudio: return QStringLiteral("Bring audio into the conversation");
    case PermissionCapability::screenRecording: return QStringLiteral("Share what's on your screen");
    case PermissionCapability::fullDiskAccess: return QStringLiteral("Connect your messages");
    case PermissionCapability::contacts: return QStringLiteral("Put names to your conversations");
    }
    return {};
}

StepRowState stepRowState(PermissionCapability capability, const StatusMap &statuses,
                          const std::set<PermissionCapability> &skipped)
{
    // A step can be in both inputs: skipped at first, then allowed later. Because the status is
    // tested first, such a step reads as granted and the caller need not remove it from the
    // skipped set.
    if (statusIn(statuses, capability) == PermissionStatus::granted)
        return StepRowState::granted;
    // Denied and unknown both get this far, so a denied step that was not skipped counts as open
    // and reads "not set up".
    if (skipped.contains(capability))
        return StepRowState::skipped;
    return StepRowState::open;
}

std::optional<ZelmIconName> stepRowMark(StepRowState state)
{
    switch (state) {
    case StepRowState::granted: return ZelmIconName("tick-02");
    case StepRowState::skipped: return ZelmIconName("minus");
    // Leaves the switch for the nullopt below, which tells the row to draw no mark.
    case StepRowState::open: break;
    }
    return std::nullopt;
}

QString stepRowStateWord(StepRowState state)
{
    switch (state) {
    case StepRowState::granted: return QStringLiteral("enabled");
    case StepRowState::skipped: return QStringLiteral("skipped");
    case StepRowState::open: break;
    }
    return QStringLiteral("not set up");
}

QString progressAccessibilityLabel(std::span<const PermissionCapability> capabilities, int index,
                                   const StatusMap &statuses, const std::set<PermissionCapability> &skipped)
{
    // The negative test has to come before the cast to size_t, where -1 would become a huge index.
    // With three capabilities 0 to 2 pass and 3 gives an empty string; with an empty list every
    // index does.
    if (index < 0 || index >= int(capabilities.size()))
        return {};
    const PermissionCapability capability = capabilities[std::size_t(index)];
    // For the list accessibility, microphone and index 1, with microphone granted, this gives
    // "Microphone, step 2, ", then the result of title(), then ", enabled". The spoken step counts
    // from 1, the index from 0.
    return navigationTitle(capability) + QStringLiteral(", step ") + QString::number(index + 1)
         + QStringLiteral(", ") + title(capability) + QStringLiteral(", ")
         + stepRowStateWord(stepRowState(capability, statuses, skipped));
}

QString identityTileName(const std::optional<QString> &name)
{
    // The test is for presence, not content: a name that is present but empty is returned as it
    // is.
    return name ? *name : localized("Your Nimbet");
}

QString identityTileAccessibilityLabel(const std::optional<QString> &name)
{
    return name ? localized("Your Nimbet, %1").arg(*name) : localized("Your Nimbet");
}

StepStatusPresentation stepStatusPresentation(PermissionCapability capability, PermissionStatus status, bool waiting,
                                              bool needsRestart, bool isLastStep)
{
    using Icon = StepStatusPresentation::Icon;
    // A pending request hides everything else, so a step that is waiting shows the spinner even if
    // its last known status is denied or granted.
    if (waiting)
        return {QStringLiteral("Waiting for this computer"), QStringLiteral("Respond to the permission request to continue."),
                Icon::progress, QStringLiteral("Waiting\u2026")};
    // Tested before the status, so a permission that is already granted still asks for the restart
    // while the flag is set. The detail speaks of screen capture but the capability is not checked
    // here, so the caller must raise the flag for that step alone.
    if (needsRestart)
        return {QStringLiteral("Restart Zelm to finish"),
                QStringLiteral("Restart after allowing screen capture to apply the change."), Icon::restart,
                QStringLiteral("Restart Zelm")};
    const QString name = title(capability);
    switch (status) {
    case PermissionStatus::granted:
        // The last step changes the label in this branch only. A last step that is denied or
        // unknown keeps its set-up label, because there is still something to do before finishing.
        return {name + QStringLiteral(" is enabled"),
                QStringLiteral("This permission is already set up. You're ready to continue."), Icon::granted,
                isLastStep ? QStringLiteral("Finish setup") : QStringLiteral("Continue")};
    case PermissionStatus::denied:
        if (capability == PermissionCapability::accessibility) {
            // Nothing to switch on in a settings pane: the desktop gives the keys or it does not.
            return {QStringLiteral("Shortcuts work inside Zelm only"),
                    QStringLiteral("This computer doesn't pass Zelm the keys you press in other apps. Set up shows "
                                   "what it needs."),
                    Icon::denied, QStringLiteral("Set up")};
        }
        return {name + QStringLiteral(" is off"), QStringLiteral("You can allow access in this computer's settings."),
                Icon::denied, QStringLiteral("Set up")};
    // Falls out to the return below, which therefore also covers a status value that has no case
    // here.
    case PermissionStatus::unknown: break;
    }
    return {QStringLiteral("Set up ") + name,
            QStringLiteral("This computer manages this permission. You decide whether to allow access."), Icon::unknown,
            capability == PermissionCapability::notifications ? QStringLiteral("Allow notifications")
                                                              : QStringLiteral("Set up")};
}

ShortcutTryText shortcutTryText(bool didTryShortcut)
{
    if (didTryShortcut)
        return {localized("You're all set"), localized("Search Zelm opened. Use it from anywhere.")};
    return {localized("Try your shortcut"), localized("Open Search Zelm from any app.")};
}

QString stepAccessibilityValue(int stepIndex, int count)
{
    // Each arg() call fills the lowest marker still open, so the order is step, then count: index
    // 0 of 5 gives "Step 1 of 5". Nothing is clamped, and an empty list would read "Step 1 of 0".
    return localized("Step %1 of %2").arg(stepIndex + 1).arg(count);
}

} // namespace zelm::permissions
