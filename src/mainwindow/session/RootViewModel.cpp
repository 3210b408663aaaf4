#include "mainwindow/session/RootViewModel.h"

#include "auth/JwtClaims.h"
#include "auth/ZelmAuthError.h"
#include "backend/realtime/ConvexClient.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "core/NotificationNames.h"
#include "mainwindow/session/RejectedRestoreTransition.h"
#include "mainwindow/session/RootVersionCheck.h"
#include "mainwindow/session/SessionRestore.h"
#include "telemetry/CrashReporter.h"

#include <chrono>
#include <utility>

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

constexpr int restoreAttempts = 3;

using Level = RootServices::LogLevel;
using telemetry::Breadcrumb;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QCoro::Task<void> nothing() { co_return; }

} // namespace

RootViewModel::RootViewModel(RootServices &services, tabhost::RootTabHost &tabHost,
                                   NotificationCenter &notifications, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tabHost(tabHost)
    , m_notifications(notifications)
    , m_authState(tabHost.canReuseAuthenticatedTabs() ? AuthState::Authenticated : AuthState::Loading)
    , m_appearance(CancellationToken::create())
    , m_restoreCancel(CancellationToken::create())
{
}

RootViewModel::~RootViewModel()
{
    m_appearance.cancel();
    m_restoreCancel.cancel();
    if (m_signOutObserver)
        m_notifications.removeObserver(m_signOutObserver);
    if (m_signInObserver)
        m_notifications.removeObserver(m_signInObserver);
}

QString RootViewModel::authErrorDescription() const { return auth::errorDescription(m_authError); }

void RootViewModel::setDesktopRestoreTimedOut(bool timedOut)
{
    if (m_desktopRestoreTimedOut == timedOut)
        return;
    m_desktopRestoreTimedOut = timedOut;
    Q_EMIT desktopRestoreTimedOutChanged(timedOut);
}

void RootViewModel::setDesktopBootstrapFailed(bool failed)
{
    if (m_desktopBootstrapFailed == failed)
        return;
    m_desktopBootstrapFailed = failed;
    Q_EMIT desktopBootstrapFailedChanged(failed);
}

QString RootViewModel::cachedAgentName() const
{
    return m_services.defaults().stringValue(cachedAgentNameKey, defaultAgentName);
}

QString RootViewModel::cachedAgentId() const
{
    return m_services.defaults().stringValue(cachedAgentIdKey, QString());
}

QString RootViewModel::buildNumber() const
{
    const QString build = m_services.buildNumber();
    return build.isEmpty() ? QStringLiteral("0") : build;
}

QString RootViewModel::fullVersion() const
{
    return m_services.appVersion() + QStringLiteral(" (") + buildNumber() + QStringLiteral(")");
}

void RootViewModel::setAuthState(AuthState state)
{
    if (m_authState == state)
        return;
    m_authState = state;
    Q_EMIT authStateChanged(state);
}

void RootViewModel::setAuthError(std::exception_ptr error)
{
    if (!m_authError && !error)
        return;
    m_authError = std::move(error);
    Q_EMIT authErrorChanged();
}

void RootViewModel::setVersionSupported(std::optional<bool> supported)
{
    if (m_isVersionSupported == supported)
        return;
    m_isVersionSupported = supported;
    Q_EMIT isVersionSupportedChanged();
}

void RootViewModel::breadcrumb(int level, const QString &category, const QString &message, const QVariantMap &data)
{
    Breadcrumb crumb;
    crumb.level = static_cast<Breadcrumb::Level>(level);
    crumb.category = category;
    crumb.message = message;
    crumb.data = data;
    m_services.crashReporter().addBreadcrumb(crumb);
}

// Window lifecycle

void RootViewModel::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    m_appearance = CancellationToken::create();
    m_signOutObserver = m_notifications.addObserver(NotificationName::signOutRequested, this,
                                                    [this](const Notification &) { startSignOut(); });
    m_signInObserver = m_notifications.addObserver(NotificationName::signInRequested, this,
                                                   [this](const Notification &) {
                                                       if (m_authState == AuthState::Unauthenticated)
                                                           startSignIn(auth::ZelmAuthMethod::Google);
                                                   });
    startRestore();
    startRevocationRetry();
    restartVersionCheck();
}

