/*
 * Connects SystemPower to logind over the system bus, through a generated D-Bus proxy that this
 * object owns and whose signals it passes on.
 */
#pragma once

#include "platform/shell/SystemPower.h"

#include <QDBusConnection>

#include <memory>

class OrgFreedesktopLogin1ManagerInterface;

namespace zelm {

// systemd-logind: PrepareForSleep / PrepareForShutdown and delay inhibitors.
class LogindSystemPower final : public SystemPower {
    Q_OBJECT
public:
    static constexpr const char *service = "org.freedesktop.login1";
    static constexpr const char *path = "/org/freedesktop/login1";

    explicit LogindSystemPower(const QDBusConnection &systemBus, QObject *parent = nullptr);
    // Defined in the .cpp, where the proxy's type is complete, as the unique_ptr needs to delete
    // it.
    ~LogindSystemPower() override;

    bool isAvailable() const override { return true; }
    // The lock may not be held yet on return; isHeld() tells.
    std::unique_ptr<SleepDelayLock> delaySleepAndShutdown(const QString &why) override;

private:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

    std::unique_ptr<OrgFreedesktopLogin1ManagerInterface> m_manager;
};

} // namespace zelm
