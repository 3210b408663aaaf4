#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace zelm {
class Scheduler;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::auth {

// Named authentication events, batched (ten, or 5 s after the first) and
// posted to "/ios/telemetry" on the analytics host. Best effort: nothing is
// kept or retried. Main thread.
class AuthTelemetry {
public:
    AuthTelemetry(Scheduler &scheduler, platform::HttpClient &http, QUrl analyticsHost);
    ~AuthTelemetry();

    static AuthTelemetry &shared();

    // `properties` holds strings, integers and doubles; without them the
    // event has no "properties" key.
    void log(const QString &eventName, const QString &authMethod,
             const std::optional<QJsonObject> &properties = std::nullopt);
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zelm::auth
