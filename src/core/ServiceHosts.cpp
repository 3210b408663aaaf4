/*
 * Builds the origins from compile-time string macros on the first call and returns that same
 * object afterwards.
 */
#include "core/ServiceHosts.h"

namespace zelm {

const ServiceHosts &ServiceHosts::build()
{
    static const ServiceHosts hosts{
        QUrl(QStringLiteral(ZELM_WEB_ORIGIN)),
        QUrl(QStringLiteral(ZELM_DEPLOYMENT_URL)),
        QUrl(QStringLiteral(ZELM_ANALYTICS_HOST)),
        QUrl(QStringLiteral(ZELM_DEVICE_PRESENCE_HOST)),
    };
    return hosts;
}

} // namespace zelm
