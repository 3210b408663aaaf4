#pragma once

#include "notifications/NotificationInboxSnapshot.h"

#include <QCoro/QCoroTask>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::notifications {

// "notifications/inbox:list" without arguments, decoded; throws the client's
// error or InboxDecodingError.
QCoro::Task<NotificationInboxSnapshot> loadInbox(realtime::ConvexClient &client);

} // namespace zelm::notifications