void RootViewModel::disappear()
{
    if (!m_appeared)
        return;
    m_appeared = false;
    m_appearance.cancel();
    m_notifications.removeObserver(std::exchange(m_signOutObserver, 0));
    m_notifications.removeObserver(std::exchange(m_signInObserver, 0));
    m_versionCheck.reset();
}

void RootViewModel::startRestore() { detach(restoreSession(), logger, "restoreSession"); }

void RootViewModel::startRevocationRetry()
{
    detach(m_services.retryPendingServerRevocations(m_appearance), logger, "retryPendingServerRevocations");
}

void RootViewModel::startPersistPendingForegrounds()
{
    detach(m_services.persistPendingForegrounds(), logger, "persistPendingForegrounds");
}

// Observers

namespace {

QCoro::Task<void> retryRevocationsThenPersist(RootServices *services, TaskLife life)
{
    auto retry = services->retryPendingServerRevocations(life.token());
    co_await retry;
    if (!life)
        co_return;
    if (services->isSynced()) {
        auto persist = services->persistPendingForegrounds();
        co_await persist;
    }
}

} // namespace

void RootViewModel::networkConnectivityChanged(bool connected)
{
    if (connected) {
        ++m_versionCheckRetryGeneration;
        if (m_appeared)
            restartVersionCheck();
        detach(retryRevocationsThenPersist(&m_services, m_guard.life()), logger, "retryPendingServerRevocations");
    }
    m_services.handleConnectionInput(connected ? auth::ConnectionInput::networkRestored()
                                               : auth::ConnectionInput::networkLost());
    if (connected && m_authState == AuthState::Offline) {
        logger.notice(QStringLiteral("Network restored while offline — retrying session restore"));
        m_services.log(QStringLiteral("Network restored — retrying auth"), Level::Info, QStringLiteral("auth"), {});
        setAuthState(AuthState::Loading);
        startRestore();
    }
}

void RootViewModel::sessionExpiredChanged(bool expired)
{
    if (!expired)
        return;
    m_services.consumeSessionExpired();
    m_services.track(QStringLiteral("session_expired_reestablish"), {});
    m_services.handleConnectionInput(auth::ConnectionInput::credentialRejected());
}

// Actions

void RootViewModel::returnToProviderSelection()
{
    ++m_signInGeneration;
    setAuthError(nullptr);
    setAuthState(AuthState::Unauthenticated);
}

void RootViewModel::startSignIn(auth::ZelmAuthMethod method) { detach(signIn(method), logger, "signIn"); }

void RootViewModel::retrySignIn(bool recordRetryEvent)
{
    if (recordRetryEvent)
        m_services.track(QStringLiteral("login_browser_retry_pressed"), {});
    startSignIn(m_selectedAuthMethod);
}

void RootViewModel::startSignOut() { detach(signOut(), logger, "signOut"); }

// Session restore

