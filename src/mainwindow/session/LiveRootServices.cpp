/*
 * Binds the root view's service interface to the app's process-wide objects for authentication,
 * telemetry, networking and device tools, and to functions the application hands in. The object's
 * own state is just the set of hooks; session flags, the current backend client and analytics live
 * in the shared objects, so two instances would act on the same session. Calls pass straight
 * through on the caller's thread, with small translations on the way, such as the log level. An
 * unset hook is skipped quietly, while the push members do nothing on this platform.
 */
#include "mainwindow/session/LiveRootServices.h"

#include "auth/CachedAuthInfo.h"
#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmAuthService.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/MissingDependencies.h"
#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolService.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"
#include "telemetry/CrashReporter.h"
#include "engagement/NativeEngagementAnalytics.h"

#include <QGuiApplication>

namespace zelm::mainwindow {

namespace {

// Translates between two separate enums, which lets RootServices.h declare its levels without
// including the analytics header. A level added to the interface needs a case here too.
telemetry::Analytics::LogLevel analyticsLevel(RootServices::LogLevel level)
{
    // There is no default case, so a compiler that checks switches over enums can point out an
    // enumerator that was not handled.
    switch (level) {
    case RootServices::LogLevel::Debug: return telemetry::Analytics::LogLevel::Debug;
    case RootServices::LogLevel::Info: return telemetry::Analytics::LogLevel::Info;
    case RootServices::LogLevel::Warn: return telemetry::Analytics::LogLevel::Warn;
    case RootServices::LogLevel::Error: return telemetry::Analytics::LogLevel::Error;
    }
    // Reached only by a value outside the four enumerators, for example one cast from an integer;
    // it is logged as Info instead of leaving the function without a return value.
    return telemetry::Analytics::LogLevel::Info;
}

// Calling an empty std::function throws std::bad_function_call, so the test here is what makes an
// unset hook harmless. Hooks that take arguments repeat the test in place, because this helper
// accepts only functions without parameters.
void call(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

} // namespace

// Takes over the hooks without checking them. Whoever builds the object asks Hooks::missing()
// beforehand if every hook is required.
LiveRootServices::LiveRootServices(Hooks hooks) : m_hooks(std::move(hooks)) {}
LiveRootServices::~LiveRootServices() = default;

// These accessors return references to process-wide objects. The caller must not delete them, and
// they do not depend on the lifetime of this instance.
Scheduler &LiveRootServices::scheduler() { return Scheduler::system(); }
UserDefaults &LiveRootServices::defaults() { return UserDefaults::standard(); }
telemetry::CrashReporter &LiveRootServices::crashReporter() { return telemetry::CrashReporter::shared(); }

QCoro::Task<RootServices::LoginResult> LiveRootServices::loginFromCache(CancellationToken cancel)
{
    // This function is not a coroutine: it hands back the operations' own task, so no frame here
    // keeps `this` or the token, and a result or exception reaches the awaiting caller unchanged.
    // The other forwarded tasks work the same way.
    return auth::zelmConvexAuthOperations().loginFromCache(std::move(cancel));
}

QCoro::Task<RootServices::LoginResult> LiveRootServices::login(bool clearSDKBridgeOnFailure)
{
    return auth::zelmConvexAuthOperations().login(clearSDKBridgeOnFailure);
}

QCoro::Task<void> LiveRootServices::logout() { return auth::zelmConvexAuthOperations().logout(); }

void LiveRootServices::setPreferredAuthMethodOnce(auth::ZelmAuthMethod method)
{
    // The choice goes to the auth service and is not an argument of login(), so it has to be made
    // before login() is called.
    auth::zelmAuthProvider().authService().setPreferredAuthMethodOnce(method);
}

void LiveRootServices::setBrowserFailureListener(std::function<void(const QUrl &page)> listener)
{
    // The listener is handed to the shared auth service and is not kept here, so destroying this
    // object does not remove it. A caller whose captured objects are about to go away must pass an
    // empty function first.
    auth::zelmAuthProvider().authService().setBrowserFailureListener(std::move(listener));
}

std::uint64_t LiveRootServices::authGeneration() { return auth::zelmAuthProvider().authGeneration(); }

QCoro::Task<void> LiveRootServices::retryPendingServerRevocations(CancellationToken cancel)
{
    return auth::zelmAuthProvider().retryPendingServerRevocations(std::move(cancel));
}

// An empty optional means there is no ticket to give to isCurrentLogout() or
// revokeServerSession(), so the caller must test it before dereferencing.
QCoro::Task<std::optional<auth::ZelmLogoutTicket>> LiveRootServices::prepareForLogout()
{
    return auth::zelmAuthProvider().prepareForLogout();
}

QCoro::Task<std::optional<auth::ZelmLogoutTicket>>
LiveRootServices::prepareForTerminalLogout(std::uint64_t expectedGeneration)
{
    return auth::zelmAuthProvider().prepareForTerminalLogout(expectedGeneration);
}

bool LiveRootServices::isCurrentLogout(const auth::ZelmLogoutTicket &ticket)
{
    return auth::zelmAuthProvider().isCurrentLogout(ticket);
}

QCoro::Task<void> LiveRootServices::revokeServerSession(auth::ZelmLogoutTicket ticket, CancellationToken cancel)
{
    return auth::zelmAuthProvider().revokeServerSession(std::move(ticket), std::move(cancel));
}

void LiveRootServices::saveCachedAuthInfo(const QString &email, const QString &name)
{
    auth::CachedAuthInfo::save(email, name);
}

void LiveRootServices::clearCachedAuthInfo() { auth::CachedAuthInfo::clear(); }

realtime::ConvexClient &LiveRootServices::convexClient() { return auth::convexClient(); }

void LiveRootServices::pointConvexClientAtMainClient() { auth::setConvexClient(auth::zelmConvexClient()); }

bool LiveRootServices::isSynced() { return auth::ConvexAuthState::shared().isSynced(); }
void LiveRootServices::setIsSynced(bool synced) { auth::ConvexAuthState::shared().setIsSynced(synced); }
bool LiveRootServices::sessionExpired() { return auth::ConvexAuthState::shared().sessionExpired(); }

void LiveRootServices::consumeSessionExpired()
{
    auth::ConvexAuthState &state = auth::ConvexAuthState::shared();
    // The generation is cleared before the flag, so once the flag reads false no generation is
    // left beside it. Swapping the two lines would open a moment in which a consumed expiry still
    // carries its generation.
    state.setSessionExpiredAuthGeneration(std::nullopt);
    state.setSessionExpired(false);
}

void LiveRootServices::applySession(auth::SessionPhase phase, const QString &reason)
{
    auth::AuthModel::shared().apply(phase, reason);
}

void LiveRootServices::handleConnectionInput(const auth::ConnectionInput &input)
{
    auth::AppConnectionCoordinator::shared().handle(input);
}

bool LiveRootServices::isNetworkConnected() { return auth::NetworkMonitor::shared().isConnected(); }

void LiveRootServices::log(const QString &message, LogLevel level, const QString &subsystem,
                              const Metadata &metadata)
{
    // Only the level is converted; message, subsystem and metadata go on as given.
    telemetry::Analytics::shared().log(message, analyticsLevel(level), subsystem, metadata);
}

void LiveRootServices::track(const QString &name, const Metadata &metadata)
{
    telemetry::Analytics::shared().track(name, metadata);
}

void LiveRootServices::identify(const QString &userId) { telemetry::Analytics::shared().identify(userId); }

void LiveRootServices::useWebsiteDataOf(const QString &accountId)
{
    // Without the hook the account id is dropped here and nothing is remembered for later.
    if (m_hooks.useWebsiteDataOf)
        m_hooks.useWebsiteDataOf(accountId);
}
void LiveRootServices::resetAnalytics() { telemetry::Analytics::shared().reset(); }

bool LiveRootServices::isApplicationActive()
{
    // A hook, when set, decides alone; the state of the GUI application is then not consulted.
    // This lets a test choose the answer without a real window.
    if (m_hooks.isApplicationActive)
        return m_hooks.isApplicationActive();
    // qGuiApp is null until an application object exists, and the answer is then false. Inactive,
    // hidden and suspended states count as not active as well.
    return qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void LiveRootServices::beginColdForeground()
{
    // The reason is fixed, so this is only right for the first foreground of a session.
    // PostSignInServices::bindSession() calls it when the application is already active at that
    // moment.
    telemetry::NativeEngagementAnalytics::shared().beginForeground(
        telemetry::NativeEngagementActivationReason::ColdForeground);
}

QCoro::Task<void> LiveRootServices::persistPendingForegrounds()
{
    return telemetry::NativeEngagementAnalytics::shared().persistPendingForegrounds();
}

void LiveRootServices::resetEngagementForAuthenticationBoundary()
{
    telemetry::NativeEngagementAnalytics::shared().resetForAuthenticationBoundary();
}

void LiveRootServices::refreshWebViewForegroundSession()
{
    // The web views re-inject the foreground-session script on this post.
    NotificationCenter::defaultCenter().post(telemetry::NativeEngagementAnalytics::foregroundSessionChangedNotification);
}

void LiveRootServices::setAttributionSupported(bool supported)
{
    telemetry::NativeAnalyticsSchemaCompatibility::shared().setAttributionSupported(supported);
}

QString LiveRootServices::appVersion() { return telemetry::AppVersion::current(); }
QString LiveRootServices::buildNumber() { return telemetry::AppVersion::buildNumber(); }

void LiveRootServices::startDesktopUI() { call(m_hooks.startDesktopUI); }
// No badge subscriptions, push registration or permissions onboarding on
// Linux.
void LiveRootServices::startBadgeSubscription()
{
    if (m_hooks.startBadgeSubscription)
        m_hooks.startBadgeSubscription();
}

void LiveRootServices::stopBadgeSubscription()
{
    if (m_hooks.stopBadgeSubscription)
        m_hooks.stopBadgeSubscription();
}
// The lone co_return makes this a coroutine that finishes without doing anything, so callers can
// detach or await it like a real registration.
QCoro::Task<void> LiveRootServices::registerForRemoteNotificationsIfAuthorized() { co_return; }
void LiveRootServices::promptForPermissionsOnboardingIfNeeded()
{
    call(m_hooks.promptForPermissionsOnboarding);
}
void LiveRootServices::startDeviceTools() { devicetools::DeviceToolService::shared().start(); }
void LiveRootServices::stopDeviceTools() { devicetools::DeviceToolService::shared().stop(); }
void LiveRootServices::startConnectionWatchdog() { auth::ConnectionWatchdog::shared().start(); }
void LiveRootServices::stopConnectionWatchdog() { auth::ConnectionWatchdog::shared().stop(); }
void LiveRootServices::startAdminState() { call(m_hooks.startAdminState); }
void LiveRootServices::stopAdminState() { call(m_hooks.stopAdminState); }
// With no token, PostSignInServices::onAuthenticated() skips the backend registration altogether.
std::optional<QString> LiveRootServices::deviceToken() { return std::nullopt; }

QStringList LiveRootServices::Hooks::missing() const
{
    // The list is kept by hand: a hook added to the struct but not here could stay empty without
    // being reported. isApplicationActive is left out because the method of that name has a
    // fallback.
    return MissingDependencies(QStringLiteral("LiveRootServices.hooks"))
        .require("startAdminState", startAdminState)
        .require("stopAdminState", stopAdminState)
        .require("startDesktopUI", startDesktopUI)
        .require("clearLaunchAvatar", clearLaunchAvatar)
        .require("resetPanelsForAuthenticationBoundary", resetPanelsForAuthenticationBoundary)
        .require("startBadgeSubscription", startBadgeSubscription)
        .require("stopBadgeSubscription", stopBadgeSubscription)
        .require("promptForPermissionsOnboarding", promptForPermissionsOnboarding)
        .require("showWarningAlert", showWarningAlert)
        .require("useWebsiteDataOf", useWebsiteDataOf)
        .names();
}

void LiveRootServices::clearLaunchAvatar() { call(m_hooks.clearLaunchAvatar); }
void LiveRootServices::resetPanelsForAuthenticationBoundary() { call(m_hooks.resetPanelsForAuthenticationBoundary); }

void LiveRootServices::showWarningAlert(const QString &message, const QString &informativeText)
{
    // Without the hook the warning is lost: neither text is logged or kept here.
    if (m_hooks.showWarningAlert)
        m_hooks.showWarningAlert(message, informativeText);
}

} // namespace zelm::mainwindow
