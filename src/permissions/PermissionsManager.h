#pragma once

#include "core/TaskGuard.h"
#include "permissions/PermissionCapability.h"
#include "platform/permissions/PermissionStatus.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace zelm {
class NotificationCenter;
class Scheduler;
class UserDefaults;
} // namespace zelm

namespace zelm::permissions {

using platform::PermissionStatus;

// The one place that knows the status of every capability the app needs:
// checks them at launch and on activation, asks for them or shows how to
// give them, drives the onboarding prompts and answers the web app's
// permission questions. Main thread only; every property notifies only on
// a real change.
class PermissionsManager : public QObject {
    Q_OBJECT
public:
    using Metadata = QMap<QString, QString>;

    // Posts NotificationName::nativeToolPermissionsChanged whenever a
    // permission the device tools depend on may have changed.
    // Everything the manager asks of the desktop and of other services; the
    // system wiring is makeSystemPermissionsDependencies().
    struct Dependencies {
        // Probes: each asks afresh and stores nothing. The synchronous ones
        // read files and settings; those that wait for the desktop (key
        // grabs, the screenshot portal) are tasks the main thread never
        // waits on.
        std::function<PermissionStatus()> checkFullDiskAccess;
        std::function<QCoro::Task<PermissionStatus>()> checkAccessibility;
        std::function<PermissionStatus()> checkContacts;
        std::function<PermissionStatus()> checkMicrophone;
        std::function<PermissionStatus()> checkSpeechRecognition;
        std::function<QCoro::Task<PermissionStatus>()> checkScreenRecording;
        std::function<QCoro::Task<PermissionStatus>()> checkNotifications;
        std::function<QCoro::Task<PermissionStatus>()> checkSystemAudio;

        // Requests. Notifications: the notification manager's request,
        // answering whether notifications can be shown.
        std::function<QCoro::Task<bool>()> requestNotifications;
        // Answer granted or denied.
        std::function<QCoro::Task<PermissionStatus>()> requestMicrophone;
        std::function<QCoro::Task<PermissionStatus>()> requestSpeechRecognition;
        // Whether access was given; throws when the request itself fails.
        std::function<QCoro::Task<bool>()> requestContacts;
        // The desktop's accessibility prompt; answers the status after it.
        std::function<QCoro::Task<PermissionStatus>()> promptAccessibility;
        // The screen-capture request: whether the desktop reported a grant.
        std::function<QCoro::Task<bool>()> requestScreenRecording;
        // Whether the screen-capture request was made in this launch.
        std::function<bool()> screenRecordingRequestedThisLaunch;
        // Touches the Messages database so the desktop lists the app.
        std::function<void()> registerFullDiskAccessEntry;
        // Shows how to give a capability on this computer (in place of a
        // settings pane); the system wiring turns it into a help page.
        std::function<void(PermissionCapability capability)> showHelp;
        // The global shortcut monitor re-reads accessibility and installs itself.
        std::function<void()> recheckGlobalShortcuts;
        // Registers a callback for the desktop's "accessibility may have
        // changed" (on this desktop: the global shortcuts' grabs were
        // rebuilt); called once by start().
        std::function<void(std::function<void()> changed)> observeAccessibilityChanges;

        // Product events, error app logs (subsystem, message) and breadcrumbs.
        std::function<void(const QString &name, const Metadata &metadata)> track;
        std::function<void(const QString &subsystem, const QString &message)> logError;
        std::function<void(const QString &message, const QVariantMap &data)> breadcrumb;

        UserDefaults *defaults = nullptr;
        Scheduler *scheduler = nullptr;
        NotificationCenter *notificationCenter = nullptr;

        // Every member is required of the running app; tests leave out what
        // they do not look at (an empty probe answers unknown).
        QStringList missing() const;
    };

    explicit PermissionsManager(Dependencies dependencies, QObject *parent = nullptr);
    ~PermissionsManager() override;

