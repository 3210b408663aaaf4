#pragma once

#include "core/Clock.h"
#include "core/Coro.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelm::platform {
class HttpClient;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::feedback {

// The backend calls behind the feedback window's Send: the storage uploads
// of attachments and diagnostics, and the feedback itself. Neither throws:
// a failure comes back for the form to show and log.
class FeedbackSubmission {
public:
    // The service did not answer within the limit.
    class TimedOut : public std::runtime_error {
    public:
        TimedOut() : std::runtime_error("The feedback service did not answer in time.") {}
    };

    struct Upload {
        std::optional<QString> storageId;
        std::exception_ptr failure;
        bool timedOut = false; // no answer within the limit
    };

    // The upload, given up after `limit` on `scheduler` as send() is.
    static QCoro::Task<Upload> upload(realtime::ConvexClient *client, platform::HttpClient *http,
                                      Scheduler &scheduler, Duration limit, CancellationToken owner, QByteArray data,
                                      QString contentType);
    struct Sent {
        std::exception_ptr failure; // none when the feedback was taken
        bool timedOut = false;      // no answer within the limit
    };

    // "feedback/mutations:submitFeedback" with this device's details. Gives
    // up after `limit` on `scheduler` (the call waits for the realtime
    // connection, which an unreachable service never gives); a late answer
    // is then dropped. Both also end (failed with Cancelled) when `owner`
    // is cancelled; `scheduler` must outlive the owner.
    static QCoro::Task<Sent> send(realtime::ConvexClient *client, Scheduler &scheduler, Duration limit,
                                  CancellationToken owner, QString message,
                                  std::optional<std::vector<std::string>> attachmentStorageIds,
                                  std::optional<std::string> appLogsStorageId);
};

} // namespace zelm::feedback
