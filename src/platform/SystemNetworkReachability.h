#pragma once

#include "platform/NetworkReachability.h"

#include <QNetworkInformation>

namespace zelm::platform {

// Reachability from QNetworkInformation (NetworkManager or the GLib monitor);
// without a backend it tells nothing.
class SystemNetworkReachability final : public NetworkReachability {
    Q_OBJECT
public:
    explicit SystemNetworkReachability(QObject *parent = nullptr);

    bool isKnown() const override;
    Reachability reachability() const override;

    static Reachability fromQt(QNetworkInformation::Reachability reachability);

private:
    QNetworkInformation *m_info = nullptr;
};

} // namespace zelm::platform