    // Launch: every check, then the accessibility observer.
    void start();
    // Refreshes the statuses: four at once, accessibility and screen
    // recording when their probes answer (then "permissions_checked" is
    // recorded), notifications in a task of their own. Returns at once.
    void checkAllPermissions();
    // The stored status; checks nothing.
    PermissionStatus status(PermissionCapability capability) const;
    // The permissions dictionary: nine keys, "automation" included.
    QMap<QString, QString> allPermissionsDict() const;

    // The probes, storing nothing.
    PermissionStatus checkFullDiskAccess() const;
    QCoro::Task<PermissionStatus> checkAccessibility() const;
    PermissionStatus checkContacts() const;
    PermissionStatus checkMicrophone() const;
    PermissionStatus checkSpeechRecognition() const;
    QCoro::Task<PermissionStatus> checkScreenRecording() const;
    QCoro::Task<PermissionStatus> checkNotifications() const;
    QCoro::Task<PermissionStatus> checkSystemAudio() const;

    // Statuses other services learn first (the notification manager after
    // its request, the recording service, the speech transcriber).
    void setNotificationStatus(PermissionStatus status);
    void setMicrophoneStatus(PermissionStatus status);
    void setSystemAudioStatus(PermissionStatus status);
    void setSpeechRecognitionStatus(PermissionStatus status);

    // Requests: the desktop's prompt while the capability is undecided,
    // otherwise its help page. One prompt at a time across capabilities.
    void requestOrOpenSettings(PermissionCapability capability);
    void openSettings(PermissionCapability capability);
    void openAccessibilitySettings();
    void openNotificationSettings();
    void openMicrophoneSettings();
    void openSpeechRecognitionSettings();
    void openSystemAudioSettings();
    void openScreenRecordingSettings();
    void openFDASettings();
    void openContactsSettings();
    // The accessibility prompt, at most once per launch.
    void promptForAccessibility();

    // Activation: every capability but accessibility, then accessibility.
    // Both return at once; what the desktop's probes say is stored when
    // they answer.
    void recheckOnFocus();
    void recheckAccessibilityOnFocus();

    // Onboarding.
    void promptForPermissionsOnboardingIfNeeded();
    void completePermissionsOnboarding();
    void skipPermissionsOnboardingStep(PermissionCapability capability);
    void restartPermissionsOnboarding();
    void promptForMicrophoneIfNeeded();
    void dismissMicrophoneOnboarding();

    // The web app's permission actions: the reply, or none when the action
    // is not one of them. The reply cannot wait for the desktop's probes:
    // it carries the statuses as last read (every activation reads them)
    // and starts a fresh read whose changes are published as they come.
    std::optional<QJsonObject> handleBridgeAction(const QString &action);

    PermissionStatus fullDiskAccessStatus() const { return m_fullDiskAccess; }
    PermissionStatus accessibilityStatus() const { return m_accessibility; }
    // True while a check after a change of the desktop's keys is under way.
    bool isRecheckingAccessibility() const { return m_accessibilityCheckRunning; }
    PermissionStatus automationStatus() const { return PermissionStatus::unknown; }
    PermissionStatus contactsStatus() const { return m_contacts; }
    PermissionStatus screenRecordingStatus() const { return m_screenRecording; }
    PermissionStatus microphoneStatus() const { return m_microphone; }
    PermissionStatus speechRecognitionStatus() const { return m_speechRecognition; }
    PermissionStatus systemAudioStatus() const { return m_systemAudio; }
    PermissionStatus notificationStatus() const { return m_notifications; }

