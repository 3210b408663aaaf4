/*
 * Holds the main window's authentication state and passes window, network and user events to the
 * flows that change it. appear() installs the listeners before it starts the restore, the
 * revocation retry and the version check; disappear() removes them and cancels the appearance
 * token. State changes go through setAuthState(), which also keeps the offline timer and the
 * unopened sign-in page in step. Once credentials are held, publishSignedIn() comes first and
 * runPostSignIn() after it.
 */
#include "mainwindow/session/RootViewModel.h"

#include "auth/KeyringUnavailableError.h"
#include "auth/ZelmAuthError.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"
#include "telemetry/CrashReporter.h"

#include <QPointer>

#include <utility>

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

using Level = RootServices::LogLevel;
using telemetry::Breadcrumb;

} // namespace

// The first state is set without a signal, so a view has to read authState() when it attaches.
RootViewModel::RootViewModel(RootServices &services, tabhost::RootTabHost &tabHost,
                                   NotificationCenter &notifications, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_tabHost(tabHost)
    , m_notifications(notifications)
    , m_authState(tabHost.canReuseAuthenticatedTabs() ? AuthState::Authenticated : AuthState::Loading)
    , m_appearance(CancellationToken::create())
    , m_restoreCancel(CancellationToken::create())
    , m_offlineRetry(services.scheduler())
    , m_postSignIn(services)
    , m_agentName(services, [this] { Q_EMIT cachedAgentChanged(); })
    , m_versionGate(*this)
    , m_restore(*this)
    , m_signIn(*this)
    , m_signOut(*this)
{
}

RootViewModel::~RootViewModel()
{
    // After disappear() the listener is already cleared, so it is cleared here only when the
    // window is still shown.
    if (m_appeared)
        m_services.setBrowserFailureListener({});
    m_appearance.cancel();
    m_restoreCancel.cancel();
    // An id of 0 means no observer; disappear() resets both ids, so none is removed twice.
    if (m_signOutObserver)
        m_notifications.removeObserver(m_signOutObserver);
    if (m_signInObserver)
        m_notifications.removeObserver(m_signInObserver);
}

QString RootViewModel::authErrorDescription() const
{
    // A keyring that cannot keep the session (storing it after the browser
    // came back): what to do about it, not the Secret Service's text.
    if (m_authError) {
        // Rethrowing is the way to learn the type behind an exception_ptr. Other errors, and
        // keychain errors of other kinds, fall through to the general description below.
        try {
            std::rethrow_exception(m_authError);
        } catch (const platform::KeychainError &e) {
            if (e.kind() == platform::KeychainError::Kind::Unavailable ||
                e.kind() == platform::KeychainError::Kind::Refused)
                return auth::KeyringUnavailableError::from(e).text();
        } catch (...) {
        }
    }
    return auth::errorDescription(m_authError);
}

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

QString RootViewModel::cachedAgentName() const { return m_agentName.name(); }

QString RootViewModel::cachedAgentId() const { return m_agentName.id(); }

QString RootViewModel::buildNumber() const
{
    const QString build = m_services.buildNumber();
    return build.isEmpty() ? QStringLiteral("0") : build;
}

QString RootViewModel::fullVersion() const
{
    // Version "1.4.0" with an empty build number gives "1.4.0 (0)".
    return m_services.appVersion() + QStringLiteral(" (") + buildNumber() + QStringLiteral(")");
}

// Setting the current state again does nothing, so a repeated Offline does not push the pending
// retry back. The state is stored before the page is cleared, so listeners to that signal already
// read the new one; authStateChanged comes last, when page and timer are settled.
void RootViewModel::setAuthState(AuthState state)
{
    if (m_authState == state)
        return;
    m_authState = state;
    // The page to open by hand belongs to the wait that just ended.
    if (state != AuthState::Loading)
        setUnopenedSignInPage(std::nullopt);
    if (state == AuthState::Offline)
        armOfflineRetry();
    else
        m_offlineRetry.stop();
    Q_EMIT authStateChanged(state);
}

void RootViewModel::armOfflineRetry()
{
    m_offlineRetry.start(offlineRetryInterval, [this] {
        callSafely(logger, "RootViewModel::offlineRetry", [this] {
            if (m_authState != AuthState::Offline)
                return;
            // The timer is rearmed before the restore starts, so if the restore leaves Offline,
            // setAuthState() can stop it. It is also rearmed when the window is hidden or no
            // network is reported, so the next tick checks again.
            armOfflineRetry();
            // A network the system reports lost comes back through
            // networkConnectivityChanged; only a system that cannot tell
            // needs asking again. The offline screen stays meanwhile.
            if (m_appeared && m_services.isNetworkConnected()) {
                logger.notice(QStringLiteral("Offline with a network the system reports; retrying the restore"));
                m_restore.start();
            }
        });
    });
}

void RootViewModel::setUnopenedSignInPage(std::optional<QUrl> page)
{
    if (m_unopenedSignInPage == page)
        return;
    m_unopenedSignInPage = std::move(page);
    Q_EMIT unopenedSignInPageChanged();
}

void RootViewModel::browserDidNotOpen(const QUrl &page)
{
    // Only the interactive sign-in on screen now shows it.
    if (m_authState != AuthState::Loading || !m_isInteractiveSignIn)
        return;
    logger.notice(QStringLiteral("The sign-in page did not open; offering its link"));
    setUnopenedSignInPage(page);
}

void RootViewModel::setAuthError(std::exception_ptr error)
{
    // Two errors are not compared: replacing one with another signals each time, and only clearing
    // an already empty error is silent.
    if (!m_authError && !error)
        return;
    m_authError = std::move(error);
    Q_EMIT authErrorChanged();
}

void RootViewModel::setVersionSupported(std::optional<bool> supported)
{
    // No answer and false are different values here, so a first answer of false is signalled too.
    if (m_isVersionSupported == supported)
        return;
    m_isVersionSupported = supported;
    Q_EMIT isVersionSupportedChanged();
}

void RootViewModel::breadcrumb(int level, const QString &category, const QString &message, const QVariantMap &data)
{
    Breadcrumb crumb;
    // The level comes in as a plain int and is cast unchecked, so callers must pass a
    // Breadcrumb::Level value.
    crumb.level = static_cast<Breadcrumb::Level>(level);
    crumb.category = category;
    crumb.message = message;
    crumb.data = data;
    m_services.crashReporter().addBreadcrumb(crumb);
}

// Window lifecycle

void RootViewModel::appear()
{
    // A second call without disappear() between is ignored; otherwise the observers would be
    // registered twice and the first ids lost.
    if (m_appeared)
        return;
    m_appeared = true;
    // disappear() cancelled the previous token, and work started with that one would be cancelled
    // from the outset.
    m_appearance = CancellationToken::create();
    m_services.setBrowserFailureListener(
        guarded(logger, "RootViewModel::browserDidNotOpen",
                [this, alive = QPointer<RootViewModel>(this)](const QUrl &page) {
                    if (alive)
                        browserDidNotOpen(page);
                }));
    m_signOutObserver = m_notifications.addObserver(NotificationName::signOutRequested, this,
                                                    [this](const Notification &) { startSignOut(); });
    m_signInObserver = m_notifications.addObserver(NotificationName::signInRequested, this,
                                                   [this](const Notification &) {
                                                       // A sign-in request counts only on the signed-out
                                                       // screen; while loading, signed in or offline it is
                                                       // dropped.
                                                       if (m_authState == AuthState::Unauthenticated)
                                                           startSignIn(auth::ZelmAuthMethod::Google);
                                                   });
    m_restore.start();
    startRevocationRetry();
    restartVersionCheck();
}

// The offline timer is left running: its callback sees m_appeared false and skips the restore.
void RootViewModel::disappear()
{
    if (!m_appeared)
        return;
    m_appeared = false;
    m_appearance.cancel();
    m_services.setBrowserFailureListener({});
    m_notifications.removeObserver(std::exchange(m_signOutObserver, 0));
    m_notifications.removeObserver(std::exchange(m_signInObserver, 0));
    m_versionGate.stop();
}

// Uses the current appearance token, so appear() has to renew the token before calling this.
void RootViewModel::startRevocationRetry()
{
    detach(m_services.retryPendingServerRevocations(m_appearance), logger, "retryPendingServerRevocations");
}

// Observers

namespace {

// Takes the services and a TaskLife instead of the model, and tests the life after the first wait
// before using the services again. Pending foregrounds are persisted only when the services report
// being synced.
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

// A returning network replaces the version check at once, without waiting out its back-off, but
// only while the window is shown. The connection input is told of both gain and loss.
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
        // Leaving Offline first stops the retry timer and shows the loading state; the timer's own
        // retries keep the offline screen instead.
        setAuthState(AuthState::Loading);
        m_restore.start();
    }
}

