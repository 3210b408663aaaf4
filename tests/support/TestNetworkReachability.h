#pragma once

#include "platform/NetworkReachability.h"

namespace zelm::test {

// Reachability a test sets: a real implementation of the interface, with
// the system's part played by `set`.
class TestNetworkReachability final : public platform::NetworkReachability {
public:
    explicit TestNetworkReachability(bool known = true) : m_known(known) {}

    bool isKnown() const override { return m_known; }
    platform::Reachability reachability() const override { return m_reachability; }

    // Reports a change, as the system does, when it is one.
    void set(platform::Reachability reachability)
    {
        if (!m_known || reachability == m_reachability)
            return;
        m_reachability = reachability;
        Q_EMIT changed(reachability);
    }

private:
    bool m_known;
    platform::Reachability m_reachability = platform::Reachability::unknown;
};

} // namespace zelm::test
