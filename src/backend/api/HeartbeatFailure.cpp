/*
 * Sorts a failed heartbeat by the backend's own error data. A null pointer, another exception type
 * and a ClientError without data all count as retryable.
 */
#include "backend/api/HeartbeatFailure.h"

#include "backend/realtime/ClientError.h"

#include <string>

namespace zelm::api {

HeartbeatFailure classifyHeartbeatFailure(std::exception_ptr error)
{
    if (!error)
        return HeartbeatFailure::Retryable;
    try {
        std::rethrow_exception(error);
    } catch (const realtime::ClientError &e) {
        if (!e.data())
            return HeartbeatFailure::Retryable;
        // The comparison is exact: a longer message, or an object that holds this text, stays
        // retryable.
        const std::string text = e.data()->string() ? *e.data()->string() : e.dataJson();
        return text == "Not authenticated" ? HeartbeatFailure::NeedsAuthentication : HeartbeatFailure::Retryable;
    } catch (...) {
        return HeartbeatFailure::Retryable;
    }
}

} // namespace zelm::api
