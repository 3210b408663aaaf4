#pragma once

#include "core/Clock.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <mutex>
#include <optional>

namespace zelm {
class Scheduler;
class UserDefaults;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::telemetry {

class AnalyticsAxiomForwarder;
class FeatureFlagClient;

// What analytics drives of the account feature gates; implemented where the
// gates live, so this library does not depend on them. Main thread.
class AccountGatesControl {
public:
    virtual ~AccountGatesControl() = default;
    // Whether the feature-flag client key was configured for this build.
    virtual bool hasClientKey() const = 0;
    virtual bool isStarted() const = 0;
    virtual void start() = 0;
    virtual void identify(const QString &accountID) = 0;
    virtual void reset() = 0;
};

// Told who signed in, after the gates (the engagement episode queue). Main
// thread.
class AuthenticatedUserBinding {
public:
    virtual ~AuthenticatedUserBinding() = default;
    virtual void bindAuthenticatedUser(const QString &userId) = 0;
};

// The sink of every "app_log" record and product event: enriched with the
// device and build fields and sent in batches to "/native/analytics".
// Callable from any thread.
class Analytics {
public:
    enum class LogLevel { Debug, Info, Warn, Error };
    using Metadata = QMap<QString, QString>;

    struct Dependencies {
        Scheduler *scheduler = nullptr;
        platform::HttpClient *http = nullptr;
        QUrl analyticsHost;
        UserDefaults *defaults = nullptr;
        FeatureFlagClient *featureFlags = nullptr; // may be null: not started
    };

    explicit Analytics(Dependencies dependencies);
    ~Analytics();

    // Over the system scheduler, the shared HTTP client, the built-in host
    // and the standard defaults.
    static Analytics &shared();

    static QString platform() { return QStringLiteral("macos"); }
    static QString levelText(LogLevel level);

    // Starts the account feature gates; without a client key it prints a
    // notice and starts nothing. Called once at launch, main thread.
    void start();
    void log(const QString &message, LogLevel level, const QString &subsystem, const Metadata &metadata = {});
    void track(const QString &name, const Metadata &metadata = {});
    void identify(const QString &userId);
    void reset();
    // Created once per process: the stored "analytics.device_id", or a new
    // lower-case UUID that is then stored.
    QString deviceId();
    void setFeatureFlagClient(FeatureFlagClient *client);
    // May be null: identify and reset then only change the user id.
    void setAccountGates(AccountGatesControl *gates);
    // May be null; it must outlive its registration.
    void setAuthenticatedUserBinding(AuthenticatedUserBinding *binding);
    // Clears the binding only while it is still `binding`.
    void removeAuthenticatedUserBinding(AuthenticatedUserBinding *binding);

    static constexpr Duration quitFlushLimit = std::chrono::seconds(3);
    // At quit, from the main thread: sends what is queued and waits at most
    // `limit` for the endpoint. True when everything was accepted.
    QCoro::Task<bool> flushForQuit(Duration limit = quitFlushLimit);

    AnalyticsAxiomForwarder &forwarder() { return *m_forwarder; }

private:
    Metadata enrich(const Metadata &metadata);
    AccountGatesControl *accountGates();
    void logToFeatureFlags(const QString &name, const Metadata &enriched);

    Dependencies m_deps;
    std::unique_ptr<AnalyticsAxiomForwarder> m_forwarder;
    std::mutex m_lock; // user id, device id, feature flags, gates
    std::optional<QString> m_currentUserId;
    AccountGatesControl *m_gates = nullptr;
    AuthenticatedUserBinding *m_binding = nullptr;
    std::optional<QString> m_deviceId;
    QString m_osVersion;
    // Lives on the main thread: calls from other threads
    // reach the feature-flag client through it.
    std::unique_ptr<QObject> m_home;
};

} // namespace zelm::telemetry
