#pragma once

#include "platform/notifications/DesktopNotifications.h"

namespace zelm::notifications {

// The actions an approval notification offers, registered once at start.
namespace ApprovalCategory {

inline constexpr const char *identifier = "APPROVAL";
inline constexpr const char *approveAction = "APPROVE_ACTION";
inline constexpr const char *rejectAction = "REJECT_ACTION";
inline constexpr const char *openThreadAction = "OPEN_THREAD_ACTION";

// "Approve" (in the background), "Reject" (destructive), "Open thread"
// (brings the window forward), in this order.
platform::NotificationCategory category();

// What the web app's own notifications tagged "APPROVAL" show: they carry
// no approval to approve or reject, so only "Open thread".
inline constexpr const char *threadOnlyIdentifier = "APPROVAL_THREAD";
platform::NotificationCategory threadOnlyCategory();

// Both, registered once at start.
QList<platform::NotificationCategory> all();

} // namespace ApprovalCategory

} // namespace zelm::notifications
