// Test builds only: the update host is the stand-in service's origin and
// the signing key the one the test's stand-in signs with, so the app
// variant the end-to-end test starts checks for updates against it.
#include "updates/UpdateFeed.h"
#include "updates/UpdateSignature.h"

#include <QHostAddress>

#include <cstdio>
#include <cstdlib>

namespace zelm::updates {

const UpdateFeed &UpdateFeed::build()
{
    static const UpdateFeed feed = [] {
        const QUrl origin(qEnvironmentVariable("ZELM_TEST_SERVICE_ORIGIN"));
        if (!origin.isValid() || origin.scheme() != QLatin1String("http") || !QHostAddress(origin.host()).isLoopback()) {
            std::fprintf(stderr, "zelm: ZELM_TEST_SERVICE_ORIGIN must be an http loopback origin\n");
            std::abort();
        }
        UpdateFeed loopback;
        loopback.updateHost = origin;
        loopback.publicKey = UpdateSignature::decodePublicKey(qEnvironmentVariable("ZELM_TEST_UPDATE_PUBLIC_KEY"));
        loopback.productSite = origin;
        return loopback;
    }();
    return feed;
}

} // namespace zelm::updates
