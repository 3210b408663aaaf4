// Revokes signed-out sessions on the server, through the persistent list of
// pending revocations so none is lost to a network failure or a quit.

#include "auth/ZelmAuthError.h"
#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmAuthService.h"
#include "core/Logger.h"
#include "core/Worker.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"

#include <chrono>

namespace zelm::auth {

namespace {
const Logger logger("auth-revocation");

constexpr auto revocationTimeout = std::chrono::seconds(10);
constexpr int maxAttempts = 3;


// The path starts with a slash, so it replaces whatever path the origin has: an origin ending in
// /app still gives /api/auth/zelm/logout on the same host.
QUrl logoutEndpoint(const QUrl &webOrigin)
{
    return webOrigin.resolved(QUrl(QStringLiteral("/api/auth/zelm/logout")));
}
} // namespace

// Lists the token first and then works through the whole list, so a token that cannot be revoked
// now stays listed for a later retry. Only when listing fails is it sent directly, with no list
// behind it. The parameters are taken by value because a coroutine's reference parameters can
// dangle once it suspends.
QCoro::Task<void> ZelmAuthProvider::revokeServerSession(ZelmLogoutTicket ticket, CancellationToken cancel)
{
    // Taken before the first suspension: the provider may be destroyed during a co_await, so it is
    // tested before a member is touched again.
    const auto life = m_guard.life();
    if (!ticket.sessionToken || ticket.sessionToken->isEmpty())
        co_return;
    ZelmAuthService service(*m_deps.authContext);
    const QString token = *ticket.sessionToken;
    // The lambda owns copies of the service and the token, so the worker needs nothing from this
    // coroutine's frame. The context behind the service still has to outlive the call.
    auto enqueue = onWorker([service, token]() mutable { return service.enqueuePendingSessionRevocation(token); });
    const bool listed = co_await enqueue;
    if (!life)
        co_return;
    if (listed) {
        co_await retryPendingServerRevocations(cancel);
        co_return;
    }
    // The keychain could not keep it: try now, or never.
    co_await revokeServerSessionWithBackoff(token, cancel);
}

QCoro::Task<void> ZelmAuthProvider::retryPendingServerRevocations(CancellationToken cancel)
{
    const auto life = m_guard.life();
    // An isolated client never revokes the user's session.
    if (m_state->isIsolatedClient())
        co_return;
    // One pass over the list at a time. The list is loaded after the turn is won, so a waiting
    // pass sees what the pass before it removed.
    TurnGate::Turn turn = co_await m_revocationGate.waitForTurn();
    if (!life)
        co_return;
    ZelmAuthService service(*m_deps.authContext);
    auto load = onWorker([service]() mutable { return service.pendingSessionRevocations(); });
    const std::optional<QStringList> pending = co_await load;
    if (!life || !pending)
        co_return;
    // Walks the copy loaded above; a token listed meanwhile waits for a later pass.
    for (const QString &token : *pending) {
        if (cancel.isCancelled())
            co_return;
        const bool done = co_await revokeServerSessionWithBackoff(token, cancel);
        if (!life)
            co_return;
        // The server cannot be reached or fails: this token and every later
        // one wait for the next retry, so a broken server costs three
        // requests per retry, not three per listed token.
        if (!done)
            co_return;
        // Removed only after the server has answered. If the app quits in between, the token is
        // sent again later, and a 401, 404 or 410 then counts as done.
        auto remove = onWorker([service, token]() mutable { service.removePendingSessionRevocation(token); });
        co_await remove;
        if (!life)
            co_return;
    }
}

// True means the server session is gone. False covers exhausted attempts, cancellation and a
// destroyed provider alike, so the retry loop checks its own life before it acts on the answer.
QCoro::Task<bool> ZelmAuthProvider::revokeServerSessionWithBackoff(QString sessionToken, CancellationToken cancel)
{
    const auto life = m_guard.life();
    for (int attempt = 1;; ++attempt) {
        if (co_await revokeServerSessionOnce(sessionToken, cancel))
            co_return true;
        if (!life || attempt == maxAttempts || cancel.isCancelled())
            co_return false;
        try {
            // Doubles per attempt: 1 << 0 is 1 s after the first failure, 1 << 1 is 2 s after the
            // second. The third failure returns above, before any wait.
            const Duration wait = std::chrono::seconds(1 << (attempt - 1));
            co_await zelm::sleep(*m_deps.scheduler, wait, cancel);
        } catch (const Cancelled &) {
            co_return false;
        }
        if (!life)
            co_return false;
    }
}

QCoro::Task<bool> ZelmAuthProvider::revokeServerSessionOnce(QString sessionToken, CancellationToken cancel)
{
    const auto life = m_guard.life();
    const QUrl url = logoutEndpoint(m_deps.webOrigin);
    if (!url.isValid())
        co_return false;
    // The session token never goes to a plain-http host.
    if (!platform::HttpClient::maySendCredentials(url)) {
        logger.error(QStringLiteral("refusing to send the session to an insecure web origin"));
        co_return false;
    }
    const ClientMetadata metadata = clientMetadata();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout = revocationTimeout;
    request.headers = {{"Authorization", "Bearer " + sessionToken.toUtf8()},
                       {"Content-Type", "application/json"},
                       {"User-Agent", metadata.userAgent.toUtf8()}};

    // Both outcomes are kept until the life check below, since handling either one uses m_deps.
    std::optional<platform::HttpResponse> response;
    std::exception_ptr error;
    try {
        response = co_await m_deps.http->send(std::move(request), cancel);
    } catch (...) {
        error = std::current_exception();
    }
    if (!life)
        co_return false;
    if (error) {
        if (ZelmAuthError::isCancellation(error, cancel.isCancelled()))
            co_return false;
        m_deps.analytics->log(QStringLiteral("Native session revocation failed"), telemetry::Analytics::LogLevel::Warn,
                              QStringLiteral("auth"), {{QStringLiteral("error"), errorDescription(error)}});
        co_return false;
    }
    // No error means the send assigned a response, so the optional holds a value here.
    const int status = response->status;
    if (status >= 200 && status <= 299) {
        m_deps.analytics->log(QStringLiteral("Native session revoked"), telemetry::Analytics::LogLevel::Info,
                              QStringLiteral("auth"));
        co_return true;
    }
    // The server no longer knows the session: nothing left to revoke.
    if (status == 401 || status == 404 || status == 410) {
        m_deps.analytics->log(QStringLiteral("Native session already revoked"), telemetry::Analytics::LogLevel::Info,
                              QStringLiteral("auth"), {{QStringLiteral("status_code"), QString::number(status)}});
        co_return true;
    }
    // Any other status, such as 500, counts as a failure, which leaves the token to another
    // attempt.
    m_deps.analytics->log(QStringLiteral("Native session revocation failed"), telemetry::Analytics::LogLevel::Warn,
                          QStringLiteral("auth"), {{QStringLiteral("status_code"), QString::number(status)}});
    co_return false;
}

} // namespace zelm::auth
