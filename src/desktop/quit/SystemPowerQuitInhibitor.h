#pragma once

#include "desktop/quit/QuitInhibitor.h"

namespace zelm {
class SystemPower;
}

namespace zelm::desktop {

// The drain's inhibitor as a delay lock of the system's power service
// (logind's "sleep:shutdown" delay), which must outlive this object.
class SystemPowerQuitInhibitor final : public QuitInhibitor {
public:
    explicit SystemPowerQuitInhibitor(SystemPower &power) : m_power(power) {}
    std::unique_ptr<Lock> take(const QString &why) override;

private:
    SystemPower &m_power;
};

} // namespace zelm::desktop
