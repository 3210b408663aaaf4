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

} // namespace ApprovalCategory

} // namespace zelm::notifications
