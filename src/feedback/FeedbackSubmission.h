#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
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
    struct Upload {
        std::optional<QString> storageId;
        std::exception_ptr failure;
    };

    static QCoro::Task<Upload> upload(realtime::ConvexClient *client, platform::HttpClient *http, QByteArray data,
                                      QString contentType);
    struct Sent {
        std::exception_ptr failure; // none when the feedback was taken
    };

    // "feedback/mutations:submitFeedback" with this device's details.
    static QCoro::Task<Sent> send(realtime::ConvexClient *client, QString message,
                                  std::optional<std::vector<std::string>> attachmentStorageIds,
                                  std::optional<std::string> appLogsStorageId);
};

} // namespace zelm::feedback
