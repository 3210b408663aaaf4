/*
 * Asks the session bus, the Secret Service name on it and the tray for their state and collects a
 * display string for each one not found. Nothing is cached, so a later call asks again.
 */
#include "app/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QSystemTrayIcon>

namespace zelm {

QStringList DesktopServices::missing()
{
    QStringList missing;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        missing << QStringLiteral("session bus");
        missing << QStringLiteral("Secret Service (sign-in cannot keep a session)");
    } else if (QDBusConnectionInterface *names = bus.interface()) {
        const QString secrets = QStringLiteral("org.freedesktop.secrets");
        const QDBusReply<bool> running = names->isServiceRegistered(secrets);
        const QDBusReply<QStringList> activatable = names->activatableServiceNames();
        // A service that is not running still counts when the bus can start it on demand. An
        // invalid reply counts as no.
        const bool present = (running.isValid() && running.value())
                             || (activatable.isValid() && activatable.value().contains(secrets));
        if (!present)
            missing << QStringLiteral("Secret Service (sign-in cannot keep a session)");
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        missing << QStringLiteral("system tray");
    return missing;
}

} // namespace zelm