QCoro::Task<void> RootViewModel::restoreSession()
{
    const auto life = m_guard.life();
    if (m_tabHost.canReuseAuthenticatedTabs()) {
        setAuthState(AuthState::Authenticated);
        co_return;
    }
    setDesktopRestoreTimedOut(false);
    logger.notice(QStringLiteral("restoreSession starting"));
    m_services.log(QStringLiteral("restoreSession starting"), Level::Info, QStringLiteral("auth"), {});

    // Ends with the window's content, with the model, or when a newer
    // restore or sign-in takes over; an ended restore publishes nothing.
    const CancellationToken cancel = CancellationToken::create();
    m_restoreCancel.cancel();
    m_restoreCancel = cancel;
    const CancelLink byWindow(m_appearance, cancel);
    const CancelLink byOwner(life.token(), cancel);

    const std::int64_t restoreGeneration = m_signInGeneration;
    const std::uint64_t authGeneration = m_services.authGeneration();

    for (int i = 0; i < restoreAttempts; ++i) {
        if (m_signInGeneration != restoreGeneration) {
            logger.notice(QStringLiteral("Dropping superseded session restore before attempt %1").arg(i + 1));
            co_return;
        }
        if (cancel.isCancelled()) {
            logger.notice(QStringLiteral("Session restore ended with its window before attempt %1").arg(i + 1));
            co_return;
        }
        logger.notice(QStringLiteral("loginFromCache attempt %1/%2").arg(i + 1).arg(restoreAttempts));
        auto login = m_services.loginFromCache(cancel);
        RootServices::LoginResult result = co_await login;
        if (!life)
            co_return;
        if (m_signInGeneration != restoreGeneration) {
            logger.notice(QStringLiteral("Dropping superseded session restore result"));
            co_return;
        }
        if (cancel.isCancelled()) {
            logger.notice(QStringLiteral("Dropping session restore result after its window went away"));
            co_return;
        }
        if (result.hasValue()) {
            auto publish = publishRestoredSession(result.value(), restoreGeneration, authGeneration);
            co_await publish;
            co_return;
        }

        const std::exception_ptr error = result.error();
        const auto action =
            SessionRestoreFailureDecider::decide(error, i < restoreAttempts - 1, m_services.isNetworkConnected());
        switch (action) {
        case SessionRestoreFailureAction::Retry: {
            breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"),
                       QStringLiteral("Session restore transient failure — retrying"),
                       {{QStringLiteral("error"), auth::errorDescription(error)}, {QStringLiteral("attempt"), i + 1}});
            auto wait = sleep(m_services.scheduler(), std::chrono::seconds(1LL << i), cancel);
            try {
                co_await wait;
            } catch (const Cancelled &) {
                // The checks at the top of the loop decide what follows.
            }
            if (!life)
                co_return;
            break;
        }
        case SessionRestoreFailureAction::ShowOffline:
            setAuthState(AuthState::Offline);
            logger.notice(QStringLiteral("Session restore failed while offline — showing offline view"));
            m_services.log(QStringLiteral("Session restore failed (offline)"), Level::Info, QStringLiteral("auth"),
                           {{QStringLiteral("attempt"), QString::number(i + 1)}});
            m_services.track(QStringLiteral("session_restore_offline"), {});
            co_return;
        case SessionRestoreFailureAction::ShowSignIn:
            reportFailedRestore(error, i + 1);
            setAuthState(AuthState::Unauthenticated);
            m_tabHost.stopDeferringActivations();
            co_return;
        case SessionRestoreFailureAction::Reauthenticate: {
            reportFailedRestore(error, i + 1);
            auto reauthenticate = transitionToReauthentication(error, restoreGeneration, authGeneration);
            co_await reauthenticate;
            co_return;
        }
        }
    }
}

void RootViewModel::reportFailedRestore(const std::exception_ptr &error, int attempt)
{
    const bool terminal = auth::ZelmAuthError::isTerminalAuth(error);
    const QString description = auth::errorDescription(error);
    logger.error(QStringLiteral("Session restore failed (terminal: %1, attempt: %2) — %3")
                     .arg(terminal ? 1 : 0)
                     .arg(attempt)
                     .arg(description));
    // Decided by the error's type: a missing session is the normal signed-out
    // case, not a failure worth an error record.
    const bool signedOut = isNoStoredSession(error);
    m_services.log(QStringLiteral("Session restore failed"), signedOut ? Level::Debug : Level::Error,
                   QStringLiteral("auth"),
                   {{QStringLiteral("terminal"), boolText(terminal)},
                    {QStringLiteral("attempt"), QString::number(attempt)},
                    {QStringLiteral("signed_out"), boolText(signedOut)},
                    {QStringLiteral("error"), description}});
    m_services.track(QStringLiteral("session_restore_failed"), {});
    breadcrumb(int(Breadcrumb::Level::Warning), QStringLiteral("auth"), QStringLiteral("Session restore failed"),
               {{QStringLiteral("error"), description}, {QStringLiteral("attempt"), attempt}});
}

