#pragma once

#include "auth/recovery/NetworkPathSource.h"
#include "platform/NetworkReachability.h"

#include <memory>

class QObject;

namespace zelm::auth {

// The network path from the system's reachability. Where the system cannot
// tell (no NetworkManager and no GLib monitor, as in a bare container) it
// delivers nothing, so the network counts as reachable. Main thread.
class SystemNetworkPathSource final : public NetworkPathSource {
public:
    explicit SystemNetworkPathSource(platform::NetworkReachability &reachability = platform::NetworkReachability::shared());
    ~SystemNetworkPathSource() override;

    void start(Handler handler) override;
    void cancel() override;

    // Local-only and disconnected reach no service; unknown is not a
    // reason to stop working.
    static Status statusFor(platform::Reachability reachability);

private:
    platform::NetworkReachability *m_reachability;
    // Receives the backend's signals while started.
    std::unique_ptr<QObject> m_receiver;
    bool m_toldUnknown = false;
};

} // namespace zelm::auth
