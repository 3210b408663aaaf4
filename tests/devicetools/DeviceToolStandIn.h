#pragma once

// What the device-tool service calls on the backend, registered on the
// stand-in: the pending-request query, claim and result submission, the
// heartbeat and deregistration, the attachment upload and registration, and
// the presence host's routes. A test queues requests on demand, makes the
// query fail, and drops the sockets.

#include "StandInBackend.h"

#include "core/json/AnyCodable.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelm::devicetools::testing {

class DeviceToolStandIn {
public:
    struct Submission {
        std::string requestId;
        bool success = false;
        std::optional<AnyCodable> result;
        std::optional<std::string> error;
    };
    struct Upload {
        QByteArray contentType;
        QByteArray body;
    };

    explicit DeviceToolStandIn(standin::StandInBackend &backend);

    // Queues a request for `deviceId` and lets the live query see it.
    void queue(const std::string &id, const std::string &toolName, AnyCodable::Object input,
               const std::string &deviceId = "device-1", const std::string &sessionId = "session-1");
    // A raw element of the delivered list, as the backend might send it.
    void queueRaw(AnyCodable element);

    // Claimed requests are still listed (as a backend between its writes).
    bool listClaimed = false;
    // The query fails while set.
    bool failQuery = false;
    // Answers instead of the usual ones.
    std::function<AnyCodable(const std::string &requestId)> claimAnswer;
    std::function<AnyCodable(const Submission &)> submitAnswer;
    std::function<void(const standin::Call &)> heartbeatHook;
    // The address generateUploadUrl hands out; the stand-in's "/upload" when empty.
    QString uploadUrl;
    // The upload route's answer.
    standin::StandInHttpReply uploadReply = standin::StandInHttpReply::json(200, R"({"storageId":"storage-1"})");
    // Heartbeats fail with this error data while set.
    std::optional<AnyCodable> heartbeatErrorData;

    std::vector<std::string> claims;
    std::vector<Submission> submissions;
    std::vector<AnyCodable> heartbeats;
    std::vector<AnyCodable> deregistrations;
    std::vector<AnyCodable> registrations;
    std::vector<Upload> uploads;
    int queryRuns = 0;
    int queryFailures = 0;

    std::vector<standin::HttpRequest> presenceHeartbeats() const;
    std::vector<standin::HttpRequest> presenceDeregistrations() const;

    standin::StandInBackend &backend() { return m_backend; }

private:
    struct Queued {
        AnyCodable element;
        std::string id;
        std::string deviceId;
        enum class State { pending, claimed, done } state = State::pending;
    };

    standin::StandInBackend &m_backend;
    std::vector<Queued> m_queue;
};

} // namespace zelm::devicetools::testing
