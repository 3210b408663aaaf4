#pragma once

#include <QString>

namespace zelm::auth {

// The app's identity sent with authentication requests.
struct ClientMetadata {
    QString appVersion;
    QString buildNumber;
    QString deviceId;
    QString analyticsPlatform;
    QString userAgent;

    // From AppVersion and the shared Analytics. Main thread.
    static ClientMetadata current();
    // "ZelmAssistant-macOS/1.4.0 (build 212)"
    static QString userAgentFor(const QString &appVersion, const QString &buildNumber);
};

} // namespace zelm::auth