void RootViewModel::publishSignedIn(const auth::ZelmCredentials &credentials, const QString &reason)
{
    m_services.saveCachedAuthInfo(credentials.email, credentials.name);
    identifyUser(credentials.convexJWT);
    m_services.pointConvexClientAtMainClient();
    m_services.setIsSynced(true);
    m_services.applySession(auth::SessionPhase::SignedIn, reason);
    if (m_services.isApplicationActive())
        m_services.beginColdForeground();
    setAuthState(AuthState::Authenticated);
    startPersistPendingForegrounds();
}

void RootViewModel::identifyUser(const QString &convexJWT)
{
    if (const auto subject = auth::JwtClaims::extractSubject(convexJWT))
        m_services.identify(*subject);
}

QCoro::Task<void> RootViewModel::publishRestoredSession(auth::ZelmCredentials credentials,
                                                           std::int64_t restoreGeneration, std::uint64_t authGeneration)
{
    const auto life = m_guard.life();
    const std::uint64_t currentAuthGeneration = m_services.authGeneration();
    if (!SessionRestorePublicationPolicy::shouldPublish(restoreGeneration, m_signInGeneration, authGeneration,
                                                           currentAuthGeneration)) {
        logger.notice(QStringLiteral("Dropping session restore success after auth boundary advanced"));
        co_return;
    }
    publishSignedIn(credentials, QStringLiteral("session_restored"));
    logger.notice(QStringLiteral("Session restored successfully — transitioning to authenticated"));
    m_services.log(QStringLiteral("Session restored — authenticated"), Level::Info, QStringLiteral("auth"), {});
    m_services.track(QStringLiteral("session_restored"), {});
    startPostSignInServices();
    auto authenticated = onAuthenticated();
    co_await authenticated;
    if (!life)
        co_return;
    fetchAndCacheAgentName();
    breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"), QStringLiteral("Session restored from cache"));
}

// Sign-in

QCoro::Task<void> RootViewModel::signIn(auth::ZelmAuthMethod method)
{
    const auto life = m_guard.life();
    const std::int64_t generation = ++m_signInGeneration;
    // A restore still waiting has lost the window to this sign-in.
    m_restoreCancel.cancel();
    if (m_selectedAuthMethod != method) {
        m_selectedAuthMethod = method;
        Q_EMIT selectedAuthMethodChanged();
    }
    if (!m_isInteractiveSignIn) {
        m_isInteractiveSignIn = true;
        Q_EMIT isInteractiveSignInChanged(true);
    }
    m_services.setPreferredAuthMethodOnce(method);
    setAuthError(nullptr);
    setAuthState(AuthState::Loading);
    m_services.track(QStringLiteral("login_button_pressed"),
                     {{QStringLiteral("app_version_full"), fullVersion()},
                      {QStringLiteral("build_number"), buildNumber()}});

    auto login = m_services.login(false);
    RootServices::LoginResult result = co_await login;
    if (!life || m_signInGeneration != generation)
        co_return;

    if (!result.hasValue()) {
        const std::exception_ptr error = result.error();
        const QString description = auth::errorDescription(error);
        setAuthError(error);
        setAuthState(AuthState::Unauthenticated);
        m_services.track(QStringLiteral("login_failed"), {{QStringLiteral("error"), description},
                                                         {QStringLiteral("app_version_full"), fullVersion()}});
        m_services.crashReporter().captureError(description, {{QStringLiteral("subsystem"), QStringLiteral("auth")}},
                                                {{QStringLiteral("phase"), QStringLiteral("sign_in")}});
        co_return;
    }

    const auth::ZelmCredentials credentials = result.value();
    publishSignedIn(credentials, QStringLiteral("sign_in"));
    m_services.track(QStringLiteral("oauth_callback_received"), {{QStringLiteral("app_version_full"), fullVersion()}});
    breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"),
               QStringLiteral("OAuth callback received, login succeeded"),
               {{QStringLiteral("app_version"), fullVersion()}});
    m_services.track(QStringLiteral("login_succeeded"), {});
    startPostSignInServices();
    auto authenticated = onAuthenticated();
    co_await authenticated;
    if (!life)
        co_return;
    fetchAndCacheAgentName();
}

