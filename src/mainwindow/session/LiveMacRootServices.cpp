/*
 * Implements the root services by forwarding to process-wide objects for sign-in, connection
 * state, analytics and device tools, and to hooks supplied at construction for the desktop UI
 * steps. State such as the sync flag is read from its shared owner on each call and not copied
 * here. The asynchronous methods that forward hand back the callee's task without awaiting it, so
 * completion and failure reach whoever awaits that task. Steps with no counterpart on this
 * platform do nothing, which lets callers run the same sequence without checking for them.
 */
#include "mainwindow/session/LiveMacRootServices.h"

#include "auth/CachedAuthInfo.h"
#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmAuthService.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/MacConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/UserDefaults.h"
#include "devicetools/DeviceToolService.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/engagement/NativeEngagementAnalytics.h"

#include <QGuiApplication>

namespace zelm::mainwindow {

namespace {

// Maps the levels by name instead of casting, so the two enums need not share numbering: Warn
// stays Warn even if its value differs.
telemetry::Analytics::LogLevel analyticsLevel(MacRootServices::LogLevel level)
{
    switch (level) {
    case MacRootServices::LogLevel::Debug: return telemetry::Analytics::LogLevel::Debug;
    case MacRootServices::LogLevel::Info: return telemetry::Analytics::LogLevel::Info;
    case MacRootServices::LogLevel::Warn: return telemetry::Analytics::LogLevel::Warn;
    case MacRootServices::LogLevel::Error: return telemetry::Analytics::LogLevel::Error;
    }
    // Reached only by a value outside the four enumerators. Keeping this after the switch, with no
    // default label, lets compilers warn when a new level is left unmapped.
    return telemetry::Analytics::LogLevel::Info;
}

// Makes a hook optional: calling an empty std::function would throw std::bad_function_call.
void call(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

} // namespace

// The hooks are kept for the life of this object, so whatever they capture must stay valid for as
// long as they can be called.
LiveMacRootServices::LiveMacRootServices(Hooks hooks) : m_hooks(std::move(hooks)) {}
LiveMacRootServices::~LiveMacRootServices() = default;

Scheduler &LiveMacRootServices::scheduler() { return Scheduler::system(); }
UserDefaults &LiveMacRootServices::defaults() { return UserDefaults::standard(); }
telemetry::CrashReporter &LiveMacRootServices::crashReporter() { return telemetry::CrashReporter::shared(); }

QCoro::Task<MacRootServices::LoginResult> LiveMacRootServices::loginFromCache(CancellationToken cancel)
{
    // This is a plain function and not a coroutine: the token is moved into the call and the
    // resulting task is returned as it is.
    return auth::zelmConvexAuthOperations().loginFromCache(std::move(cancel));
}

QCoro::Task<MacRootServices::LoginResult> LiveMacRootServices::login(bool clearSDKBridgeOnFailure)
{
    return auth::zelmConvexAuthOperations().login(clearSDKBridgeOnFailure);
}

QCoro::Task<void> LiveMacRootServices::logout() { return auth::zelmConvexAuthOperations().logout(); }

void LiveMacRootServices::setPreferredAuthMethodOnce(auth::ZelmAuthMethod method)
{
    auth::zelmAuthProvider().authService().setPreferredAuthMethodOnce(method);
}

std::uint64_t LiveMacRootServices::authGeneration() { return auth::zelmAuthProvider().authGeneration(); }

QCoro::Task<void> LiveMacRootServices::retryPendingServerRevocations(CancellationToken cancel)
{
    return auth::zelmAuthProvider().retryPendingServerRevocations(std::move(cancel));
}

// The result can be empty, so a caller must check it before using isCurrentLogout() or
// revokeServerSession(), which both need an actual ticket.
QCoro::Task<std::optional<auth::ZelmLogoutTicket>> LiveMacRootServices::prepareForLogout()
{
    return auth::zelmAuthProvider().prepareForLogout();
}

QCoro::Task<std::optional<auth::ZelmLogoutTicket>>
LiveMacRootServices::prepareForTerminalLogout(std::uint64_t expectedGeneration)
{
    // The expected generation is passed on unchanged; no comparison with authGeneration() is made
    // at this level.
    return auth::zelmAuthProvider().prepareForTerminalLogout(expectedGeneration);
}

bool LiveMacRootServices::isCurrentLogout(const auth::ZelmLogoutTicket &ticket)
{
    return auth::zelmAuthProvider().isCurrentLogout(ticket);
}

QCoro::Task<void> LiveMacRootServices::revokeServerSession(auth::ZelmLogoutTicket ticket, CancellationToken cancel)
{
    return auth::zelmAuthProvider().revokeServerSession(std::move(ticket), std::move(cancel));
}

void LiveMacRootServices::saveCachedAuthInfo(const QString &email, const QString &name)
{
    auth::CachedAuthInfo::save(email, name);
}

void LiveMacRootServices::clearCachedAuthInfo() { auth::CachedAuthInfo::clear(); }

// Looked up on each call and not kept as a member, because pointConvexClientAtMainClient() can set
// a different client.
realtime::ConvexClient &LiveMacRootServices::convexClient() { return auth::convexClient(); }

void LiveMacRootServices::pointConvexClientAtMainClient() { auth::setConvexClient(auth::zelmConvexClient()); }

bool LiveMacRootServices::isSynced() { return auth::ConvexAuthState::shared().isSynced(); }
void LiveMacRootServices::setIsSynced(bool synced) { auth::ConvexAuthState::shared().setIsSynced(synced); }
bool LiveMacRootServices::sessionExpired() { return auth::ConvexAuthState::shared().sessionExpired(); }

// Clears both parts of the expiry, so that no generation stays recorded next to a flag that
// already reads false. The generation goes first, while sessionExpired() can still be true.
void LiveMacRootServices::consumeSessionExpired()
{
    auth::ConvexAuthState &state = auth::ConvexAuthState::shared();
    state.setSessionExpiredAuthGeneration(std::nullopt);
    state.setSessionExpired(false);
}

void LiveMacRootServices::applySession(auth::SessionPhase phase, const QString &reason)
{
    auth::AuthModel::shared().apply(phase, reason);
}

void LiveMacRootServices::handleConnectionInput(const auth::ConnectionInput &input)
{
    auth::MacConnectionCoordinator::shared().handle(input);
}

bool LiveMacRootServices::isNetworkConnected() { return auth::NetworkMonitor::shared().isConnected(); }

void LiveMacRootServices::log(const QString &message, LogLevel level, const QString &subsystem,
                              const Metadata &metadata)
{
    // Only the level needs translating; message, subsystem and metadata go through untouched.
    telemetry::Analytics::shared().log(message, analyticsLevel(level), subsystem, metadata);
}

void LiveMacRootServices::track(const QString &name, const Metadata &metadata)
{
    telemetry::Analytics::shared().track(name, metadata);
}

void LiveMacRootServices::identify(const QString &userId) { telemetry::Analytics::shared().identify(userId); }
void LiveMacRootServices::resetAnalytics() { telemetry::Analytics::shared().reset(); }

// A hook, when set, decides alone: if it returns false, the answer is false even while Qt reports
// the application as active.
bool LiveMacRootServices::isApplicationActive()
{
    if (m_hooks.isApplicationActive)
        return m_hooks.isApplicationActive();
    // Without an application object qGuiApp is null and the answer is false. Any state other than
    // active, such as inactive or hidden, also counts as false.
    return qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// The activation reason is fixed here, so this suits only the first foreground of a cold start; a
// later return to the foreground would be recorded with the wrong reason.
void LiveMacRootServices::beginColdForeground()
{
    telemetry::NativeEngagementAnalytics::shared().beginForeground(
        telemetry::NativeEngagementActivationReason::ColdForeground);
}

QCoro::Task<void> LiveMacRootServices::persistPendingForegrounds()
{
    return telemetry::NativeEngagementAnalytics::shared().persistPendingForegrounds();
}

void LiveMacRootServices::resetEngagementForAuthenticationBoundary()
{
    telemetry::NativeEngagementAnalytics::shared().resetForAuthenticationBoundary();
}

void LiveMacRootServices::refreshWebViewForegroundSession()
{
    // The web views re-inject the foreground-session script on this post.
    NotificationCenter::defaultCenter().post(telemetry::NativeEngagementAnalytics::foregroundSessionChangedNotification);
}

void LiveMacRootServices::setAttributionSupported(bool supported)
{
    telemetry::NativeAnalyticsSchemaCompatibility::shared().setAttributionSupported(supported);
}

QString LiveMacRootServices::appVersion() { return telemetry::AppVersion::current(); }
QString LiveMacRootServices::buildNumber() { return telemetry::AppVersion::buildNumber(); }

void LiveMacRootServices::startDesktopUI() { call(m_hooks.startDesktopUI); }
// No badge subscriptions, push registration or permissions onboarding on
// Linux.
void LiveMacRootServices::startBadgeSubscription() {}
void LiveMacRootServices::stopBadgeSubscription() {}
// The co_return makes this a coroutine that completes with no work done, so callers can await it
// like the other tasks.
QCoro::Task<void> LiveMacRootServices::registerForRemoteNotificationsIfAuthorized() { co_return; }
void LiveMacRootServices::promptForPermissionsOnboardingIfNeeded() {}
void LiveMacRootServices::startDeviceTools() { devicetools::DeviceToolService::shared().start(); }
void LiveMacRootServices::stopDeviceTools() { devicetools::DeviceToolService::shared().stop(); }
void LiveMacRootServices::startConnectionWatchdog() { auth::ConnectionWatchdog::shared().start(); }
void LiveMacRootServices::stopConnectionWatchdog() { auth::ConnectionWatchdog::shared().stop(); }
void LiveMacRootServices::startAdminState() { call(m_hooks.startAdminState); }
void LiveMacRootServices::stopAdminState() { call(m_hooks.stopAdminState); }
// Callers must accept having no token, since nothing here registers for push.
std::optional<QString> LiveMacRootServices::deviceToken() { return std::nullopt; }

void LiveMacRootServices::clearLaunchAvatar() { call(m_hooks.clearLaunchAvatar); }
void LiveMacRootServices::resetPanelsForAuthenticationBoundary() { call(m_hooks.resetPanelsForAuthenticationBoundary); }

// Tests its hook directly because call() takes only hooks without arguments. With no hook set the
// warning is dropped: nothing is shown or logged in its place.
void LiveMacRootServices::showWarningAlert(const QString &message, const QString &informativeText)
{
    if (m_hooks.showWarningAlert)
        m_hooks.showWarningAlert(message, informativeText);
}

} // namespace zelm::mainwindow
