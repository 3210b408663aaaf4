/*
 * Sorts the exception of a failed heartbeat into an outcome, and keeps cancellations from being
 * recorded as authentication failures.
 */
#include "devicetools/DeviceHeartbeatGate.h"

#include "auth/ZelmAuthError.h"
#include "backend/api/HeartbeatFailure.h"

namespace zelm::devicetools {

DeviceHeartbeatOutcome heartbeatFailure(std::exception_ptr error)
{
    return api::classifyHeartbeatFailure(std::move(error)) == api::HeartbeatFailure::NeedsAuthentication
               ? DeviceHeartbeatOutcome::authenticationRequired
               : DeviceHeartbeatOutcome::retryableFailure;
}

bool DeviceHeartbeatAuthFailurePolicy::shouldRecord(const std::exception_ptr &error, bool taskIsCancelled)
{
    // A cancelled beat says nothing about the sign-in, so it is left out.
    return !auth::ZelmAuthError::isCancellation(error, taskIsCancelled);
}

} // namespace zelm::devicetools
