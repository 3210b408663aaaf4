#pragma once

#include "backend/realtime/ResubscribingQuery.h"
#include "notifications/RetryDelay.h"

namespace zelm::notifications {

// The notifications' live queries: opened again 5 s after a failure,
// doubling up to 60 s.
class ResubscribingQuery final : public realtime::ResubscribingQuery {
public:
    ResubscribingQuery(Open open, OnValue onValue, OnFailure onFailure, Scheduler &scheduler)
        : realtime::ResubscribingQuery(std::move(open), std::move(onValue), std::move(onFailure), scheduler,
                                       &retryDelay)
    {
    }
};

} // namespace zelm::notifications