// Only a change to true acts. The authentication state is not set here; the rejected credential is
// reported as a connection input.
void RootViewModel::sessionExpiredChanged(bool expired)
{
    if (!expired)
        return;
    m_services.consumeSessionExpired();
    m_services.track(QStringLiteral("session_expired_reestablish"), {});
    m_services.handleConnectionInput(auth::ConnectionInput::credentialRejected());
}

// Actions

void RootViewModel::returnToProviderSelection() { m_signIn.returnToProviderSelection(); }

void RootViewModel::startSignIn(auth::ZelmAuthMethod method) { m_signIn.start(method); }

void RootViewModel::retrySignIn(bool recordRetryEvent) { m_signIn.retry(recordRetryEvent); }

void RootViewModel::startSignOut() { m_signOut.start(); }

// The jobs

QCoro::Task<void> RootViewModel::restoreSession() { return m_restore.restore(); }

QCoro::Task<void> RootViewModel::signIn(auth::ZelmAuthMethod method) { return m_signIn.signIn(method); }

QCoro::Task<void> RootViewModel::signOut() { return m_signOut.signOut(); }

QCoro::Task<void> RootViewModel::transitionToReauthentication(std::exception_ptr error,
                                                              std::int64_t restoreGeneration,
                                                              std::uint64_t authGeneration)
{
    return m_restore.transitionToReauthentication(std::move(error), restoreGeneration, authGeneration);
}

// The session is bound before the state changes, so listeners to authStateChanged find the
// services bound. When the model already started as Authenticated, setAuthState() does nothing,
// but binding and persisting still take place.
void RootViewModel::publishSignedIn(const auth::ZelmCredentials &credentials, const QString &reason)
{
    m_postSignIn.bindSession(credentials, reason);
    setAuthState(AuthState::Authenticated);
    m_postSignIn.persistPendingForegrounds();
}

QCoro::Task<void> RootViewModel::runPostSignIn()
{
    // The life is taken before the wait because the model may be gone when the coroutine resumes;
    // m_agentName must not be touched before the test.
    const TaskLife life = m_guard.life();
    m_postSignIn.start();
    auto authenticated = m_postSignIn.onAuthenticated();
    co_await authenticated;
    if (!life)
        co_return;
    m_agentName.fetch();
}

void RootViewModel::restartVersionCheck() { m_versionGate.restart(); }

void RootViewModel::fetchAndCacheAgentName() { m_agentName.fetch(); }

} // namespace zelm::mainwindow

#include "moc_RootViewModel.cpp"