    bool showPermissionsOnboarding() const { return m_showPermissionsOnboarding; }
    // The root view writes false when the onboarding is dismissed.
    void setShowPermissionsOnboarding(bool show);
    bool showMicrophoneOnboarding() const { return m_showMicrophoneOnboarding; }
    std::optional<PermissionCapability> permissionRequestInFlight() const { return m_requestInFlight; }
    bool screenRecordingNeedsRestart() const { return m_screenRecordingNeedsRestart; }
    bool isWaitingForFDAGrant() const { return m_waitingForFDA; }
    bool isWaitingForAccessibilityGrant() const { return m_waitingForAccessibility; }
    bool isWaitingForSystemAudioGrant() const { return m_waitingForSystemAudio; }
    bool isWaitingForScreenRecordingGrant() const { return m_waitingForScreenRecording; }

Q_SIGNALS:
    void statusChanged(zelm::permissions::PermissionCapability capability, zelm::platform::PermissionStatus status);
    void showPermissionsOnboardingChanged(bool show);
    void showMicrophoneOnboardingChanged(bool show);
    void permissionRequestInFlightChanged();
    void screenRecordingNeedsRestartChanged(bool needsRestart);
    // One of the four waiting flags changed.
    void waitingForGrantChanged();

private:
    void store(PermissionCapability capability, PermissionStatus status);
    void setRequestInFlight(std::optional<PermissionCapability> capability);
    void setShowMicrophoneOnboarding(bool show);
    void setScreenRecordingNeedsRestart(bool needsRestart);
    void setWaiting(bool &flag, bool value);
    bool beginPermissionRequest(PermissionCapability capability);
    void finishPermissionRequest(PermissionCapability capability);
    QCoro::Task<void> runPermissionRequest(PermissionCapability capability);
    QCoro::Task<void> requestMicrophoneAccessIfNeeded();
    QCoro::Task<void> requestSpeechRecognitionAccessIfNeeded();
    QCoro::Task<void> requestContactsAccessIfNeeded();
    QCoro::Task<void> refreshProbedStatuses();
    QCoro::Task<void> refreshAccessibilityStatus();
    QCoro::Task<void> recheckScreenRecordingOnFocus();
    QCoro::Task<void> recheckAccessibility();
    QCoro::Task<void> runAccessibilityPrompt();
    QCoro::Task<void> runOpenAccessibilitySettings();
    QCoro::Task<void> runOpenScreenRecordingSettings();
    QCoro::Task<void> refreshNotificationStatus();
    QCoro::Task<void> refreshSystemAudioStatus(bool clearWaiting);
    QCoro::Task<void> accessibilityMayHaveChanged();
    void registerFullDiskAccessEntry();
    void showHelp(PermissionCapability capability);
    void postNativeToolPermissionsChanged();
    void track(const QString &name, const Metadata &metadata = {}) const;
    void breadcrumb(const QString &message, const QVariantMap &data = {}) const;

    Dependencies m_deps;
    PermissionStatus m_fullDiskAccess = PermissionStatus::unknown;
    PermissionStatus m_accessibility = PermissionStatus::unknown;
    PermissionStatus m_contacts = PermissionStatus::unknown;
    PermissionStatus m_screenRecording = PermissionStatus::unknown;
    PermissionStatus m_microphone = PermissionStatus::unknown;
    PermissionStatus m_speechRecognition = PermissionStatus::unknown;
    PermissionStatus m_systemAudio = PermissionStatus::unknown;
    PermissionStatus m_notifications = PermissionStatus::unknown;
    bool m_showPermissionsOnboarding = false;
    bool m_showMicrophoneOnboarding = false;
    std::optional<PermissionCapability> m_requestInFlight;
    bool m_waitingForFDA = false;
    bool m_waitingForAccessibility = false;
    bool m_waitingForSystemAudio = false;
    bool m_waitingForScreenRecording = false;
    bool m_screenRecordingNeedsRestart = false;
    bool m_promptedForAccessibilityThisLaunch = false;
    bool m_observingAccessibility = false;
    // One delayed check at a time; a change during it asks for one more.
    bool m_accessibilityCheckRunning = false;
    bool m_accessibilityCheckAgain = false;
    TaskGuard m_guard;
};

} // namespace zelm::permissions
