/*
 * Builds the functions through which permissions are checked and requested on Linux. One function
 * collects the process-wide services into a context, the other turns a context into closures over
 * them. Checks that may wait run on worker threads; others answer from what is present now, such
 * as an audio input or an installed speech model. For global shortcuts and screen capture, a
 * request shows the help page and then runs a fresh check. Several functions stay unset when the
 * context lacks their service.
 */
#include "permissions/system/SystemPermissionsDependencies.h"

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "platform/audio/AudioCapture.h"
#include "platform/notifications/DesktopNotifications.h"
#include "platform/permissions/GlobalShortcutsProbe.h"
#include "platform/permissions/PermissionProbe.h"
#include "platform/permissions/ScreenCaptureProbe.h"
#include "platform/permissions/SoundMonitorProbe.h"
#include "readers/ReaderLocations.h"
#include "readers/contacts/VCardContactStore.h"
#include "recording/speech/SpeechDecoder.h"
#include "recording/speech/SpeechTranscriberOptions.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <memory>
#include <utility>

namespace zelm::permissions {

namespace {

// Wraps a value known at once as a task, for requests that must return one.
QCoro::Task<PermissionStatus> answer(PermissionStatus status)
{
    co_return status;
}

PermissionStatus grantedIf(bool condition)
{
    return condition ? PermissionStatus::granted : PermissionStatus::denied;
}

QCoro::Task<PermissionStatus> notificationStatusOf(QPointer<platform::DesktopNotifications> notifications)
{
    // The pointer is this coroutine's own copy and turns null when the object is destroyed, so a
    // late check answers unknown.
    if (!notifications)
        co_return PermissionStatus::unknown;
    auto asking = notifications->authorization();
    const platform::NotificationAuthorization authorization = co_await asking;
    switch (authorization) {
    case platform::NotificationAuthorization::authorized: co_return PermissionStatus::granted;
    case platform::NotificationAuthorization::denied: co_return PermissionStatus::denied;
    case platform::NotificationAuthorization::notDetermined: break;
    }
    co_return PermissionStatus::unknown;
}

// Any status but granted becomes false, so unknown and denied look the same to the caller.
QCoro::Task<bool> screenCaptureGranted(std::shared_ptr<const platform::PermissionProbe> probe)
{
    auto checking = platform::checkOnWorker(std::move(probe));
    const PermissionStatus status = co_await checking;
    co_return status == PermissionStatus::granted;
}

// Linux asks nobody for screen capture: the request shows how to enable it
// and counts as made for this launch.
struct ScreenCaptureRequests {
    bool requestedThisLaunch = false;
};

} // namespace

// Fields not set here, such as showHelpPage, notifications and soundServer, keep the defaults of
// SystemPermissionsContext.
SystemPermissionsContext standardSystemPermissionsContext()
{
    SystemPermissionsContext context;
    context.defaults = &UserDefaults::standard();
    context.scheduler = &Scheduler::system();
    context.notificationCenter = &NotificationCenter::defaultCenter();
    context.localSources = &devicetools::LocalSourcePermissions::shared();
    VCardContactStore &contacts = VCardContactStore::shared();
    context.contacts = &contacts;
    context.audio = &platform::AudioDevices::system();
    context.speechModelDirectory = recording::SpeechTranscriberOptions{}.modelDirectory;
    context.sessionBus = QDBusConnection::sessionBus();
    context.displaySession = platform::currentDisplaySession();
    context.helpLocations.messagesDatabase =
        ReaderLocations::fromDefaults(*context.defaults, QDir::homePath()).messagesDatabase;
    context.helpLocations.contactsFolder = contacts.folder();
    context.analytics = &telemetry::Analytics::shared();
    context.crashReporter = &telemetry::CrashReporter::shared();
    return context;
}

// The closures capture raw service pointers, so those objects must outlive the returned
// dependencies; the context itself is only copied from and may go.
PermissionsManager::Dependencies makeSystemPermissionsDependencies(const SystemPermissionsContext &context)
{
    PermissionsManager::Dependencies deps;
    deps.defaults = context.defaults;
    deps.scheduler = context.scheduler;
    deps.notificationCenter = context.notificationCenter;

    const auto showHelpPage = context.showHelpPage;
    PermissionHelpLocations locations = context.helpLocations;
    // Taken from the display session, whatever the context's locations said.
    locations.waylandSession = context.displaySession == platform::DisplaySession::wayland;
    deps.showHelp = [showHelpPage, locations](PermissionCapability capability) {
        // showHelp is set even without a page to show, so the prompts below can call their copy
        // without testing it; calling an empty std::function would throw.
        if (showHelpPage)
            showHelpPage(permissionHelpPage(capability, locations));
    };

    // One check per source, shared with the device tools.
    if (devicetools::NativePermissions *sources = context.localSources) {
        deps.checkFullDiskAccess = [sources] { return sources->checkFullDiskAccess(); };
        deps.checkContacts = [sources] { return sources->checkContacts(); };
    }
    // Asking goes to the contact store, while the check above goes through the local sources;
    // either may be set without the other.
    if (ContactStore *contacts = context.contacts)
        deps.requestContacts = [contacts] { return contacts->requestAccess(); };

    // The key-grab and portal probes wait for the X server and the desktop:
    // they run on the worker pool, never on the main thread.
    std::shared_ptr<const platform::PermissionProbe> keyGrab =
        std::make_shared<platform::GlobalShortcutsProbe>(context.displaySession, context.sessionBus, context.display);
    deps.checkAccessibility = [keyGrab] { return platform::checkOnWorker(keyGrab); };
    // Nothing asks the user here (a portal asks when shortcuts are bound): the
    // prompt is the help page.
    deps.promptAccessibility = [keyGrab, show = deps.showHelp] {
        // The check starts once the help page call returns, so a change the user makes later needs
        // another check.
        show(PermissionCapability::accessibility);
        return platform::checkOnWorker(keyGrab);
    };
    deps.recheckGlobalShortcuts = context.recheckGlobalShortcuts;
    deps.observeAccessibilityChanges = context.observeAccessibilityChanges;

    std::shared_ptr<const platform::PermissionProbe> screenCapture =
        std::make_shared<platform::ScreenCaptureProbe>(context.sessionBus, context.display);
    // The request sets this flag and the query reads it; copies of the dependencies share it, and
    // a new call here starts again at false.
    auto screenRequests = std::make_shared<ScreenCaptureRequests>();
    deps.checkScreenRecording = [screenCapture] { return platform::checkOnWorker(screenCapture); };
    deps.requestScreenRecording = [screenCapture, screenRequests, show = deps.showHelp] {
        // Set before the probe runs, so the request counts even if the result is denied.
        screenRequests->requestedThisLaunch = true;
        show(PermissionCapability::screenRecording);
        return screenCaptureGranted(screenCapture);
    };
    deps.screenRecordingRequestedThisLaunch = [screenRequests] { return screenRequests->requestedThisLaunch; };

    if (platform::AudioDevices *audio = context.audio) {
        deps.checkMicrophone = [audio] { return grantedIf(audio->hasInput()); };
        // Nobody to ask: the answer is whether an input is there now.
        deps.requestMicrophone = [audio] { return answer(grantedIf(audio->hasInput())); };
    }
    // Nothing here lists the applications that may read a protected file:
    // the entry is a read of the messages database where the device tools
    // look for it, as the check makes; whatever it meets is ignored.
    if (UserDefaults *defaults = context.defaults) {
        // The path is worked out from the defaults at each call, while the help page keeps the one
        // copied from the context.
        deps.registerFullDiskAccessEntry = [defaults] {
            QFile database(ReaderLocations::fromDefaults(*defaults, QDir::homePath()).messagesDatabase);
            if (database.open(QIODevice::ReadOnly))
                database.close();
        };
    }
    // Created once and shared by later checks; check() is called directly, not through
    // checkOnWorker() as with the two probes above.
    auto soundMonitor = std::make_shared<platform::SoundMonitorProbe>(context.soundServer);
    deps.checkSystemAudio = [soundMonitor] { return soundMonitor->check(); };

    const QString modelDirectory = context.speechModelDirectory;
    deps.checkSpeechRecognition = [modelDirectory] {
        return grantedIf(!modelDirectory.isEmpty() && recording::SpeechDecoder::isModelInstalled(modelDirectory));
    };
    // Copies the check just assigned, so it has to come after it; a request here only repeats the
    // check.
    deps.requestSpeechRecognition = [check = deps.checkSpeechRecognition] { return answer(check()); };

    QPointer<platform::DesktopNotifications> notifications = context.notifications;
    // Set only if the object exists now; if it is destroyed later, the check itself answers
    // unknown.
    if (notifications)
        deps.checkNotifications = [notifications] { return notificationStatusOf(notifications); };
    deps.requestNotifications = context.requestNotifications;

    if (telemetry::Analytics *analytics = context.analytics) {
        deps.track = [analytics](const QString &name, const PermissionsManager::Metadata &metadata) {
            analytics->track(name, metadata);
        };
        deps.logError = [analytics](const QString &subsystem, const QString &message) {
            // The callback takes the subsystem first, while log() takes the message first.
            analytics->log(message, telemetry::Analytics::LogLevel::Error, subsystem);
        };
    }
    if (telemetry::CrashReporter *reporter = context.crashReporter) {
        deps.breadcrumb = [reporter](const QString &message, const QVariantMap &data) {
            telemetry::Breadcrumb crumb;
            crumb.level = telemetry::Breadcrumb::Level::Info;
            crumb.category = QStringLiteral("permissions");
            crumb.message = message;
            crumb.data = data;
            reporter->addBreadcrumb(crumb);
        };
    }
    return deps;
}

} // namespace zelm::permissions
