#pragma once

#include <cstdint>
#include <exception>
#include <optional>

namespace zelm::devicetools {

// The result of one heartbeat.
enum class DeviceHeartbeatOutcome {
    success,
    retryableFailure,
    authenticationRequired,
    timedOut,
    // No beat was started: one is still running, or the client is not signed in.
    alreadyInFlight,
};

// A failed beat: "Not authenticated" from the backend asks for a new
// sign-in, everything else is tried again later.
DeviceHeartbeatOutcome heartbeatFailure(std::exception_ptr error);

// One beat in flight at a time, and the beat sequence numbers, which never
// go down.
struct DeviceHeartbeatGate {
    bool isAuthenticated = false;
    std::int64_t nextAttemptId = 0;
    std::optional<std::int64_t> inFlightAttemptId;

    explicit DeviceHeartbeatGate(std::int64_t next = 0) : nextAttemptId(next) {}

    std::optional<std::int64_t> beginHeartbeat()
    {
        if (!isAuthenticated || inFlightAttemptId)
            return std::nullopt;
        inFlightAttemptId = ++nextAttemptId;
        return inFlightAttemptId;
    }
    void finishHeartbeat(std::int64_t id, DeviceHeartbeatOutcome outcome)
    {
        if (inFlightAttemptId != id)
            return;
        inFlightAttemptId.reset();
        if (outcome == DeviceHeartbeatOutcome::authenticationRequired)
            isAuthenticated = false;
    }
    void expireHeartbeat(std::int64_t id)
    {
        if (inFlightAttemptId == id)
            inFlightAttemptId.reset();
    }
    void recordAuthentication(bool succeeded) { isAuthenticated = succeeded; }
    void reset()
    {
        isAuthenticated = false;
        inFlightAttemptId.reset();
    }
    std::int64_t retireHeartbeats()
    {
        ++nextAttemptId;
        reset();
        return nextAttemptId;
    }
};

struct DeviceHeartbeatLoopPolicy {
    static bool shouldStart(bool hasActiveLoop, bool authAttemptInFlight, bool preserveInFlightAuthAttempt)
    {
        return !(hasActiveLoop && authAttemptInFlight && preserveInFlightAuthAttempt);
    }
};

struct DeviceHeartbeatAuthAttemptPolicy {
    static bool shouldPublish(bool isListening, std::int64_t attemptGeneration, std::int64_t currentGeneration,
                              bool taskIsCancelled)
    {
        return isListening && attemptGeneration == currentGeneration && !taskIsCancelled;
    }
};

struct DeviceHeartbeatAuthFailurePolicy {
    static bool shouldRecord(const std::exception_ptr &error, bool taskIsCancelled);
};

// Decides when a WebSocket report restarts the subscription: the first
// connection after the gate is made is the initial one, later ones are
// reconnections.
struct WebSocketReconnectGate {
    bool hasConnectedOnce = false;

    bool shouldRestartSubscription(bool connected)
    {
        if (!connected)
            return false;
        if (!hasConnectedOnce) {
            hasConnectedOnce = true;
            return false;
        }
        return true;
    }
};

} // namespace zelm::devicetools
