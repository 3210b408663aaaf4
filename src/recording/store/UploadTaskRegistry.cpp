/*
 * Keeps upload state in separate containers keyed by recording id, so that each part can end at
 * its own time. The generation from add() comes back through finish(), while attemptEnded() clears
 * the transfer state but leaves the task and the outage reset count.
 */
#include "recording/store/UploadTaskRegistry.h"

namespace zelm::recording {

UploadTaskRegistry::Task UploadTaskRegistry::add(const QString &id)
{
    Task task{m_nextGeneration++, CancellationToken::create()};
    m_tasks[id] = task;
    return task;
}

bool UploadTaskRegistry::finish(const QString &id, std::uint64_t generation)
{
    auto it = m_tasks.find(id);
    // A late finish must not remove a successor: if generation 4 was forgotten and 5 added for the
    // same id, finishing 4 returns false and leaves 5 registered.
    if (it == m_tasks.end() || it->second.generation != generation)
        return false;
    m_tasks.erase(it);
    return true;
}

void UploadTaskRegistry::cancel(const QString &id)
{
    if (auto it = m_tasks.find(id); it != m_tasks.end())
        it->second.cancel.cancel();
}

void UploadTaskRegistry::cancelAll()
{
    for (auto &[id, task] : m_tasks)
        task.cancel.cancel();
}

void UploadTaskRegistry::forget(const QString &id)
{
    if (auto it = m_tasks.find(id); it != m_tasks.end()) {
        // The token is copied because erasing destroys the entry; cancelling last means that
        // whatever it sets off already finds the task gone.
        const CancellationToken cancel = it->second.cancel;
        m_tasks.erase(it);
        cancel.cancel();
    }
    m_startedAt.erase(id);
    m_objectUploadInFlight.remove(id);
    m_outageRecoveredIds.remove(id);
    m_outageResetCounts.erase(id);
}

std::optional<MonotonicTime> UploadTaskRegistry::startedAt(const QString &id) const
{
    if (auto it = m_startedAt.find(id); it != m_startedAt.end())
        return it->second;
    return std::nullopt;
}

void UploadTaskRegistry::markObjectUploadStarted(const QString &id, MonotonicTime at)
{
    m_startedAt[id] = at;
    m_objectUploadInFlight.insert(id);
}

void UploadTaskRegistry::attemptEnded(const QString &id)
{
    m_startedAt.erase(id);
    m_objectUploadInFlight.remove(id);
}

int UploadTaskRegistry::outageResetCount(const QString &id) const
{
    auto it = m_outageResetCounts.find(id);
    return it == m_outageResetCounts.end() ? 0 : it->second;
}

} // namespace zelm::recording
