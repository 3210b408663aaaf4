#pragma once

#include "mainwindow/session/RootServices.h"

#include <QStringList>

#include <functional>

namespace zelm::mainwindow {

// The root view's services over the app's shared objects. Services that
// live outside the libraries this one links (the administrator flag, the
// alert) come in as hooks; the running app fills every one (missing()
// names those left empty), a test may leave one empty and it does nothing. Services the Linux
// build does not have (push notifications, the launch avatar, the
// quick-launch panels, the desktop interface state) are left inert. Main thread.
class LiveRootServices : public RootServices {
public:
    struct Hooks {
        std::function<void()> startAdminState;
        std::function<void()> stopAdminState;
        std::function<void()> startDesktopUI;
        std::function<void()> clearLaunchAvatar;
        std::function<void()> resetPanelsForAuthenticationBoundary;
        // The badge and approval notifications of the signed-in session.
        std::function<void()> startBadgeSubscription;
        std::function<void()> stopBadgeSubscription;
        // Offers the permissions onboarding unless it was completed.
        std::function<void()> promptForPermissionsOnboarding;
        std::function<void(const QString &message, const QString &informativeText)> showWarningAlert;
        // Optional: the GUI application's state when unset.
        std::function<bool()> isApplicationActive;
        // Keeps the signed-in account's website data (the shared web profile).
        std::function<void(const QString &accountId)> useWebsiteDataOf;

        // The required hooks left empty (all but the optional one).
        QStringList missing() const;
    };

    explicit LiveRootServices(Hooks hooks = {});
    ~LiveRootServices() override;

    Scheduler &scheduler() override;
    UserDefaults &defaults() override;
    telemetry::CrashReporter &crashReporter() override;

    QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel) override;
    QCoro::Task<LoginResult> login(bool clearSDKBridgeOnFailure) override;
    QCoro::Task<void> logout() override;
    void setPreferredAuthMethodOnce(auth::ZelmAuthMethod method) override;
    void setBrowserFailureListener(std::function<void(const QUrl &page)> listener) override;

    std::uint64_t authGeneration() override;
    QCoro::Task<void> retryPendingServerRevocations(CancellationToken cancel) override;
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForLogout() override;
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expectedGeneration) override;
    bool isCurrentLogout(const auth::ZelmLogoutTicket &ticket) override;
    QCoro::Task<void> revokeServerSession(auth::ZelmLogoutTicket ticket, CancellationToken cancel) override;

    void saveCachedAuthInfo(const QString &email, const QString &name) override;
    void clearCachedAuthInfo() override;

    realtime::ConvexClient &convexClient() override;
    void pointConvexClientAtMainClient() override;

    bool isSynced() override;
    void setIsSynced(bool synced) override;
    bool sessionExpired() override;
    void consumeSessionExpired() override;
    void applySession(auth::SessionPhase phase, const QString &reason) override;
    void handleConnectionInput(const auth::ConnectionInput &input) override;
    bool isNetworkConnected() override;

    void log(const QString &message, LogLevel level, const QString &subsystem, const Metadata &metadata) override;
    void track(const QString &name, const Metadata &metadata) override;
    void identify(const QString &userId) override;
    void useWebsiteDataOf(const QString &accountId) override;
    void resetAnalytics() override;
    bool isApplicationActive() override;
    void beginColdForeground() override;
    QCoro::Task<void> persistPendingForegrounds() override;
    void resetEngagementForAuthenticationBoundary() override;
    void refreshWebViewForegroundSession() override;
    void setAttributionSupported(bool supported) override;
    QString appVersion() override;
    QString buildNumber() override;

    void startDesktopUI() override;
    void startBadgeSubscription() override;
    void stopBadgeSubscription() override;
    QCoro::Task<void> registerForRemoteNotificationsIfAuthorized() override;
    void promptForPermissionsOnboardingIfNeeded() override;
    void startDeviceTools() override;
    void stopDeviceTools() override;
    void startConnectionWatchdog() override;
    void stopConnectionWatchdog() override;
    void startAdminState() override;
    void stopAdminState() override;
    std::optional<QString> deviceToken() override;

    void clearLaunchAvatar() override;
    void resetPanelsForAuthenticationBoundary() override;
    void showWarningAlert(const QString &message, const QString &informativeText) override;

private:
    Hooks m_hooks;
};

} // namespace zelm::mainwindow
