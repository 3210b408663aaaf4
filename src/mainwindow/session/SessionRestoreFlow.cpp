/*
 * Turns a stored session into a signed-in window, or settles on the offline or sign-in state.
 * restore() runs the attempts and hands a success to publishRestoredSession(); a failure goes
 * through SessionRestoreFailureDecider, and a rejected session goes on to
 * transitionToReauthentication(). The methods share the model's sign-in generation, read before
 * the first suspension and compared again later, so a restore that has been overtaken drops its
 * result. After a co_await, `life` must be tested before m_model is touched, because the flow may
 * be gone by then.
 */
#include "mainwindow/session/SessionRestoreFlow.h"

#include "auth/ZelmAuthError.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "mainwindow/session/RejectedRestoreTransition.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/session/SessionRestore.h"
#include "telemetry/CrashReporter.h"

#include <chrono>

namespace zelm::mainwindow {

namespace {

const Logger logger("auth");

using AuthState = RootViewModel::AuthState;
using Level = RootServices::LogLevel;
using telemetry::Breadcrumb;

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Gives the tear-down callback a task to return when `life` has ended. The callback can then stay
// a plain lambda rather than a coroutine, whose captures would live in the closure and not in the
// coroutine frame.
QCoro::Task<void> nothing() { co_return; }

} // namespace

SessionRestoreFlow::SessionRestoreFlow(RootViewModel &model) : m_model(model) {}

void SessionRestoreFlow::start() { detach(restore(), logger, "restoreSession"); }

QCoro::Task<void> SessionRestoreFlow::restore()
{
    const TaskLife life = m_guard.life();
    // Tabs that can be reused need no login. This path returns before the cancel below, so a
    // restore already under way is not disturbed by it.
    if (m_model.m_tabHost.canReuseAuthenticatedTabs()) {
        m_model.setAuthState(AuthState::Authenticated);
        co_return;
    }
    m_model.setDesktopRestoreTimedOut(false);
    logger.notice(QStringLiteral("restoreSession starting"));
    m_model.m_services.log(QStringLiteral("restoreSession starting"), Level::Info, QStringLiteral("auth"), {});

    // Ends with the window's content, with the model, or when a newer
    // restore or sign-in takes over; an ended restore publishes nothing.
    const CancellationToken cancel = CancellationToken::create();
    // The earlier token must be cancelled before it is replaced, or nobody could reach the restore
    // that waits on it. A restore does not advance m_signInGeneration, so two restores can hold
    // the same number, and this token is what ends the older one. SignInFlow::signIn() cancels it
    // too.
    m_model.m_restoreCancel.cancel();
    m_model.m_restoreCancel = cancel;
    const CancelLink byWindow(m_model.m_appearance, cancel);
    const CancelLink byOwner(life.token(), cancel);

    // Both numbers are read before any suspension, so they describe the session as it was when
    // this restore began. SignInFlow advances the first on a sign-in and on a return to the
    // providers.
    const std::int64_t restoreGeneration = m_model.m_signInGeneration;
    const std::uint64_t authGeneration = m_model.m_services.authGeneration();

    // With three attempts, i runs 0, 1, 2. On the last one `i < attempts - 1` is false, so the
    // decider cannot answer Retry and the loop is left through one of the co_returns.
    for (int i = 0; i < attempts; ++i) {
        if (m_model.m_signInGeneration != restoreGeneration) {
            logger.notice(QStringLiteral("Dropping superseded session restore before attempt %1").arg(i + 1));
            co_return;
        }
        if (cancel.isCancelled()) {
            logger.notice(QStringLiteral("Session restore ended with its window before attempt %1").arg(i + 1));
            co_return;
        }
        logger.notice(QStringLiteral("loginFromCache attempt %1/%2").arg(i + 1).arg(attempts));
        auto login = m_model.m_services.loginFromCache(cancel);
        RootServices::LoginResult result = co_await login;
        if (!life)
            co_return;
        // Tested before the token because signIn() changes both, so the log names the newer
        // sign-in as the cause. A login that succeeded is dropped here as well.
        if (m_model.m_signInGeneration != restoreGeneration) {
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
        // The error is classified by type, and the network is asked now rather than at the start,
        // so a connection lost during the attempt counts.
        const auto action =
            SessionRestoreFailureDecider::decide(error, i < attempts - 1, m_model.m_services.isNetworkConnected());
        switch (action) {
        case SessionRestoreFailureAction::Retry: {
            m_model.breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"),
                       QStringLiteral("Session restore transient failure — retrying"),
                       {{QStringLiteral("error"), auth::errorDescription(error)}, {QStringLiteral("attempt"), i + 1}});
            // The wait doubles from one second: i = 0 gives 1 s and i = 1 gives 2 s. There is no
            // wait after the last attempt. The token cuts the wait short when the window, the flow
            // or a newer sign-in ends this restore.
            auto wait = sleep(m_model.m_services.scheduler(), std::chrono::seconds(1LL << i), cancel);
            try {
                co_await wait;
            } catch (const Cancelled &) {
                // The checks at the top of the loop decide what follows.
            }
            // The wait may have been cancelled by the end of the flow itself, so this comes before
            // the loop reads m_model again.
            if (!life)
                co_return;
            // Leaves the switch only; the for loop then goes on to the next attempt.
            break;
        }
        case SessionRestoreFailureAction::ShowOffline:
            // Being offline is not recorded through reportFailedRestore(), so it produces no
            // error-level record.
            m_model.setAuthState(AuthState::Offline);
            logger.notice(QStringLiteral("Session restore failed while offline — showing offline view"));
            m_model.m_services.log(QStringLiteral("Session restore failed (offline)"), Level::Info, QStringLiteral("auth"),
                           {{QStringLiteral("attempt"), QString::number(i + 1)}});
            m_model.m_services.track(QStringLiteral("session_restore_offline"), {});
            co_return;
        case SessionRestoreFailureAction::ShowSignIn:
            reportFailedRestore(error, i + 1);
            m_model.setAuthState(AuthState::Unauthenticated);
            m_model.m_tabHost.stopDeferringActivations();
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

// Records one failure in the local log, the services' log, analytics and the breadcrumbs. The
// error's type changes only the levels and fields. For a missing keychain item on the first
// attempt, the local log gets an info line and the services' log a Debug entry with signed_out
// "true" and attempt "1", yet "session_restore_failed" is still tracked.
void SessionRestoreFlow::reportFailedRestore(const std::exception_ptr &error, int attempt)
{
    const bool terminal = auth::ZelmAuthError::isTerminalAuth(error);
    const QString description = auth::errorDescription(error);
    // Decided by the error's type: a missing session is the normal signed-out
    // case, not a failure worth an error record.
    const bool signedOut = isNoStoredSession(error);
    if (signedOut)
        logger.info(QStringLiteral("No stored session; showing sign-in"));
    else
        logger.error(QStringLiteral("Session restore failed (terminal: %1, attempt: %2) — %3")
                         .arg(terminal ? 1 : 0)
                         .arg(attempt)
                         .arg(description));
    m_model.m_services.log(QStringLiteral("Session restore failed"), signedOut ? Level::Debug : Level::Error,
                   QStringLiteral("auth"),
                   {{QStringLiteral("terminal"), boolText(terminal)},
                    {QStringLiteral("attempt"), QString::number(attempt)},
                    {QStringLiteral("signed_out"), boolText(signedOut)},
                    {QStringLiteral("error"), description}});
    m_model.m_services.track(QStringLiteral("session_restore_failed"), {});
    m_model.breadcrumb(int(Breadcrumb::Level::Warning), QStringLiteral("auth"), QStringLiteral("Session restore failed"),
               {{QStringLiteral("error"), description}, {QStringLiteral("attempt"), attempt}});
}

QCoro::Task<void> SessionRestoreFlow::publishRestoredSession(auth::ZelmCredentials credentials,
                                                           std::int64_t restoreGeneration, std::uint64_t authGeneration)
{
    const TaskLife life = m_guard.life();
    const std::uint64_t currentAuthGeneration = m_model.m_services.authGeneration();
    // Both generations must still match. If the restore began with 4 and 7 and the services now
    // report 8, the result is dropped although no new sign-in was made. There is no co_await
    // between this test and publishSignedIn(), so no other coroutine on this thread can slip in
    // between.
    if (!SessionRestorePublicationPolicy::shouldPublish(restoreGeneration, m_model.m_signInGeneration, authGeneration,
                                                           currentAuthGeneration)) {
        logger.notice(QStringLiteral("Dropping session restore success after auth boundary advanced"));
        co_return;
    }
    m_model.publishSignedIn(credentials, QStringLiteral("session_restored"));
    logger.notice(QStringLiteral("Session restored successfully — transitioning to authenticated"));
    m_model.m_services.log(QStringLiteral("Session restored — authenticated"), Level::Info, QStringLiteral("auth"), {});
    m_model.m_services.track(QStringLiteral("session_restored"), {});
    auto postSignIn = m_model.runPostSignIn();
    co_await postSignIn;
    if (!life)
        co_return;
    m_model.breadcrumb(int(Breadcrumb::Level::Info), QStringLiteral("auth"), QStringLiteral("Session restored from cache"));
}

namespace {

// Takes its arguments by value, so they live in the coroutine frame and do not depend on the
// lambda that calls it. `services` is a raw pointer into the model's services, so `life` must be
// tested before each use of it.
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

QCoro::Task<void> SessionRestoreFlow::transitionToReauthentication(std::exception_ptr error,
                                                                 std::int64_t restoreGeneration,
                                                                 std::uint64_t authGeneration)
{
    const TaskLife life = m_guard.life();
    if (m_model.m_signInGeneration != restoreGeneration)
        co_return;
    // Without a ticket the transition stops here: nothing is torn down and the auth state stays as
    // it was.
    auto preparing = m_model.m_services.prepareForTerminalLogout(authGeneration);
    const std::optional<auth::ZelmLogoutTicket> ticket = co_await preparing;
    if (!life || !ticket)
        co_return;

    const auth::ZelmLogoutTicket logoutTicket = *ticket;
    // The steps are passed as callbacks, and each one that uses the model has its own copy of
    // `life`, because the flow can end while a step is suspended. The first callback tells whether
    // this restore is still the current one; its && keeps m_model from being read once `life` has
    // ended. The last sets the error before the state, so whoever reacts to Unauthenticated finds
    // the reason in place.
    auto transition = RejectedRestoreTransition::run(
        [this, life, restoreGeneration] { return life && m_model.m_signInGeneration == restoreGeneration; },
        [] {
            // The terminal logout ticket already invalidated the local session.
        },
        [this, life] {
            if (!life)
                return;
            m_model.m_services.setIsSynced(false);
            m_model.m_services.resetEngagementForAuthenticationBoundary();
            m_model.m_services.applySession(auth::SessionPhase::SignedOut, QStringLiteral("session_restore_rejected"));
        },
        [this, life] {
            if (!life)
                return;
            m_model.m_services.clearCachedAuthInfo();
            m_model.m_services.clearLaunchAvatar();
            m_model.m_services.resetPanelsForAuthenticationBoundary();
        },
        [this, life] {
            if (life)
                m_model.m_postSignIn.stop();
        },
        [this, life] { return life ? m_model.m_tabHost.tearDown() : nothing(); },
        [services = &m_model.m_services, life, logoutTicket] { return logoutIfCurrent(services, logoutTicket, life); },
        [this, life, error] {
            if (!life)
                return;
            m_model.setAuthError(error);
            m_model.setAuthState(AuthState::Unauthenticated);
        });
    co_await transition;
}
} // namespace zelm::mainwindow
