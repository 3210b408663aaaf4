#pragma once

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/ServiceHosts.h"
#include "platform/HttpClient.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace zelm::auth {

class BearerTokenSource;

// The device's heartbeat and deregistration on the device-presence host,
// authenticated with a backend token of the given source. Answers only
// whether the call succeeded; the caller logs and retries. Main thread.
class DevicePresenceClient {
public:
    struct Retirement {
        int beatSequence = 0;
        QString platform;
        bool signedOut = false;
    };

    static constexpr const char *heartbeatPath = "/client/native-devices/heartbeat";
    static constexpr const char *deregisterPath = "/client/native-devices/deregister";
    // What a built request asks for; sending caps it at the transport's limit.
    static constexpr Duration requestTimeout = std::chrono::seconds(60);
    static constexpr Duration transportTimeout = std::chrono::seconds(15);

    // On the built-in device-presence host with the shared HTTP client.
    static QCoro::Task<bool> sendHeartbeat(BearerTokenSource &tokens, QString deviceId, QString devicePlatform,
                                           std::optional<QString> appVersion, QStringList capabilities,
                                           int beatSequence, CancellationToken cancel = {});
    static QCoro::Task<bool> sendDeregister(BearerTokenSource &tokens, QString deviceId, Retirement retirement,
                                            CancellationToken cancel = {});

    // On the given host and client (tests, other deployments). `tokens` and
    // `http` must outlive the call.
    static QCoro::Task<bool> sendHeartbeat(BearerTokenSource &tokens, QUrl baseURL, platform::HttpClient &http,
                                           QString deviceId, QString devicePlatform, std::optional<QString> appVersion,
                                           QStringList capabilities, int beatSequence, CancellationToken cancel = {});
    static QCoro::Task<bool> sendDeregister(BearerTokenSource &tokens, QUrl baseURL, platform::HttpClient &http,
                                            QString deviceId, Retirement retirement, CancellationToken cancel = {});

    // No request when the base address is empty or unusable, or when it
    // would carry the token anywhere but https (or http to this machine).
    static std::optional<platform::HttpRequest> heartbeatRequest(const QString &baseURL, const QString &token,
                                                                 const QString &deviceId, const QString &devicePlatform,
                                                                 const std::optional<QString> &appVersion,
                                                                 const QStringList &capabilities, int beatSequence);
    static std::optional<platform::HttpRequest> deregisterRequest(const QString &baseURL, const QString &token,
                                                                  const QString &deviceId, const Retirement &retirement);
};

} // namespace zelm::auth
