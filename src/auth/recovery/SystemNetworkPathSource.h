#pragma once

#include "auth/recovery/NetworkPathSource.h"

#include <QNetworkInformation>

#include <memory>

class QObject;

namespace zelm::auth {

// The network path from QNetworkInformation. Where no backend loads (no
// NetworkManager and no GLib monitor, as in a bare container) it delivers
// nothing, so the network counts as reachable. Main thread.
class SystemNetworkPathSource final : public NetworkPathSource {
public:
    SystemNetworkPathSource();
    ~SystemNetworkPathSource() override;

    void start(Handler handler) override;
    void cancel() override;

    // Local-only and disconnected reach no service; unknown is not a
    // reason to stop working.
    static Status statusFor(QNetworkInformation::Reachability reachability);

private:
    // Receives the backend's signals while started.
    std::unique_ptr<QObject> m_receiver;
};

} // namespace zelm::auth
