// Renews the backend token shortly before it expires.

#include "auth/AuthTelemetry.h"
#include "auth/JwtClaims.h"
#include "auth/ZelmAuthError.h"
#include "auth/ZelmAuthProvider.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "telemetry/CrashReporter.h"

#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelm::auth {

namespace {
const Logger logger("auth-refresh");

constexpr double refreshLeadSeconds = 60;
constexpr double minimumWaitSeconds = 5;
// Longer waits are slept in pieces; a token valid for centuries still works.
constexpr double longestSingleWaitSeconds = 24 * 3600;

Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

// The exception is rethrown because that is the way to learn its type. The pointer must not be
// null; the refresh loop calls this only after a fetch that threw.
std::optional<std::int64_t> retryAfterHint(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ZelmAuthError &e) {
        if (e.kind() == ZelmAuthError::Kind::TokenFetchFailed)
            return e.retryAfterSeconds();
    } catch (...) {
    }
    return std::nullopt;
}
} // namespace

// A server hint wins and is capped at a minute, so 120 gives 60, without jitter. Otherwise
// failures 1, 2, 3 and 4 give 5, 10, 20 and 40 seconds; from the fifth on, 80 is cut to 60. Up to
// one second of jitter is added to these.
double ZelmAuthProvider::transientBackoffSeconds(int consecutiveFailures, std::optional<std::int64_t> retryAfterHint)
{
    if (retryAfterHint && *retryAfterHint >= 1)
        return double(std::min<std::int64_t>(*retryAfterHint, 60));
    const int k = std::min(std::max(consecutiveFailures - 1, 0), 4);
    const double base = std::min(5.0 * double(1 << k), 60.0);
    // Drawing from 0 to 2^53 inclusive and scaling by 2^-53 gives a fraction from 0 to 1 with both
    // ends possible; a double holds each of these integers exactly.
    constexpr quint64 steps = quint64(1) << 53;
    const quint64 draw = QRandomGenerator::system()->bounded(steps + 1);
    return base + std::ldexp(double(draw), -53);
}

// The state gets the same cancellation token that the loop sleeps and fetches with. The loop runs
// up to its first suspension before the token is installed.
void ZelmAuthProvider::scheduleProactiveRefresh(std::uint64_t generation)
{
    const CancellationToken task = CancellationToken::create();
    detach(runProactiveRefresh(generation, task), logger, "proactive refresh");
    m_state->installRefreshTask(task, generation);
}

