#pragma once

#include "core/TaskGuard.h"
#include "telemetry/FeatureFlagClient.h"
#include "telemetry/gates/FeatureGateClient.h"

#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

// Our own small feature-flag client: a GET of the configured endpoint with
// the client key as bearer, for the current user, answering
// {"gates": {"name": bool}}. With no endpoint or key every request succeeds
// at once and every gate answers false. Product events go to the endpoint's
// "/events" when configured and are dropped otherwise. Main thread.
class FeatureFlagGateClient : public FeatureGateClient, public FeatureFlagClient {
public:
    struct Config {
        QUrl endpoint;
        QString clientKey;
    };

    FeatureFlagGateClient(platform::HttpClient &http, Config config);
    ~FeatureFlagGateClient() override;

    // Over the shared HTTP client and the build's endpoint and key.
    static Config buildConfig();
    bool isConfigured() const;
    bool hasClientKey() const { return !m_config.clientKey.isEmpty(); }

    std::function<void(bool)> onRefresh() const override { return m_onRefresh; }
    void setOnRefresh(std::function<void(bool)> handler) override { m_onRefresh = std::move(handler); }
    void start(const std::optional<QString> &accountID, Completion completion) override;
    void identify(const std::optional<QString> &accountID, Completion completion) override;
    void refresh(Completion completion) override;
    // Exactly the two gates the app knows, whatever the service defines.
    QMap<QString, bool> values() override;

    // Whether the first start request has completed.
    bool isStarted() const override { return m_started; }
    void logEvent(const QString &name, const QMap<QString, QString> &metadata) override;

private:
    void fetch(Completion completion);
    QCoro::Task<void> fetchTask(Completion completion);
    void finish(const Completion &completion, bool success);

    platform::HttpClient &m_http;
    Config m_config;
    std::function<void(bool)> m_onRefresh;
    std::optional<QString> m_user;
    QMap<QString, bool> m_values;
    bool m_startRequested = false;
    bool m_started = false;
    // Queued completions are delivered through it and dropped with it.
    std::unique_ptr<QObject> m_context;
    TaskGuard m_guard;
};

} // namespace zelm::telemetry
