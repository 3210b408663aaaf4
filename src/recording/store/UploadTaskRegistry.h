#pragma once

#include "core/Clock.h"
#include "core/Coro.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace zelm::recording {

// The bookkeeping of the running upload attempts: at most one task per
// recording (with its generation and cancellation), when its transfer
// started, whether the object upload is in flight, and the network-outage
// resets per recording.
class UploadTaskRegistry {
public:
    struct Task {
        std::uint64_t generation = 0;
        CancellationToken cancel;
    };

    bool has(const QString &id) const { return m_tasks.count(id) != 0; }
    // Registers a new task for `id` (none may run).
    Task add(const QString &id);
    // Removes the task when it is still the one of `generation`.
    bool finish(const QString &id, std::uint64_t generation);
    // Cancels the task; it stays registered until its body has ended.
    void cancel(const QString &id);
    void cancelAll();
    // Drops everything known about `id`, cancelling its task.
    void forget(const QString &id);

    void markStarted(const QString &id, MonotonicTime at) { m_startedAt[id] = at; }
    std::optional<MonotonicTime> startedAt(const QString &id) const;
    void markObjectUploadStarted(const QString &id, MonotonicTime at);
    bool isObjectUploadInFlight(const QString &id) const { return m_objectUploadInFlight.contains(id); }
    void objectUploadEnded(const QString &id) { m_objectUploadInFlight.remove(id); }
    // The attempt ended: its start time and object upload are forgotten.
    void attemptEnded(const QString &id);

    int outageResetCount(const QString &id) const;
    void setOutageResetCount(const QString &id, int count) { m_outageResetCounts[id] = count; }
    void clearOutageResets(const QString &id) { m_outageResetCounts.erase(id); }
    // A recording reset by an outage restarts once its task has ended.
    void markOutageRecovered(const QString &id) { m_outageRecoveredIds.insert(id); }
    bool takeOutageRecovered(const QString &id) { return m_outageRecoveredIds.remove(id); }

private:
    std::map<QString, Task> m_tasks;
    std::uint64_t m_nextGeneration = 0;
    std::map<QString, MonotonicTime> m_startedAt;
    QSet<QString> m_objectUploadInFlight;
    QSet<QString> m_outageRecoveredIds;
    std::map<QString, int> m_outageResetCounts;
};

} // namespace zelm::recording