void RootViewModel::startPostSignInServices()
{
    m_services.startDesktopUI();
    m_services.startBadgeSubscription();
    detach(m_services.registerForRemoteNotificationsIfAuthorized(), logger, "registerForRemoteNotifications");
    m_services.promptForPermissionsOnboardingIfNeeded();
    m_services.startDeviceTools();
    m_services.startConnectionWatchdog();
    m_services.startAdminState();
}

namespace {

QCoro::Task<void> registerPushToken(RootServices *services, QString token, TaskLife life)
{
    try {
        auto registering = services->convexClient().pushtokensRegister(token.toStdString(), "macos");
        co_await registering;
        if (!life)
            co_return;
        services->log(QStringLiteral("Push token registered with backend (macOS, post-auth)"),
                      RootServices::LogLevel::Info, QStringLiteral("push"), {});
    } catch (...) {
        if (!life)
            co_return;
        services->log(QStringLiteral("Failed to register push token post-auth: ")
                          + auth::errorDescription(std::current_exception()),
                      RootServices::LogLevel::Error, QStringLiteral("push"), {});
    }
}

} // namespace

QCoro::Task<void> RootViewModel::onAuthenticated()
{
    if (const auto token = m_services.deviceToken())
        detach(registerPushToken(&m_services, *token, m_guard.life()), logger, "registerPushToken");
    co_return;
}

// Sign-out

void RootViewModel::stopNativeServices()
{
    m_services.stopDeviceTools();
    m_services.stopConnectionWatchdog();
    m_services.stopAdminState();
    m_services.stopBadgeSubscription();
}

QCoro::Task<void> RootViewModel::signOut()
{
    const auto life = m_guard.life();
    auto preparing = m_services.prepareForLogout();
    const std::optional<auth::ZelmLogoutTicket> ticket = co_await preparing;
    if (!life)
        co_return;
    if (!ticket) {
        m_services.showWarningAlert(
            QStringLiteral("Couldn't Sign Out"),
            QStringLiteral("The keychain rejected removing the saved session, so you're still signed in. Restart "
                           "your Mac and try signing out again."));
        co_return;
    }

    const CancellationToken revocationCancel = CancellationToken::create();
    const CancelLink revocationByOwner(life.token(), revocationCancel);
    auto revocation = m_services.revokeServerSession(*ticket, revocationCancel);

    m_services.clearCachedAuthInfo();
    m_services.clearLaunchAvatar();
    m_services.setIsSynced(false);
    m_services.resetEngagementForAuthenticationBoundary();
    m_services.applySession(auth::SessionPhase::SignedOut, QStringLiteral("sign_out"));
    stopNativeServices();

    auto tearDown = m_tabHost.tearDown();
    co_await tearDown;
    if (!life)
        co_return;

    if (const auto token = m_services.deviceToken()) {
        try {
            auto unregistering = m_services.convexClient().pushtokensUnregister(token->toStdString());
            co_await unregistering;
        } catch (...) {
            // Ignored: the backend drops stale tokens itself.
        }
        if (!life)
            co_return;
    }

    if (!m_services.isCurrentLogout(*ticket)) {
        // A sign-in began meanwhile: what is torn down stays torn down, the
        // new session is left alone.
        revocationCancel.cancel();
        try {
            co_await revocation;
        } catch (...) {
        }
        co_return;
    }
    auto loggingOut = m_services.logout();
    co_await loggingOut;
    if (!life)
        co_return;
    setAuthState(AuthState::Unauthenticated);
    try {
        co_await revocation;
    } catch (...) {
    }
    if (!life)
        co_return;
    m_services.track(QStringLiteral("user_signed_out"), {});
    m_services.resetAnalytics();
    breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"), QStringLiteral("User signed out"));
}

// Re-authentication

