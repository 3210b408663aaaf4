#pragma once

#include <QUrl>

namespace zelm {

// The service's origins. Build settings in the application (see the CMake
// cache variables ZELM_*_ORIGIN); constructor arguments in tests.
struct ServiceHosts {
    QUrl webOrigin;          // sign-in pages, token exchange, revocation, hand-over
    QUrl deploymentUrl;      // the realtime backend deployment
    QUrl analyticsHost;      // batched analytics and auth telemetry
    QUrl devicePresenceHost; // device heartbeat and deregistration

    static const ServiceHosts &build();
};

} // namespace zelm
