#pragma once

#include "auth/ZelmAuthMethod.h"
#include "auth/ZelmAuthProviderGeneration.h"
#include "auth/ZelmCredentials.h"
#include "auth/recovery/ConnectionInput.h"
#include "auth/recovery/SessionPhase.h"
#include "backend/realtime/Result.h"
#include "core/Coro.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>

#include <cstdint>
#include <optional>

namespace zelm {
class Scheduler;
class UserDefaults;
}
namespace zelm::realtime {
class ConvexClient;
}
namespace zelm::telemetry {
class CrashReporter;
}

namespace zelm::mainwindow {

// Everything the main window's root view reaches outside itself: the
// authentication provider and operations of the main backend client, the
// session flags, telemetry, and the services started for a signed-in
// session. LiveRootServices binds them to the app's shared objects;
// tests substitute fakes. Main thread.
class RootServices {
public:
    using LoginResult = realtime::Result<auth::ZelmCredentials>;
    enum class LogLevel { Debug, Info, Warn, Error };
    using Metadata = QMap<QString, QString>;

    virtual ~RootServices() = default;

    virtual Scheduler &scheduler() = 0;
    virtual UserDefaults &defaults() = 0;
    virtual telemetry::CrashReporter &crashReporter() = 0;

    // Serialized logins and logouts of the main backend client.
    virtual QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel) = 0;
    virtual QCoro::Task<LoginResult> login(bool clearSDKBridgeOnFailure) = 0;
    virtual QCoro::Task<void> logout() = 0;
    // The next browser login opens this method's page.
    virtual void setPreferredAuthMethodOnce(auth::ZelmAuthMethod method) = 0;
    // Told when a browser login's page did not open in a browser; the login
    // then keeps waiting for its callback. An empty function stops it.
    virtual void setBrowserFailureListener(std::function<void(const QUrl &page)> listener) = 0;

    // The app-wide authentication provider.
    virtual std::uint64_t authGeneration() = 0;
    virtual QCoro::Task<void> retryPendingServerRevocations(CancellationToken cancel) = 0;
    virtual QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForLogout() = 0;
    virtual QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expectedGeneration) = 0;
    virtual bool isCurrentLogout(const auth::ZelmLogoutTicket &ticket) = 0;
    virtual QCoro::Task<void> revokeServerSession(auth::ZelmLogoutTicket ticket, CancellationToken cancel) = 0;

    virtual void saveCachedAuthInfo(const QString &email, const QString &name) = 0;
    virtual void clearCachedAuthInfo() = 0;

    // The client every backend call goes through, and pointing it at the
    // main authenticated client after a sign-in or restore.
    virtual realtime::ConvexClient &convexClient() = 0;
    virtual void pointConvexClientAtMainClient() = 0;

    // Backend session flags and the session model.
    virtual bool isSynced() = 0;
    virtual void setIsSynced(bool synced) = 0;
    virtual bool sessionExpired() = 0;
    virtual void consumeSessionExpired() = 0; // generation to none, flag to false
    virtual void applySession(auth::SessionPhase phase, const QString &reason) = 0;
    virtual void handleConnectionInput(const auth::ConnectionInput &input) = 0;
    virtual bool isNetworkConnected() = 0;

    // Telemetry.
    virtual void log(const QString &message, LogLevel level, const QString &subsystem, const Metadata &metadata) = 0;
    virtual void track(const QString &name, const Metadata &metadata) = 0;
    virtual void identify(const QString &userId) = 0;
    // The signed-in account whose website data the web views keep.
    virtual void useWebsiteDataOf(const QString &accountId) = 0;
    virtual void resetAnalytics() = 0;
    virtual bool isApplicationActive() = 0;
    virtual void beginColdForeground() = 0;
    virtual QCoro::Task<void> persistPendingForegrounds() = 0;
    virtual void resetEngagementForAuthenticationBoundary() = 0;
    virtual void refreshWebViewForegroundSession() = 0;
    virtual void setAttributionSupported(bool supported) = 0;
    virtual QString appVersion() = 0;  // the short version, "0.0" when absent
    virtual QString buildNumber() = 0; // "0" when absent

    // Services of a signed-in session, in the order they are started.
    virtual void startDesktopUI() = 0;
    virtual void startBadgeSubscription() = 0;
    virtual void stopBadgeSubscription() = 0;
    virtual QCoro::Task<void> registerForRemoteNotificationsIfAuthorized() = 0;
    virtual void promptForPermissionsOnboardingIfNeeded() = 0;
    virtual void startDeviceTools() = 0;
    virtual void stopDeviceTools() = 0;
    virtual void startConnectionWatchdog() = 0;
    virtual void stopConnectionWatchdog() = 0;
    virtual void startAdminState() = 0;
    virtual void stopAdminState() = 0;
    // The push token stored when it arrived; none where there is no push
    // service (Linux).
    virtual std::optional<QString> deviceToken() = 0;

    // Account-scoped interface.
    virtual void clearLaunchAvatar() = 0;
    virtual void resetPanelsForAuthenticationBoundary() = 0;
    // A modal warning alert.
    virtual void showWarningAlert(const QString &message, const QString &informativeText) = 0;
};

} // namespace zelm::mainwindow
