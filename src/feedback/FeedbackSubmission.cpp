#include "feedback/FeedbackSubmission.h"

#include "backend/realtime/ConvexClient.h"
#include "feedback/FeedbackDeviceInfo.h"
#include "feedback/FeedbackSupport.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

// The outcome of one call: the call's or the time limit's, whichever comes
// first. The waiter resumes from the event loop.
template <class Outcome>
struct Race {
    Scheduler *scheduler = nullptr;
    TimerId timer = 0;
    std::optional<Outcome> outcome;
    std::coroutine_handle<> waiter;

    void finish(Outcome value)
    {
        if (outcome)
            return;
        outcome = std::move(value);
        if (timer)
            scheduler->cancel(std::exchange(timer, 0));
        if (!waiter)
            return;
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  guarded(logger, "FeedbackSubmission::resume", [h = waiter] { h.resume(); }),
                                  Qt::QueuedConnection);
    }
};

template <class Outcome>
class RaceAwaiter {
public:
    explicit RaceAwaiter(std::shared_ptr<Race<Outcome>> race) : m_race(std::move(race)) {}
    bool await_ready() const noexcept { return m_race->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { m_race->waiter = handle; }
    Outcome await_resume() const { return *m_race->outcome; }

private:
    std::shared_ptr<Race<Outcome>> m_race;
};

// Arms the limit: at its end the race finishes with `late`.
template <class Outcome>
std::shared_ptr<Race<Outcome>> startRace(Scheduler &scheduler, Duration limit, Outcome late)
{
    auto race = std::make_shared<Race<Outcome>>();
    race->scheduler = &scheduler;
    std::weak_ptr<Race<Outcome>> weak = race;
    race->timer = scheduler.schedule(limit, [weak, late] {
        if (const auto alive = weak.lock()) {
            alive->timer = 0;
            alive->finish(late);
        }
    });
    return race;
}

QCoro::Task<void> runUpload(std::shared_ptr<Race<FeedbackSubmission::Upload>> race, realtime::ConvexClient *client,
                            platform::HttpClient *http, QByteArray data, QString contentType)
{
    FeedbackSubmission::Upload result;
    try {
        auto upload = uploadToStorage(*client, *http, std::move(data), std::move(contentType));
        result.storageId = co_await upload;
    } catch (...) {
        result.failure = std::current_exception();
    }
    if (race->outcome)
        logger.notice(QStringLiteral("A feedback upload ended after its time limit; dropped"));
    race->finish(std::move(result));
}

QCoro::Task<void> runSend(std::shared_ptr<Race<FeedbackSubmission::Sent>> race, realtime::ConvexClient *client,
                          std::string message, std::optional<std::vector<std::string>> attachmentStorageIds,
                          std::optional<std::string> appLogsStorageId)
{
    FeedbackSubmission::Sent sent;
    try {
        auto call = client->feedbackMutationsSubmitFeedback(message, std::nullopt, std::nullopt,
                                                            std::move(attachmentStorageIds),
                                                            std::move(appLogsStorageId), FeedbackDeviceInfo::current());
        co_await call;
    } catch (...) {
        sent.failure = std::current_exception();
    }
    if (race->outcome)
        logger.notice(QStringLiteral("A feedback submission answered after its time limit; dropped"));
    race->finish(std::move(sent));
}

} // namespace

QCoro::Task<FeedbackSubmission::Upload> FeedbackSubmission::upload(realtime::ConvexClient *client,
                                                                   platform::HttpClient *http, Scheduler &scheduler,
                                                                   Duration limit, QByteArray data,
                                                                   QString contentType)
{
    Upload late;
    late.timedOut = true;
    late.failure = std::make_exception_ptr(TimedOut());
    auto race = startRace(scheduler, limit, late);
    detach(runUpload(race, client, http, std::move(data), std::move(contentType)), logger,
           "FeedbackSubmission::upload");
    RaceAwaiter<Upload> outcome(race);
    Upload result = co_await outcome;
    co_return result;
}

QCoro::Task<FeedbackSubmission::Sent> FeedbackSubmission::send(
    realtime::ConvexClient *client, Scheduler &scheduler, Duration limit, QString message,
    std::optional<std::vector<std::string>> attachmentStorageIds, std::optional<std::string> appLogsStorageId)
{
    Sent late;
    late.timedOut = true;
    late.failure = std::make_exception_ptr(TimedOut());
    auto race = startRace(scheduler, limit, late);
    detach(runSend(race, client, message.toStdString(), std::move(attachmentStorageIds), std::move(appLogsStorageId)),
           logger, "FeedbackSubmission::send");
    RaceAwaiter<Sent> outcome(race);
    Sent sent = co_await outcome;
    co_return sent;
}

} // namespace zelm::feedback
