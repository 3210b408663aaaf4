#pragma once

#include "notifications/WatchHandle.h"

#include <functional>

namespace zelm::realtime {
class RealtimeClient;
}

namespace zelm::notifications {

// The inbox store's watch on the backend: each new non-null value of the
// query "notifications/invalidation:revision" (an unchanged value, null
// included, is dropped) and each report that the connection is connected
// call onChange; the end of the query's subscription calls onCompletion.
// Cancelling the handle ends both. Main thread.
WatchHandle watchInboxRevision(realtime::RealtimeClient &client, std::function<void()> onChange,
                               std::function<void()> onCompletion);

} // namespace zelm::notifications
