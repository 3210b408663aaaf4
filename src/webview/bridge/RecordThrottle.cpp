/*
 * Limits how often records of one kind are written, using the last write time, a count and a timer
 * kept for each kind. A call to record either writes at once or adds to the count, which flush
 * later writes and clears.
 */
#include "webview/bridge/RecordThrottle.h"

#include "core/Logger.h"
#include "core/Safely.h"

#include <algorithm>

namespace zelm::webview {
namespace {

const Logger logger("webview-tab");

} // namespace

RecordThrottle::RecordThrottle(Scheduler &scheduler, Duration interval, Write write)
    : m_scheduler(scheduler), m_interval(interval), m_write(std::move(write))
{
}

RecordThrottle::~RecordThrottle() = default;

void RecordThrottle::record(const QString &kind)
{
    const MonotonicTime now = m_scheduler.now();
    auto found = m_kinds.find(kind);
    if (found == m_kinds.end()) {
        Kind fresh;
        fresh.lastWritten = now;
        fresh.flush = std::make_unique<ScopedTimer>(m_scheduler);
        m_kinds.emplace(kind, std::move(fresh));
        m_write(kind, 0);
        return;
    }
    Kind &state = found->second;
    // A count still waiting for its timer goes out first, so a new record joins it even when the
    // interval is over.
    if (state.suppressed == 0 && now - state.lastWritten >= m_interval) {
        state.lastWritten = now;
        m_write(kind, 0);
        return;
    }
    ++state.suppressed;
    if (!state.flush->isActive()) {
        // With a 10 s interval and a write at 0 s, a record at 3 s starts a 7 s timer; later ones
        // only raise the count.
        const Duration left = std::max(Duration::zero(), state.lastWritten + m_interval - now);
        state.flush->start(left, [this, kind] { callSafely(logger, "RecordThrottle::flush", [&] { flush(kind); }); });
    }
}

void RecordThrottle::flush(const QString &kind)
{
    const auto found = m_kinds.find(kind);
    if (found == m_kinds.end() || found->second.suppressed == 0)
        return;
    Kind &state = found->second;
    const qint64 count = state.suppressed;
    state.suppressed = 0;
    state.lastWritten = m_scheduler.now();
    m_write(kind, count);
}

} // namespace zelm::webview
