#include "feedback/FeedbackSubmission.h"

#include "backend/realtime/ConvexClient.h"
#include "feedback/FeedbackDeviceInfo.h"
#include "feedback/FeedbackSupport.h"

namespace zelm::feedback {

QCoro::Task<FeedbackSubmission::Upload> FeedbackSubmission::upload(realtime::ConvexClient *client,
                                                                   platform::HttpClient *http, QByteArray data,
                                                                   QString contentType)
{
    Upload result;
    try {
        auto upload = uploadToStorage(*client, *http, std::move(data), std::move(contentType));
        result.storageId = co_await upload;
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
}

QCoro::Task<FeedbackSubmission::Sent> FeedbackSubmission::send(
    realtime::ConvexClient *client, QString message, std::optional<std::vector<std::string>> attachmentStorageIds,
    std::optional<std::string> appLogsStorageId)
{
    Sent sent;
    try {
        auto call = client->feedbackMutationsSubmitFeedback(message.toStdString(), std::nullopt, std::nullopt,
                                                            std::move(attachmentStorageIds),
                                                            std::move(appLogsStorageId), FeedbackDeviceInfo::current());
        co_await call;
    } catch (...) {
        sent.failure = std::current_exception();
    }
    co_return sent;
}

} // namespace zelm::feedback
