/*
 * Decides once, at creation, which notification backend the app gets; a bus connection that drops
 * later does not change the choice.
 */
#include "platform/notifications/DesktopNotificationsFactory.h"

#include "core/Logger.h"
#include "platform/notifications/FreedesktopNotifications.h"
#include "platform/notifications/NoDesktopNotifications.h"

namespace zelm::platform {

namespace {
const Logger logger("desktop-notifications");
}

std::unique_ptr<DesktopNotifications> makeDesktopNotifications(const QDBusConnection &sessionBus, QObject *parent)
{
    // This asks only about the bus itself, so a connected bus without a notification server still
    // gets the D-Bus backend.
    if (sessionBus.isConnected())
        return std::make_unique<FreedesktopNotifications>(sessionBus, parent);
    logger.notice(QStringLiteral("No session bus: desktop notifications are not shown"));
    return std::make_unique<NoDesktopNotifications>(parent);
}

} // namespace zelm::platform
