#pragma once

#include <exception>

namespace zelm::api {

// How the device-tool service treats a failed "nativeTools/devices:heartbeat".
enum class HeartbeatFailure {
    // The backend threw "Not authenticated": the device must sign in again.
    NeedsAuthentication,
    // Anything else: the next beat may try again.
    Retryable,
};

// Reads the backend function's own error data (a ClientError carrying data)
// as a JSON string, or as its JSON text when it is no string.
HeartbeatFailure classifyHeartbeatFailure(std::exception_ptr error);

} // namespace zelm::api
