#pragma once

#include "platform/notifications/DesktopNotifications.h"

#include <QDBusConnection>

#include <memory>

namespace zelm::platform {

// The notification server on `sessionBus` when it is connected, else a
// stand-in that shows nothing (said once in the log).
std::unique_ptr<DesktopNotifications> makeDesktopNotifications(const QDBusConnection &sessionBus,
                                                               QObject *parent = nullptr);

} // namespace zelm::platform
