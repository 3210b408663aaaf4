/*
 * Keeps one handler and the latest status under a mutex, and runs callbacks only after releasing
 * it, so a callback can call back into this object without deadlock.
 */
#include "FakeNetworkPath.h"

namespace zelm::test {

void FakeNetworkPath::start(Handler handler)
{
    std::optional<Status> present;
    {
        std::lock_guard lock(m_mutex);
        m_handler = handler;
        ++m_starts;
        present = m_present;
    }
    if (present && handler)
        handler(*present);
}

void FakeNetworkPath::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
        ++m_cancels;
    }
    if (onCancel)
        onCancel();
}

void FakeNetworkPath::deliver(Status status)
{
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Stored even when no handler is set, so a later start() reports it at once.
        m_present = status;
        handler = m_handler;
    }
    if (handler)
        handler(status);
}

int FakeNetworkPath::starts() const
{
    std::lock_guard lock(m_mutex);
    return m_starts;
}

int FakeNetworkPath::cancels() const
{
    std::lock_guard lock(m_mutex);
    return m_cancels;
}

} // namespace zelm::test
