/*
 * Translates logind's sleep and shutdown signals into those of SystemPower, and hands out delay
 * locks. A lock is returned while the Inhibit call is still under way: it becomes held when the
 * reply brings a file descriptor, and stays unheld if logind refuses. Releasing it, before or
 * after the reply, lets the system go on.
 */
#include "platform/shell/LogindSystemPower.h"

#include "LogindManagerInterface.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

namespace zelm {

namespace {
const Logger logger("system-power");

// The inhibitor is the file descriptor logind hands out: closing it
// releases the lock.
class LogindDelayLock final : public SleepDelayLock {
public:
    explicit LogindDelayLock(QDBusPendingCall call) : m_watcher(std::make_unique<QDBusPendingCallWatcher>(call))
    {
        // The watcher is also the connection's context, so deleting it ends the connection and the
        // captured `this` is not used after the lock is gone.
        connectGuarded(m_watcher.get(), &QDBusPendingCallWatcher::finished, m_watcher.get(), logger,
                       "LogindDelayLock::granted", [this](QDBusPendingCallWatcher *w) { granted(*w); });
    }

    bool isHeld() const override { return m_fd.isValid(); }

    void release() override
    {
        m_released = true;
        // Drops the pending call along with its reply, which shares the descriptor; the descriptor
        // closes only when its last copy goes.
        m_watcher.reset();
        if (m_fd.isValid())
            logger.info(QStringLiteral("Released the sleep/shutdown delay lock"));
        // Assigning an empty descriptor gives up this object's copy and makes isHeld() false. A
        // second release() finds nothing valid and logs nothing.
        m_fd = QDBusUnixFileDescriptor();
    }

private:
    void granted(QDBusPendingCallWatcher &w)
    {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = w;
        // A grant that arrives after release() is not stored, so the lock cannot become held
        // again.
        if (m_released)
            return;
        if (reply.isError()) {
            logger.warning(QStringLiteral("logind refused a delay lock: %1").arg(reply.error().message()));
            return;
        }
        m_fd = reply.value();
        logger.info(QStringLiteral("Holding a sleep/shutdown delay lock"));
    }

    std::unique_ptr<QDBusPendingCallWatcher> m_watcher;
    QDBusUnixFileDescriptor m_fd;
    bool m_released = false;
};
} // namespace

LogindSystemPower::LogindSystemPower(const QDBusConnection &systemBus, QObject *parent)
    : SystemPower(parent),
      m_manager(std::make_unique<OrgFreedesktopLogin1ManagerInterface>(QString::fromLatin1(service),
                                                                      QString::fromLatin1(path), systemBus))
{
    connectGuarded(m_manager.get(), &OrgFreedesktopLogin1ManagerInterface::PrepareForSleep, this, logger,
                   "LogindSystemPower::PrepareForSleep", [this](bool start) { onPrepareForSleep(start); });
    connectGuarded(m_manager.get(), &OrgFreedesktopLogin1ManagerInterface::PrepareForShutdown, this, logger,
                   "LogindSystemPower::PrepareForShutdown", [this](bool start) { onPrepareForShutdown(start); });
}

LogindSystemPower::~LogindSystemPower() = default;

// logind sends true just before the system sleeps and false once it has woken.
void LogindSystemPower::onPrepareForSleep(bool start)
{
    if (start)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

void LogindSystemPower::onPrepareForShutdown(bool start)
{
    // false means a planned shutdown was cancelled: nothing to undo here.
    if (start) {
        logger.notice(QStringLiteral("System is shutting down: session ending"));
        Q_EMIT sessionEnding();
    }
}

std::unique_ptr<SleepDelayLock> LogindSystemPower::delaySleepAndShutdown(const QString &why)
{
    // One lock covers both sleep and shutdown. In "delay" mode logind waits only up to its own
    // time limit, so work done under the lock has to be short.
    auto call = m_manager->Inhibit(QStringLiteral("sleep:shutdown"), QStringLiteral("Zelm Assistant"), why,
                                   QStringLiteral("delay"));
    // Ownership goes to the caller; destroying the object closes the descriptor just as release()
    // does.
    return std::make_unique<LogindDelayLock>(call);
}

} // namespace zelm

#include "moc_LogindSystemPower.cpp"
