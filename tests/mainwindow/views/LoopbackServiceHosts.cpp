// Test builds only: the service's hosts taken from the environment, so the
// application variant the end-to-end test starts talks to the stand-in
// service. Every host is the one loopback origin; any other address stops
// the process before anything is sent.
#include "core/ServiceHosts.h"

#include <QHostAddress>

#include <cstdio>
#include <cstdlib>

namespace zelm {

const ServiceHosts &ServiceHosts::build()
{
    static const ServiceHosts hosts = [] {
        const QUrl origin(qEnvironmentVariable("ZELM_TEST_SERVICE_ORIGIN"));
        const QHostAddress address(origin.host());
        if (!origin.isValid() || origin.scheme() != QLatin1String("http") || !address.isLoopback()) {
            std::fprintf(stderr, "zelm: ZELM_TEST_SERVICE_ORIGIN must be an http loopback origin\n");
            std::abort();
        }
        return ServiceHosts{origin, origin, origin, origin};
    }();
    return hosts;
}

} // namespace zelm
