#include "auth/recovery/AppConnectionCoordinator.h"

#include "auth/ZelmAuthError.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/NotificationNames.h"

#include <algorithm>
#include <exception>

namespace zelm::auth {

namespace {
const Logger logger("webauth");
const QString webauth = QStringLiteral("webauth");

// A tab path may carry a query or fragment; logs and records take the path.
QString routePath(const QString &route)
{
    qsizetype cut = route.size();
    for (const QChar mark : {QLatin1Char('?'), QLatin1Char('#')}) {
        if (const qsizetype at = route.indexOf(mark); at >= 0)
            cut = std::min(cut, at);
    }
    return route.left(cut);
}
} // namespace

AppConnectionCoordinator::AppConnectionCoordinator(Dependencies dependencies, CoordinatorConfig config)
    : m_deps(std::move(dependencies))
{
    m_coordinator = std::make_unique<ConnectionCoordinator>(config, *m_deps.scheduler, makeActions());
}

ConnectionCoordinator::Actions AppConnectionCoordinator::makeActions()
{
    ConnectionCoordinator::Actions actions;
    actions.perform = [this](RecoveryKind kind) { return performRecovery(std::move(kind)); };
    actions.signOut = [this] { return signOut(); };
    actions.onPhase = [this](ConnectionPhase phase, const QString &reason) {
        if (m_deps.publishPhase)
            m_deps.publishPhase(phase, reason);
    };
    return actions;
}

QCoro::Task<void> AppConnectionCoordinator::signOut()
{
    // The root view observes it and runs its full sign-out.
    if (m_deps.notifications)
        m_deps.notifications->post(NotificationName::signOutRequested);
    co_return;
}

QCoro::Task<ReestablishOutcome> AppConnectionCoordinator::performRecovery(RecoveryKind kind)
{
    const TaskLife life = m_guard.life();
    if (kind.kind == RecoveryKind::Kind::WebSession) {
        auto reestablish = reestablishWebSession(kind.route);
        const ReestablishOutcome outcome = co_await reestablish;
        if (!life)
            co_return ReestablishOutcome::TransientFailure;
        co_return outcome;
    }
    auto login = relogin(std::move(kind));
    const ReestablishOutcome outcome = co_await login;
    if (!life)
        co_return ReestablishOutcome::TransientFailure;
    co_return outcome;
}

QCoro::Task<ReestablishOutcome> AppConnectionCoordinator::relogin(RecoveryKind kind)
{
    const auto life = m_guard.life();
    const bool foreground = kind.kind == RecoveryKind::Kind::Foreground;
    std::exception_ptr failure;
    try {
        if (foreground) {
            // The tabs run their own resume checks whatever the re-login does.
            if (m_deps.notifications)
                m_deps.notifications->post(NotificationName::webViewForegroundResume);
        } else {
            // A stall or a refusal may come from the cached token itself.
            m_deps.invalidateCachedToken();
        }
        const LoginResult result = co_await m_deps.loginFromCache();
        failure = result.error();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return ReestablishOutcome::TransientFailure;
    // Only the server's refusal of the session is final; a cancellation or a
    // network error is worth another try.
    const bool refused = failure && ZelmAuthError::isTerminalAuth(failure);
    if (kind.kind == RecoveryKind::Kind::SocketStall && !refused && m_deps.restartStalledConnection) {
        // The client keeps waiting out its own back-off (or a connect that
        // never completes); a stall recovery starts a socket now.
        callSafely(logger, "restartConnection", m_deps.restartStalledConnection);
    }
    if (failure)
        co_return refused ? ReestablishOutcome::Rejected : ReestablishOutcome::TransientFailure;
    if (!foreground)
        co_return ReestablishOutcome::Recovered;
    try {
        co_await m_deps.retryPendingRecordings();
    } catch (...) {
        logEscapedException(logger, "retryAllPending", std::current_exception());
    }
    if (!life)
        co_return ReestablishOutcome::Recovered;
    callSafely(logger, "reloadStaleTabs", [this] { m_deps.reloadStaleTabs(m_deps.scheduler->wallNow()); });
    co_return ReestablishOutcome::Recovered;
}

QCoro::Task<ReestablishOutcome> AppConnectionCoordinator::reestablishWebSession(QString route)
{
    const auto life = m_guard.life();
    const QString path = routePath(route);
    logger.notice(QStringLiteral("Web session lost — re-establishing in place (route: %1)").arg(path));
    m_deps.analytics.log(QStringLiteral("Web session lost — re-establishing"), AnalyticsSink::Level::Info, webauth,
                         {{QStringLiteral("route"), path}});
    std::exception_ptr failure;
    try {
        co_await m_deps.establishFreshWebSession(route);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return ReestablishOutcome::TransientFailure;
    if (failure) {
        // Never a refusal: a failed web hand-over must not sign the user out.
        const QString description = errorDescription(failure);
        logger.error(QStringLiteral("Web re-establish failed (not signing out): %1").arg(description));
        m_deps.analytics.log(QStringLiteral("Web re-establish failed"), AnalyticsSink::Level::Warn, webauth,
                             {{QStringLiteral("error"), description}});
        co_return ReestablishOutcome::TransientFailure;
    }
    callSafely(logger, "reload", [this] { m_deps.reloadActiveTab(); });
    m_deps.analytics.track(QStringLiteral("web_session_reestablished"));
    co_return ReestablishOutcome::Recovered;
}

} // namespace zelm::auth
