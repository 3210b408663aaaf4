/*
 * Keeps pending timers in one map sorted by due time and then id, and each id's due time in a
 * second, so that cancel() can rebuild the sorted map's key. An entry enters and leaves both maps
 * together. Callbacks run on the caller's stack, inside advance() or runNext().
 */
#include "VirtualScheduler.h"

#include "core/Safely.h"

namespace zelm {

namespace {
// Behaves as the real scheduler does: a throwing callback is logged and
// the rest still run.
const Logger logger("VirtualScheduler");
}

VirtualScheduler::VirtualScheduler(WallTime wallStart)
    : m_start(MonotonicTime(std::chrono::hours(1))), m_now(m_start), m_wallStart(wallStart)
{
}

WallTime VirtualScheduler::wallNow() const
{
    // Counts from m_start: after advance(5s) with a shift of -2s, this gives m_wallStart + 3s.
    return m_wallStart + std::chrono::duration_cast<WallTime::duration>(m_now - m_start + m_wallShift);
}

TimerId VirtualScheduler::schedule(Duration delay, std::function<void()> fn)
{
    const TimerId id = m_next++;
    const MonotonicTime due = m_now + (delay < Duration::zero() ? Duration::zero() : delay);
    m_queue.emplace(Key{due, id}, std::move(fn));
    m_due.emplace(id, due);
    return id;
}

void VirtualScheduler::cancel(TimerId id)
{
    auto it = m_due.find(id);
    if (it == m_due.end())
        return;
    m_queue.erase(Key{it->second, id});
    m_due.erase(it);
}

void VirtualScheduler::advance(Duration by)
{
    const MonotonicTime target = m_now + (by < Duration::zero() ? Duration::zero() : by);
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        // Out of both maps before the call, so the callback may schedule or cancel timers, and
        // cancelling its own id does nothing.
        auto node = m_queue.extract(m_queue.begin());
        m_due.erase(node.key().second);
        m_now = node.key().first;
        callSafely(logger, "scheduled callback", node.mapped());
    }
    m_now = target;
}

bool VirtualScheduler::runNext()
{
    if (m_queue.empty())
        return false;
    auto node = m_queue.extract(m_queue.begin());
    m_due.erase(node.key().second);
    m_now = node.key().first;
    callSafely(logger, "scheduled callback", node.mapped());
    return true;
}

} // namespace zelm
