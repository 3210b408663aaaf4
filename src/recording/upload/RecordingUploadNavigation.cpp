/*
 * Turns an upload confirmation into a channel notification, as long as nothing newer has happened
 * in between. begin() stamps the stopped recording with a fresh generation, and uploaded()
 * consumes that entry and starts poll() if the stamp is still current. poll() carries the same
 * number, so a later begin() or didNavigate() ends it simply by raising the counter.
 */
#include "recording/upload/RecordingUploadNavigation.h"

#include "core/Coro.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "recording/upload/RecordingUploadClient.h"

namespace zelm::recording {

namespace {
const Logger logger("recording.navigation");
}

RecordingUploadNavigation::RecordingUploadNavigation(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

RecordingUploadNavigation &RecordingUploadNavigation::shared()
{
    return ServiceRoot::current().instance<RecordingUploadNavigation>([] {
        Dependencies deps;
        deps.upload = &RecordingUploadClient::shared();
        deps.scheduler = &Scheduler::system();
        deps.notifications = &NotificationCenter::defaultCenter();
        return std::make_unique<RecordingUploadNavigation>(deps);
    });
}

void RecordingUploadNavigation::begin(const QString &localRecordingId)
{
    // Raising the counter also stops a poll still running for an earlier recording at its next
    // comparison.
    ++m_generation;
    m_pending.clear();
    m_pending.emplace(localRecordingId, m_generation);
}

void RecordingUploadNavigation::didNavigate()
{
    ++m_generation;
    m_pending.clear();
}

void RecordingUploadNavigation::uploaded(const QString &localRecordingId, const QString &recordingId)
{
    const auto entry = m_pending.find(localRecordingId);
    if (entry == m_pending.end())
        return;
    const std::uint64_t stoppedAt = entry->second;
    // Erased before the comparison, so a repeated confirmation for the same id finds no entry and
    // starts no second poll.
    m_pending.erase(entry);
    if (stoppedAt != m_generation)
        return;
    detach(poll(m_generation, recordingId), logger, "recording channel polling");
}

QCoro::Task<void> RecordingUploadNavigation::poll(std::uint64_t generation, QString recordingId)
{
    const TaskLife life = m_guard.life();
    Scheduler &scheduler = *m_deps.scheduler;
    // With 500 ms pauses in a 30 s limit there are at most about 60 look-ups, fewer when the
    // answers are slow.
    const WallTime deadline = scheduler.wallNow() + pollLimit;
    while (m_generation == generation && scheduler.wallNow() < deadline && life.alive()) {
        std::optional<QString> channel;
        try {
            auto lookup = m_deps.upload->channelDestination(recordingId, life.token());
            channel = co_await lookup;
        } catch (...) {
            // A failed look-up ends the polling quietly; the upload stands.
            co_return;
        }
        if (!life.alive())
            co_return;
        if (channel) {
            // The user may have navigated during the look-up; the channel is then dropped without
            // a notification.
            if (m_generation == generation)
                m_deps.notifications->post(QStringLiteral("recordingChannelReady"),
                                           {{QStringLiteral("channelId"), *channel}});
            co_return;
        }
        auto pause = sleep(scheduler, pollInterval, life.token());
        co_await pause;
    }
}

} // namespace zelm::recording
