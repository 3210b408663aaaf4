/*
 * Wraps the power service's delay lock as a quit inhibitor lock, so that destroying the returned
 * object releases the delay.
 */
#include "desktop/quit/SystemPowerQuitInhibitor.h"

#include "platform/shell/SystemPower.h"

namespace zelm::desktop {

namespace {

class DelayLock final : public QuitInhibitor::Lock {
public:
    explicit DelayLock(std::unique_ptr<SleepDelayLock> lock) : m_lock(std::move(lock)) {}
    ~DelayLock() override
    {
        if (m_lock)
            m_lock->release();
    }

private:
    std::unique_ptr<SleepDelayLock> m_lock;
};

} // namespace

std::unique_ptr<QuitInhibitor::Lock> SystemPowerQuitInhibitor::take(const QString &why)
{
    std::unique_ptr<SleepDelayLock> lock = m_power.delaySleepAndShutdown(why);
    // A wrapper around null would make holdsInhibitor() report a delay that was not obtained.
    if (!lock)
        return nullptr;
    return std::make_unique<DelayLock>(std::move(lock));
}

} // namespace zelm::desktop
