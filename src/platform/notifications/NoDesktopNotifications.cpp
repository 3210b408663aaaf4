/*
 * Answers every request at once without a bus: adds fail with an error text and permission is
 * denied, so callers need no special case for a missing session bus.
 */
#include "platform/notifications/NoDesktopNotifications.h"

namespace zelm::platform {

QCoro::Task<std::optional<QString>> NoDesktopNotifications::add(NotificationRequest)
{
    co_return QStringLiteral("No session bus: notifications cannot be shown");
}

QCoro::Task<NotificationAuthorization> NoDesktopNotifications::authorization()
{
    co_return NotificationAuthorization::denied;
}

QCoro::Task<bool> NoDesktopNotifications::requestAuthorization()
{
    co_return false;
}

} // namespace zelm::platform

#include "moc_NoDesktopNotifications.cpp"