namespace {

QCoro::Task<void> logoutIfCurrent(RootServices *services, auth::ZelmLogoutTicket ticket, TaskLife life)
{
    if (!life)
        co_return;
    // A login or logout made since owns the session and its analytics identity.
    if (!services->isCurrentLogout(ticket))
        co_return;
    auto loggingOut = services->logout();
    co_await loggingOut;
    if (!life)
        co_return;
    services->resetAnalytics();
}

} // namespace

QCoro::Task<void> RootViewModel::transitionToReauthentication(std::exception_ptr error,
                                                                 std::int64_t restoreGeneration,
                                                                 std::uint64_t authGeneration)
{
    const auto life = m_guard.life();
    if (m_signInGeneration != restoreGeneration)
        co_return;
    auto preparing = m_services.prepareForTerminalLogout(authGeneration);
    const std::optional<auth::ZelmLogoutTicket> ticket = co_await preparing;
    if (!life || !ticket)
        co_return;

    const auth::ZelmLogoutTicket logoutTicket = *ticket;
    auto transition = RejectedRestoreTransition::run(
        [this, life, restoreGeneration] { return life && m_signInGeneration == restoreGeneration; },
        [] {
            // The terminal logout ticket already invalidated the local session.
        },
        [this, life] {
            if (!life)
                return;
            m_services.setIsSynced(false);
            m_services.resetEngagementForAuthenticationBoundary();
            m_services.applySession(auth::SessionPhase::SignedOut, QStringLiteral("session_restore_rejected"));
        },
        [this, life] {
            if (!life)
                return;
            m_services.clearCachedAuthInfo();
            m_services.clearLaunchAvatar();
            m_services.resetPanelsForAuthenticationBoundary();
        },
        [this, life] {
            if (life)
                stopNativeServices();
        },
        [this, life] { return life ? m_tabHost.tearDown() : nothing(); },
        [services = &m_services, life, logoutTicket] { return logoutIfCurrent(services, logoutTicket, life); },
        [this, life, error] {
            if (!life)
                return;
            setAuthError(error);
            setAuthState(AuthState::Unauthenticated);
        });
    co_await transition;
}

// Version check and agent name

void RootViewModel::restartVersionCheck()
{
    m_versionCheck.reset();
    VersionCheckSubscription::Callbacks callbacks;
    callbacks.onValue = [this](const DesktopVersionCheckResult &value) {
        setVersionSupported(value.supported);
        const bool attribution = value.nativeAnalyticsAttributionSupported.value_or(false);
        m_services.setAttributionSupported(attribution);
        m_services.refreshWebViewForegroundSession();
        if (attribution)
            startPersistPendingForegrounds();
    };
    callbacks.onError = [this](const QString &error) {
        m_services.log(QStringLiteral("Version check subscribe error: ") + error, Level::Warn,
                       QStringLiteral("version"), {});
        breadcrumb(int(Breadcrumb::Level::Warning), QStringLiteral("version"),
                   QStringLiteral("Version check subscription failed (fail-open)"));
    };
    callbacks.onEnded = [this] {
        if (!m_isVersionSupported)
            setVersionSupported(true);
    };
    m_versionCheck = std::make_unique<VersionCheckSubscription>(m_services, std::move(callbacks));
    m_versionCheck->start();
}

void RootViewModel::fetchAndCacheAgentName()
{
    AgentNameFetch::Callbacks callbacks;
    callbacks.onInfo = [this](const PersonalAssistantInfo &info) {
        m_services.defaults().set(cachedAgentNameKey, info.displayName());
        m_services.defaults().set(cachedAgentIdKey, info.id);
        Q_EMIT cachedAgentChanged();
    };
    callbacks.onError = [this](const QString &error) {
        m_services.log(QStringLiteral("Failed to fetch agent name: ") + error, Level::Warn, QStringLiteral("root"),
                       {});
    };
    m_agentNameFetch.reset();
    m_agentNameFetch = std::make_unique<AgentNameFetch>(m_services, std::move(callbacks));
}

} // namespace zelm::mainwindow