QCoro::Task<void> ZelmAuthProvider::runProactiveRefresh(std::uint64_t generation, CancellationToken task)
{
    const auto life = m_guard.life();
    int consecutiveFailures = 0;
    if (task.isCancelled())
        co_return;
    for (;;) {
        // Read again on each pass, so the wait follows the expiry stored by the last refresh. No
        // snapshot for this generation ends the loop.
        const auto snapshot = m_state->refreshSnapshot(generation);
        if (!snapshot)
            co_return;
        // A token with 3600 seconds left is renewed after 3540. With 62 left the result would be
        // 2, so the floor makes it 5; the floor also keeps an already expired token from spinning
        // the loop.
        const double wait = std::max(snapshot->cachedJWTExpiry - wallNow() - refreshLeadSeconds, minimumWaitSeconds);
        if (wait > longestSingleWaitSeconds) {
            co_await zelm::sleep(*m_deps.scheduler, seconds(longestSingleWaitSeconds), task);
            life.check();
            continue;
        }
        co_await zelm::sleep(*m_deps.scheduler, seconds(wait), task);
        life.check();
        if (task.isCancelled())
            co_return;

        std::optional<QString> jwt;
        // The error is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the retry below has to sleep.
        std::exception_ptr error;
        try {
            jwt = co_await fetchConvexJWT(snapshot->sessionToken, task);
        } catch (...) {
            error = std::current_exception();
        }
        life.check();

        if (jwt) {
            // A token without a readable expiry is taken to last 300 seconds, so its renewal comes
            // after 240.
            const double expiry = JwtClaims::extractExpiry(*jwt).value_or(wallNow() + 300);
            // The generation and session token go along so the state can refuse a result for a
            // sign-in that has been replaced; a refusal ends the loop.
            if (!m_state->cacheRefreshedJWT(*jwt, expiry, generation, snapshot->sessionToken))
                co_return;
            m_deps.telemetry->log(QStringLiteral("auth_token_refreshed"), QStringLiteral("zelm"));
            if (task.isCancelled())
                co_return;
            consecutiveFailures = 0;
            continue;
        }

        // Tested before the failure is counted, so a cancelled refresh is neither reported nor
        // retried.
        if (ZelmAuthError::isCancellation(error, task.isCancelled()))
            co_return;
        ++consecutiveFailures;
        const int status = ZelmAuthError::statusCode(error).value_or(-1);

        if (ZelmAuthError::isTerminalAuth(error)) {
            // The state is invalidated before anything is reported; if it declines, the loop ends
            // without a report.
            if (!m_state->invalidateForTerminalRefresh(generation))
                co_return;
            const ClientMetadata metadata = clientMetadata();
            const QString appVersion = QStringLiteral("%1 (%2)").arg(metadata.appVersion, metadata.buildNumber);
            m_deps.crashReporter->captureError(errorDescription(error), {{QStringLiteral("subsystem"), QStringLiteral("auth")}},
                                               {{QStringLiteral("phase"), QStringLiteral("token_refresh")},
                                                {QStringLiteral("status_code"), status}});
            breadcrumb(int(telemetry::Breadcrumb::Level::Warning),
                       QStringLiteral("Zelm auth token refresh failed — de-authenticating"),
                       {{QStringLiteral("status_code"), status},
                        {QStringLiteral("app_version"), appVersion},
                        {QStringLiteral("platform"), metadata.analyticsPlatform},
                        {QStringLiteral("consecutive_failures"), consecutiveFailures}});
            m_deps.telemetry->log(QStringLiteral("auth_token_refresh_failed"), QStringLiteral("zelm"),
                                  QJsonObject{{QStringLiteral("error"), errorDescription(error)},
                                              {QStringLiteral("status_code"), status},
                                              {QStringLiteral("app_version"), appVersion},
                                              {QStringLiteral("platform"), metadata.analyticsPlatform},
                                              {QStringLiteral("consecutive_failures"), consecutiveFailures}});
            // Checked again after the reporting calls, so the listener hears only of a sign-in
            // that is still current.
            if (m_state->isCurrent(generation)) {
                if (m_deps.reportSessionExpired)
                    m_deps.reportSessionExpired(QStringLiteral("token_refresh_terminal"), generation);
                else
                    logger.warning(QStringLiteral("the server refused the session; nobody is listening for it yet"));
            }
            co_return;
        }

        if (!m_state->isCurrent(generation))
            co_return;
        const auto hint = retryAfterHint(error);
        // After this pause the loop starts over and adds its own minimum wait: a first failure
        // without a hint pauses 5 to 6 seconds, then waits 5 more before the next attempt, as the
        // old expiry is still stored.
        const double pause = transientBackoffSeconds(consecutiveFailures, hint);
        breadcrumb(int(telemetry::Breadcrumb::Level::Warning),
                   QStringLiteral("Zelm auth token refresh transient error — will retry"),
                   {{QStringLiteral("error"), errorDescription(error)},
                    {QStringLiteral("attempt"), consecutiveFailures},
                    {QStringLiteral("status_code"), status},
                    {QStringLiteral("backoff_seconds"), pause},
                    {QStringLiteral("retry_after_hint"), qlonglong(hint.value_or(-1))}});
        co_await zelm::sleep(*m_deps.scheduler, seconds(pause), task);
        life.check();
        if (task.isCancelled())
            co_return;
    }
}

} // namespace zelm::auth
