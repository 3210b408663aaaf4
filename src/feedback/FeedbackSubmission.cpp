/*
 * Uploads attachments and submits feedback under a time limit. Each public call starts a race,
 * detaches the backend call and awaits the race, which is settled by the call, the timer or the
 * owner's cancellation. Failures come back inside the outcome instead of being thrown. Losing the
 * race does not stop the backend call; its late answer is logged and dropped.
 */
#include "feedback/FeedbackSubmission.h"

#include "backend/realtime/ConvexClient.h"
#include "feedback/FeedbackDeviceInfo.h"
#include "feedback/FeedbackSupport.h"

#include "core/Logger.h"
#include "core/OneShot.h"
#include "core/Safely.h"

#include <memory>
#include <utility>

namespace zelm::feedback {

namespace {

const Logger logger("feedback");

// The outcome of one call: the call's, the time limit's or the owner's end,
// whichever comes first. The timer is cancelled at the latest when the owner
// ends, while its scheduler still exists: a call that answers later (its
// client torn down with the owner) never touches the scheduler.
template <class Outcome>
class Race {
public:
    static std::shared_ptr<Race> start(Scheduler &scheduler, Duration limit, Outcome late,
                                       const CancellationToken &owner)
    {
        // The constructor is private, which rules out std::make_shared.
        auto race = std::shared_ptr<Race>(new Race(scheduler, owner));
        // The timer and the cancel callback hold weak pointers, so neither keeps a finished race
        // alive; the detached call and the waiting coroutine own it.
        std::weak_ptr<Race> weak = race;
        race->m_timer = scheduler.schedule(limit, [weak, late] {
            if (const auto alive = weak.lock()) {
                // The timer has fired, so its id is cleared before finish() could cancel it.
                alive->m_timer = 0;
                alive->finish(late);
            }
        });
        race->m_ownerCallback = owner.onCancel([weak] {
            if (const auto alive = weak.lock()) {
                // Cleared for the same reason: finish() must not remove the callback that is
                // running now.
                alive->m_ownerCallback = 0;
                Outcome gone;
                gone.failure = std::make_exception_ptr(Cancelled());
                alive->finish(std::move(gone));
            }
        });
        return race;
    }

    bool isFinished() const { return m_outcome.isSettled(); }

    void finish(Outcome value)
    {
        // The first outcome wins and later ones leave here, before the scheduler is touched. With
        // a 30-second limit and an answer after 40, the timer settles the race and removes the
        // owner callback at 30; the answer at 40 changes nothing.
        if (!m_outcome.set(std::move(value)))
            return;
        // Zero means that nothing is registered; exchanging it in clears the id before the call.
        if (m_timer)
            m_scheduler->cancel(std::exchange(m_timer, 0));
        if (m_ownerCallback)
            m_owner.removeCallback(std::exchange(m_ownerCallback, 0));
    }

    typename OneShot<Outcome>::Awaiter wait() const { return m_outcome.wait(); }

private:
    Race(Scheduler &scheduler, CancellationToken owner) : m_scheduler(&scheduler), m_owner(std::move(owner)) {}

    OneShot<Outcome> m_outcome;
    // Not owned. It must stay valid until the race is settled, which the owner's cancellation has
    // to bring about before the scheduler goes.
    Scheduler *m_scheduler;
    TimerId m_timer = 0;
    CancellationToken m_owner;
    std::uint64_t m_ownerCallback = 0;
};

// Arguments are taken by value because this detached task can outlive the coroutine that started
// it.
QCoro::Task<void> runUpload(std::shared_ptr<Race<FeedbackSubmission::Upload>> race, realtime::ConvexClient *client,
                            platform::HttpClient *http, QByteArray data, QString contentType)
{
    FeedbackSubmission::Upload result;
    try {
        auto upload = uploadToStorage(*client, *http, std::move(data), std::move(contentType));
        result.storageId = co_await upload;
    } catch (...) {
        // The exception becomes part of the outcome, so the waiting side gets an answer on failure
        // too.
        result.failure = std::current_exception();
    }
    // Must be asked before finish(), after which the race is settled in any case.
    if (race->isFinished())
        logger.notice(QStringLiteral("A feedback upload ended after it was given up (time limit or window closed); dropped"));
    race->finish(std::move(result));
}

QCoro::Task<void> runSend(std::shared_ptr<Race<FeedbackSubmission::Sent>> race, realtime::ConvexClient *client,
                          std::string message, std::optional<std::vector<std::string>> attachmentStorageIds,
                          std::optional<std::string> appLogsStorageId)
{
    FeedbackSubmission::Sent sent;
    try {
        // The device details are gathered here, at sending, not when the form opened.
        auto call = client->feedbackMutationsSubmitFeedback(message, std::nullopt, std::nullopt,
                                                            std::move(attachmentStorageIds),
                                                            std::move(appLogsStorageId), FeedbackDeviceInfo::current());
        co_await call;
    } catch (...) {
        sent.failure = std::current_exception();
    }
    if (race->isFinished())
        logger.notice(QStringLiteral("A feedback submission answered after it was given up (time limit or window closed); dropped"));
    race->finish(std::move(sent));
}

} // namespace

QCoro::Task<FeedbackSubmission::Upload> FeedbackSubmission::upload(realtime::ConvexClient *client,
                                                                   platform::HttpClient *http, Scheduler &scheduler,
                                                                   Duration limit, CancellationToken owner,
                                                                   QByteArray data, QString contentType)
{
    Upload late;
    // The flag lets the caller tell the time limit from other failures, which set only `failure`.
    late.timedOut = true;
    late.failure = std::make_exception_ptr(TimedOut());
    // The race starts before the call, so the limit covers all of it and even an immediate answer
    // has a race to settle.
    auto race = Race<Upload>::start(scheduler, limit, late, owner);
    detach(runUpload(race, client, http, std::move(data), std::move(contentType)), logger,
           "FeedbackSubmission::upload");
    auto outcome = race->wait();
    Upload result = co_await outcome;
    co_return result;
}

QCoro::Task<FeedbackSubmission::Sent> FeedbackSubmission::send(
    realtime::ConvexClient *client, Scheduler &scheduler, Duration limit, CancellationToken owner, QString message,
    std::optional<std::vector<std::string>> attachmentStorageIds, std::optional<std::string> appLogsStorageId)
{
    Sent late;
    late.timedOut = true;
    late.failure = std::make_exception_ptr(TimedOut());
    auto race = Race<Sent>::start(scheduler, limit, late, owner);
    detach(runSend(race, client, message.toStdString(), std::move(attachmentStorageIds), std::move(appLogsStorageId)),
           logger, "FeedbackSubmission::send");
    // Waiting on the race, not on the call, is what lets this return at the limit while the
    // submission may still reach the backend.
    auto outcome = race->wait();
    Sent sent = co_await outcome;
    co_return sent;
}

} // namespace zelm::feedback
