/*
 * Turns the statuses of PermissionsManager into display rows, and a row's capability back into the
 * manager call that opens its settings. Nothing is cached: each call of pendingPermissions() reads
 * the statuses again, and the order of its tests is the order of the rows. The count heading for
 * integrations is made here too.
 */
#include "permissions/indicators/PendingPermission.h"

#include "permissions/indicators/IndicatorText.h"

#include "permissions/PermissionsManager.h"

#include <QCoreApplication>

namespace zelm::permissions {

using indicators::localized;

using platform::PermissionStatus;

namespace {
} // namespace

std::vector<PendingPermission> pendingPermissions(const PermissionsManager &p)
{
    std::vector<PendingPermission> rows;
    // Two tests are in use: "not granted" lists a row for every other status, "denied" for that
    // one alone. With nothing granted and nothing denied the result is three rows: Full Disk
    // Access, Accessibility and Screen Recording.
    if (p.fullDiskAccessStatus() != PermissionStatus::granted)
        rows.push_back({PermissionCapability::fullDiskAccess, "shield-check", QStringLiteral("Full Disk Access"),
                        QStringLiteral("Required so Zelm can read local Messages when you use iMessage tools.")});
    if (p.accessibilityStatus() != PermissionStatus::granted)
        rows.push_back({PermissionCapability::accessibility, "keyboard", QStringLiteral("Accessibility"),
                        QStringLiteral("Required for the global keyboard shortcut to work from any app.")});
    if (p.contactsStatus() == PermissionStatus::denied)
        rows.push_back({PermissionCapability::contacts, "address-book", QStringLiteral("Contacts"),
                        QStringLiteral("Required to look up contact names for iMessage conversations.")});
    if (p.microphoneStatus() == PermissionStatus::denied)
        rows.push_back({PermissionCapability::microphone, "mic-off-01", QStringLiteral("Microphone"),
                        QStringLiteral("Required to record audio memos. Allow it in this computer's sound settings.")});
    if (p.screenRecordingStatus() != PermissionStatus::granted)
        rows.push_back({PermissionCapability::screenRecording, "camera-01", QStringLiteral("Screen Recording"),
                        QStringLiteral("Required to capture screenshots from the quick-launch panel.")});
    if (p.notificationStatus() == PermissionStatus::denied)
        rows.push_back({PermissionCapability::notifications, "notification-off-01", QStringLiteral("Notifications"),
                        QStringLiteral("Required to surface pending approvals and show the unread count on the "
                                       "taskbar icon.")});
    return rows;
}

void openSettingsFor(PermissionsManager &p, PermissionCapability capability)
{
    // No default branch, so compilers that check enum switches can point out a capability added
    // later. At run time a value without a case does nothing.
    switch (capability) {
    case PermissionCapability::fullDiskAccess: p.openFDASettings(); return;
    case PermissionCapability::accessibility: p.openAccessibilitySettings(); return;
    case PermissionCapability::contacts: p.openContactsSettings(); return;
    case PermissionCapability::microphone: p.openMicrophoneSettings(); return;
    case PermissionCapability::screenRecording: p.openScreenRecordingSettings(); return;
    case PermissionCapability::notifications: p.openNotificationSettings(); return;
    case PermissionCapability::speechRecognition: p.openSpeechRecognitionSettings(); return;
    case PermissionCapability::systemAudio: p.openSystemAudioSettings(); return;
    }
}

QString reconnectHeading(qsizetype count)
{
    // The singular is a sentence of its own for translators. Any other count takes the second
    // text, so 0 reads "0 integrations need attention".
    if (count == 1)
        return localized("1 integration needs attention");
    // The number goes in after the lookup, because the key has to match the translation entry with
    // its %1 intact.
    return localized("%1 integrations need attention").arg(count);
}

} // namespace zelm::permissions
