#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "telemetry/FeatureFlagClient.h"
#include "telemetry/gates/FeatureGateClient.h"

#include <QObject>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>

namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

// Our own small feature-flag client: a GET of the configured endpoint with
// the client key as bearer, for the current user, answering
// {"gates": {"name": bool}}. With no endpoint or key every request succeeds
// at once and every gate answers false. Once started it also updates the
// current user's values by itself every minute and tells `onRefresh` (so a
// gate the service changes reaches the app without a new sign-in). Product
// events go to the endpoint's "/events" when configured and are dropped
// otherwise. Main thread.
class FeatureFlagGateClient : public FeatureGateClient, public FeatureFlagClient {
public:
    struct Config {
        QUrl endpoint;
        QString clientKey;
    };

    // The automatic update's interval.
    static constexpr Duration autoUpdateInterval = std::chrono::minutes(1);

    // The automatic updates wait on `scheduler`.
    FeatureFlagGateClient(platform::HttpClient &http, Scheduler &scheduler, Config config);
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
    // A request answers its completion; an automatic update tells
    // `onRefresh` instead, unless the user changed meanwhile.
    enum class Purpose { request, automaticUpdate };
    void fetch(Completion completion);
    QCoro::Task<void> fetchTask(Completion completion, Purpose purpose);
    void finish(const Completion &completion, bool success);
    // The gates of `user`; none when the service gave no answer. Throws
    // Cancelled.
    QCoro::Task<std::optional<QMap<QString, bool>>> fetchGates(std::optional<QString> user, CancellationToken cancel);
    void scheduleAutoUpdate();
    // Tells `onRefresh` on a later turn of the main thread, unless the
    // client is gone by then.
    void notifyRefreshed(bool success);

    platform::HttpClient &m_http;
    Config m_config;
    std::function<void(bool)> m_onRefresh;
    std::optional<QString> m_user;
    // Moves on with every change of user: an automatic update for the user
    // before is dropped.
    std::uint64_t m_userGeneration = 0;
    QMap<QString, bool> m_values;
    bool m_startRequested = false;
    bool m_started = false;
    int m_requestsInFlight = 0;
    ScopedTimer m_autoUpdate;
    // Queued completions are delivered through it and dropped with it.
    std::unique_ptr<QObject> m_context;
    TaskGuard m_guard;
};

} // namespace zelm::telemetry
