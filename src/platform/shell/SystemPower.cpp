/*
 * Chooses where sleep, wake and session-end notices come from. create() asks the system bus once
 * whether logind is registered and builds the matching backend, then ties the session manager's
 * save request to sessionEnding() on either one. The choice stands for the object's life. The
 * application object must exist before create() is called, or that tie is skipped.
 */
#include "platform/shell/SystemPower.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "platform/shell/LogindSystemPower.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>

namespace zelm {

namespace {
const Logger logger("system-power");

class NeverHeldLock final : public SleepDelayLock {
public:
    bool isHeld() const override { return false; }
    void release() override {}
};
} // namespace

void SystemPower::watchSessionManager()
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Without a session manager this never fires.
        connectGuarded(app, &QGuiApplication::commitDataRequest, this, logger, "SystemPower::commitDataRequest", [this] {
            logger.notice(QStringLiteral("Session manager asks to save: session ending"));
            Q_EMIT sessionEnding();
        });
    }
}

std::unique_ptr<SystemPower> SystemPower::create(const QDBusConnection &systemBus)
{
    std::unique_ptr<SystemPower> power;
    const auto *bus = systemBus.isConnected() ? systemBus.interface() : nullptr;
    if (bus && bus->isServiceRegistered(QString::fromLatin1(LogindSystemPower::service)).value()) {
        power = std::make_unique<LogindSystemPower>(systemBus);
    } else {
        logger.notice(QStringLiteral("logind is not available on the system bus: no sleep/wake notices, "
                                     "sleep and shutdown are not held off while uploads drain"));
        power = std::make_unique<NoSystemPower>();
    }
    power->watchSessionManager();
    return power;
}

NoSystemPower::NoSystemPower(QObject *parent) : SystemPower(parent) {}

std::unique_ptr<SleepDelayLock> NoSystemPower::delaySleepAndShutdown(const QString &)
{
    return std::make_unique<NeverHeldLock>();
}

} // namespace zelm

#include "moc_SystemPower.cpp"
