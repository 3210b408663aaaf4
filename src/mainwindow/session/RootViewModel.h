#pragma once

#include "auth/ZelmAuthMethod.h"
#include "auth/ZelmCredentials.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "core/NotificationCenter.h"
#include "core/TaskGuard.h"
#include "mainwindow/session/AgentNameCache.h"
#include "mainwindow/session/PostSignInServices.h"
#include "mainwindow/session/RootServices.h"
#include "mainwindow/session/RootVersionGate.h"
#include "mainwindow/session/SessionRestoreFlow.h"
#include "mainwindow/session/SignInFlow.h"
#include "mainwindow/session/SignOutFlow.h"
#include "tabhost/handshake/RootTabHost.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace zelm::mainwindow {

// The view-independent half of the main window's root view: the
// authentication state the widget shows a screen for, and the window's
// lifecycle that starts what moves it. The jobs themselves have their own
// types: the session restore (SessionRestoreFlow), the interactive sign-in
// (SignInFlow), the sign-out (SignOutFlow), the services bound to a
// signed-in session (PostSignInServices), the version gate
// (RootVersionGate) and the cached agent name (AgentNameCache); the phone
// sign-in roll-out is PhoneSignInAvailability. The widget forwards the
// user's actions here. One per main window; main thread.
class RootViewModel : public QObject {
    Q_OBJECT
public:
    enum class AuthState { Loading, Unauthenticated, Authenticated, Offline };
    Q_ENUM(AuthState)

    static inline const QString cachedAgentNameKey = AgentNameCache::nameKey;
    static inline const QString cachedAgentIdKey = AgentNameCache::idKey;
    static inline const QString defaultAgentName = AgentNameCache::defaultName;
    // While offline and the system reports a network (it may not know), the
    // restore is tried again this often.
    static constexpr Duration offlineRetryInterval = std::chrono::seconds(30);

    // The services, the tab host and the centre must outlive the model.
    // Starts `Authenticated` when the tab host's tabs can be reused, else
    // `Loading`. Nothing runs until appear().
    RootViewModel(RootServices &services, tabhost::RootTabHost &tabHost, NotificationCenter &notifications,
                     QObject *parent = nullptr);
    ~RootViewModel() override;

    RootServices &services() const { return m_services; }
    tabhost::RootTabHost &tabHost() const { return m_tabHost; }

    AuthState authState() const { return m_authState; }
    // The last sign-in failure (none when cleared), and its text for the
    // sign-in screen.
    std::exception_ptr authError() const { return m_authError; }
    QString authErrorDescription() const;
    auth::ZelmAuthMethod selectedAuthMethod() const { return m_selectedAuthMethod; }
    // The sign-in page the browser did not open, while the sign-in still
    // waits for it: for the user to copy and open by hand.
    std::optional<QUrl> unopenedSignInPage() const { return m_unopenedSignInPage; }
    std::int64_t signInGeneration() const { return m_signInGeneration; }
    // Set by the first interactive sign-in, for the life of the model.
    bool isInteractiveSignIn() const { return m_isInteractiveSignIn; }
    // None until the version check answered; only false blocks the window.
    std::optional<bool> isVersionSupported() const { return m_isVersionSupported; }
    std::int64_t versionCheckRetryGeneration() const { return m_versionCheckRetryGeneration; }

    // The desktop restore timer's flag: reset by a restore that begins, set
    // by the widget's 30 s timer.
    bool desktopRestoreTimedOut() const { return m_desktopRestoreTimedOut; }
    void setDesktopRestoreTimedOut(bool timedOut);
    // The desktop content view's bootstrap failure report.
    bool desktopBootstrapFailed() const { return m_desktopBootstrapFailed; }
    void setDesktopBootstrapFailed(bool failed);

    // Kept in the user defaults under "cachedAgentName" / "cachedAgentId".
    QString cachedAgentName() const;
    QString cachedAgentId() const;

    // The version text sent with the sign-in events: "<version> (<build>)".
    QString fullVersion() const;
    QString buildNumber() const;

