#pragma once

// The root view's services for widget tests: logins that the test settles,
// everything else recorded or inert, and a backend client whose version
// check the test answers (every other query stays silent).

#include "FakeRealtimeClient.h"
#include "RecordingCrashReporter.h"

#include "backend/realtime/ConvexClient.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "mainwindow/session/RootServices.h"

#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace zelm::mainwindow::test {

// Opened by the test; awaited by a fake login.
class Gate : public QObject {
    Q_OBJECT
public:
    void open(RootServices::LoginResult result)
    {
        m_result = std::make_shared<RootServices::LoginResult>(std::move(result));
        Q_EMIT opened();
    }
    std::shared_ptr<RootServices::LoginResult> result() const { return m_result; }

Q_SIGNALS:
    void opened();

private:
    std::shared_ptr<RootServices::LoginResult> m_result;
};

// Delivers {"supported": supported, ...} to the live version-check
// subscriber of `client`; false when there is none.
bool answerVersionCheck(zelm::test::FakeRealtimeClient &client, bool supported);

class FakeRootServices final : public RootServices {
public:
    FakeRootServices();
    ~FakeRootServices() override;

    VirtualScheduler clock;
    zelm::test::FakeRealtimeClient client;
    zelm::test::RecordingCrashReporter crashes;
    // What the next restores find: none means "no stored session".
    std::optional<auth::ZelmCredentials> storedSession;
    // When set, every restore attempt fails with it (before storedSession).
    std::exception_ptr restoreError;
    // When set, restores wait for restoreGate.
    bool holdRestores = false;
    Gate restoreGate;
    // Interactive logins wait for this gate.
    Gate loginGate;
    bool networkConnected = true;
    QStringList events;
    QStringList calls;

    Scheduler &scheduler() override { return clock; }
    UserDefaults &defaults() override { return *m_defaults; }
    telemetry::CrashReporter &crashReporter() override { return crashes; }

    QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel) override;
    QCoro::Task<LoginResult> login(bool clearSDKBridgeOnFailure) override;
    QCoro::Task<void> logout() override;
    void setPreferredAuthMethodOnce(auth::ZelmAuthMethod method) override;
    void setBrowserFailureListener(std::function<void(const QUrl &page)> listener) override
    {
        browserFailureListener = std::move(listener);
    }
    std::function<void(const QUrl &page)> browserFailureListener;

    std::uint64_t authGeneration() override { return m_authGeneration; }
    QCoro::Task<void> retryPendingServerRevocations(CancellationToken) override;
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForLogout() override;
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expected) override;
    bool isCurrentLogout(const auth::ZelmLogoutTicket &ticket) override
    {
        return ticket.generation == m_authGeneration;
    }
    QCoro::Task<void> revokeServerSession(auth::ZelmLogoutTicket, CancellationToken) override;

    void saveCachedAuthInfo(const QString &, const QString &) override { calls << QStringLiteral("saveCachedAuthInfo"); }
    void clearCachedAuthInfo() override { calls << QStringLiteral("clearCachedAuthInfo"); }

    realtime::ConvexClient &convexClient() override { return client; }
    void pointConvexClientAtMainClient() override {}

    bool isSynced() override { return m_synced; }
    void setIsSynced(bool synced) override { m_synced = synced; }
    bool sessionExpired() override { return false; }
    void consumeSessionExpired() override {}
    void applySession(auth::SessionPhase phase, const QString &reason) override;
    void handleConnectionInput(const auth::ConnectionInput &) override {}
    bool isNetworkConnected() override { return networkConnected; }

    void log(const QString &, LogLevel, const QString &, const Metadata &) override {}
    void track(const QString &name, const Metadata &) override { events << name; }
    void identify(const QString &) override {}
    void useWebsiteDataOf(const QString &) override {}
    void resetAnalytics() override {}
    bool isApplicationActive() override { return true; }
    void beginColdForeground() override {}
    QCoro::Task<void> persistPendingForegrounds() override;
    void resetEngagementForAuthenticationBoundary() override {}
    void refreshWebViewForegroundSession() override {}
    void setAttributionSupported(bool) override {}
    QString appVersion() override { return QStringLiteral("1.2.3"); }
    QString buildNumber() override { return QStringLiteral("45"); }

    void startDesktopUI() override {}
    void startBadgeSubscription() override {}
    void stopBadgeSubscription() override {}
    QCoro::Task<void> registerForRemoteNotificationsIfAuthorized() override;
    void promptForPermissionsOnboardingIfNeeded() override {}
    void startDeviceTools() override {}
    void stopDeviceTools() override {}
    void startConnectionWatchdog() override {}
    void stopConnectionWatchdog() override {}
    void startAdminState() override {}
    void stopAdminState() override {}
    std::optional<QString> deviceToken() override { return std::nullopt; }

    void clearLaunchAvatar() override {}
    void resetPanelsForAuthenticationBoundary() override {}
    void showWarningAlert(const QString &, const QString &) override {}

    int loginCalls() const { return m_loginCalls; }
    int restoreCalls() const { return m_restoreCalls; }
    std::optional<auth::ZelmAuthMethod> preferredMethod() const { return m_preferred; }

    // Ends every login still waiting (as cancelled), for the teardown.
    void releaseAll();
    // Runs due timers and posted events until nothing is left to do now.
    void settle();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::uint64_t m_authGeneration = 1;
    bool m_synced = false;
    int m_loginCalls = 0;
    int m_restoreCalls = 0;
    std::optional<auth::ZelmAuthMethod> m_preferred;
};

// A credentials value for a signed-in user.
auth::ZelmCredentials testCredentials();

} // namespace zelm::mainwindow::test
