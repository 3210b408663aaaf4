#pragma once

#include "core/MissingDependencies.h"
#include "permissions/PermissionHelpPage.h"
#include "permissions/PermissionsManager.h"
#include "platform/shortcuts/DisplaySession.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <functional>

namespace zelm {
class ContactStore;
class NotificationCenter;
class Scheduler;
class UserDefaults;
} // namespace zelm

namespace zelm::devicetools {
class NativePermissions;
}

namespace zelm::platform {
class AudioDevices;
class DesktopNotifications;
} // namespace zelm::platform

namespace zelm::telemetry {
class Analytics;
class CrashReporter;
} // namespace zelm::telemetry

namespace zelm::permissions {

// What the real probes and requests are made of. Every pointer must outlive
// the manager built on it; a null one leaves its capability unknown.
struct SystemPermissionsContext {
    UserDefaults *defaults = nullptr;
    Scheduler *scheduler = nullptr;
    NotificationCenter *notificationCenter = nullptr;
    // The Messages database and contacts folder checks the device tools use.
    devicetools::NativePermissions *localSources = nullptr;
    // Asked when contacts access was never decided.
    ContactStore *contacts = nullptr;
    platform::DesktopNotifications *notifications = nullptr;
    // The notification manager's request: whether notifications can be shown.
    std::function<QCoro::Task<bool>()> requestNotifications;
    platform::AudioDevices *audio = nullptr;
    // The speech recogniser's model folder.
    QString speechModelDirectory;
    QDBusConnection sessionBus = QDBusConnection(QString());
    // X11 display and Pulse server; empty: the environment's.
    QByteArray display;
    // What gives global shortcuts: X11 grabs in an X11 session, the desktop
    // portal in a Wayland one.
    platform::DisplaySession displaySession = platform::DisplaySession::none;
    QByteArray soundServer;
    PermissionHelpLocations helpLocations;
    // Shows a help page (the app: a dialog on the main window).
    std::function<void(const PermissionHelpPage &page)> showHelpPage;
    // The global shortcut monitor re-reads accessibility.
    std::function<void()> recheckGlobalShortcuts;
    // Registers for "accessibility may have changed" (the global shortcuts'
    // grabs were rebuilt).
    std::function<void(std::function<void()> changed)> observeAccessibilityChanges;
    telemetry::Analytics *analytics = nullptr;
    telemetry::CrashReporter *crashReporter = nullptr;

    // The hooks only the app can give (standardSystemPermissionsContext
    // leaves them empty).
    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("SystemPermissionsContext"))
            .require("requestNotifications", requestNotifications)
            .require("showHelpPage", showHelpPage)
            .require("recheckGlobalShortcuts", recheckGlobalShortcuts)
            .require("observeAccessibilityChanges", observeAccessibilityChanges)
            .names();
    }
};

// The shared instances: standard defaults, system scheduler, default
// notification centre, the device tools' source checks, the shared contact
// store, the audio devices, the installed speech model, the session bus,
// the reader locations for the help pages, this process's display session,
// Analytics and the crash reporter. The caller adds notifications, requestNotifications,
// showHelpPage, recheckGlobalShortcuts and observeAccessibilityChanges.
SystemPermissionsContext standardSystemPermissionsContext();

PermissionsManager::Dependencies makeSystemPermissionsDependencies(const SystemPermissionsContext &context);

} // namespace zelm::permissions