    // The window's content appeared: restores the session, retries pending
    // server revocations, starts the version check and observes the sign-in
    // and sign-out requests. disappear() cancels those tasks; a restore in
    // flight then ends without effect.
    void appear();
    void disappear();
    bool isAppeared() const { return m_appeared; }

    // Fed by the app's wiring from the network monitor and the backend
    // session flags; changes only.
    void networkConnectivityChanged(bool connected);
    void sessionExpiredChanged(bool expired);

    // The screens' actions.
    // Back from the signing-in screen: an interactive sign-in in flight then
    // drops its result.
    void returnToProviderSelection();
    // Starts signIn(method) in a task bound to the model.
    void startSignIn(auth::ZelmAuthMethod method);
    // The signing-in screen's and the overlays' retry: a sign-in with the
    // last selected method; `recordRetryEvent` sends
    // "login_browser_retry_pressed" first (the classic layout).
    void retrySignIn(bool recordRetryEvent);
    void startSignOut();

    // The flows themselves; each ends quietly when the model goes away.
    QCoro::Task<void> restoreSession();
    QCoro::Task<void> signIn(auth::ZelmAuthMethod method);
    QCoro::Task<void> signOut();
    QCoro::Task<void> transitionToReauthentication(std::exception_ptr error, std::int64_t restoreGeneration,
                                                   std::uint64_t authGeneration);
    // Runs until cancelled; restarted by a change of
    // versionCheckRetryGeneration.
    void restartVersionCheck();
    void fetchAndCacheAgentName();

Q_SIGNALS:
    void authStateChanged(zelm::mainwindow::RootViewModel::AuthState state);
    void authErrorChanged();
    void selectedAuthMethodChanged();
    void isInteractiveSignInChanged(bool interactive);
    void isVersionSupportedChanged();
    void desktopRestoreTimedOutChanged(bool timedOut);
    void desktopBootstrapFailedChanged(bool failed);
    void cachedAgentChanged();
    void unopenedSignInPageChanged();

private:
    friend class RootVersionGate;
    friend class SessionRestoreFlow;
    friend class SignInFlow;
    friend class SignOutFlow;

    void setAuthState(AuthState state);
    void setAuthError(std::exception_ptr error);
    void setUnopenedSignInPage(std::optional<QUrl> page);
    void browserDidNotOpen(const QUrl &page);
    void armOfflineRetry();
    void setVersionSupported(std::optional<bool> supported);
    void startRevocationRetry();
    // What a restore and a sign-in both do once they hold credentials.
    void publishSignedIn(const auth::ZelmCredentials &credentials, const QString &reason);
    // After publishSignedIn, for a sign-in and a restore alike: starts the
    // signed-in services, waits for their device registration, then fetches
    // the agent's name.
    QCoro::Task<void> runPostSignIn();
    void breadcrumb(int level, const QString &category, const QString &message, const QVariantMap &data = {});

    RootServices &m_services;
    tabhost::RootTabHost &m_tabHost;
    NotificationCenter &m_notifications;

    AuthState m_authState;
    bool m_desktopRestoreTimedOut = false;
    bool m_desktopBootstrapFailed = false;
    std::exception_ptr m_authError;
    auth::ZelmAuthMethod m_selectedAuthMethod = auth::ZelmAuthMethod::Google;
    std::int64_t m_signInGeneration = 0;
    bool m_isInteractiveSignIn = false;
    std::optional<QUrl> m_unopenedSignInPage;
    std::optional<bool> m_isVersionSupported;
    std::int64_t m_versionCheckRetryGeneration = 0;

    bool m_appeared = false;
    NotificationCenter::ObserverId m_signOutObserver = 0;
    NotificationCenter::ObserverId m_signInObserver = 0;
    // Cancelled by disappear(): the restore and the other appearance tasks.
    CancellationToken m_appearance;
    // Cancelled by a newer sign-in: the restore running now.
    CancellationToken m_restoreCancel;
    // Armed while offline.
    ScopedTimer m_offlineRetry;

    PostSignInServices m_postSignIn;
    AgentNameCache m_agentName;
    RootVersionGate m_versionGate;
    SessionRestoreFlow m_restore;
    SignInFlow m_signIn;
    SignOutFlow m_signOut;
    // Last, so it goes first.
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
