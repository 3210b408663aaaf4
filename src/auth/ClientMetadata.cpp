/*
 * Fills a plain struct with the app's version, build, device id and platform, and derives the user
 * agent from the first two.
 */
#include "auth/ClientMetadata.h"

#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"

namespace zelm::auth {

ClientMetadata ClientMetadata::current()
{
    ClientMetadata m;
    m.appVersion = telemetry::AppVersion::current();
    m.buildNumber = telemetry::AppVersion::buildNumber();
    m.deviceId = telemetry::Analytics::shared().deviceId();
    m.analyticsPlatform = telemetry::Analytics::platform();
    m.userAgent = userAgentFor(m.appVersion, m.buildNumber);
    return m;
}

QString ClientMetadata::userAgentFor(const QString &appVersion, const QString &buildNumber)
{
    // Passing both values in one arg call keeps a "%2" inside the version from being replaced.
    return QStringLiteral("ZelmAssistant-macOS/%1 (build %2)").arg(appVersion, buildNumber);
}

} // namespace zelm::auth
