// Backend token exchange: unscoped, and scoped to one sign-in.

#include "auth/AuthTelemetry.h"
#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthError.h"
#include "auth/ZelmAuthProvider.h"
#include "core/Logger.h"
#include "core/Worker.h"
#include "platform/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace zelm::auth {

namespace {
const Logger logger("auth-token");

constexpr auto exchangeTimeout = std::chrono::seconds(60);
constexpr auto retryDelayAfter401 = std::chrono::seconds(2);

QUrl tokenEndpoint(const QUrl &webOrigin)
{
    return webOrigin.resolved(QUrl(QStringLiteral("/api/auth/zelm/token")));
}

// Accepts one optional sign followed by at least one ASCII digit and nothing else, so a lone "+",
// an empty value and the HTTP date form of the header all fail. "-5" passes here and is dropped
// later by the range test in parseRetryAfterSeconds.
bool isRetryAfterDigits(QByteArrayView text)
{
    qsizetype i = 0;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-'))
        i = 1;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// The keychain read runs on a worker so that the main thread does not wait for it. The worker
// holds only the raw pointer, so the cache must outlive the read.
QCoro::Task<std::optional<QString>> seedFromKeychain(SessionTokenCache *cache)
{
    auto work = onWorker([cache] { return cache->currentOrSeedFromKeychain(); });
    co_return co_await work;
}
} // namespace

// Yields a positive number of seconds or nothing. " 120 " is trimmed and gives 120; "0", "-5" and
// a number too large for 64 bits give nothing, which leaves the caller to pick its own delay.
std::optional<std::int64_t> ZelmAuthProvider::parseRetryAfterSeconds(const platform::HttpResponse &response)
{
    const auto header = response.header("Retry-After");
    if (!header)
        return std::nullopt;
    QByteArrayView text(*header);
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    if (!isRetryAfterDigits(text))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = QByteArray(text.data(), text.size()).toLongLong(&ok, 10);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

platform::HttpRequest ZelmAuthProvider::tokenRequest(const QString &sessionToken, const ClientMetadata &metadata) const
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = tokenEndpoint(m_deps.webOrigin);
    request.timeout = exchangeTimeout;
    request.headers = {
        {"Authorization", "Bearer " + sessionToken.toUtf8()},
        {"Content-Type", "application/json"},
        {"User-Agent", metadata.userAgent.toUtf8()},
        {"x-zelm-platform", "desktop"},
        {"x-zelm-app-version", metadata.appVersion.toUtf8()},
        {"x-zelm-build-number", metadata.buildNumber.toUtf8()},
        {"x-zelm-device-id", metadata.deviceId.toUtf8()},
    };
    return request;
}

// Both exchange loops call this only after a 200, which is why the error carries that status as a
// constant. Malformed JSON, a body that is not an object and a missing or non-string "token" all
// end in the same exception.
QString ZelmAuthProvider::interpretTokenResponse(const platform::HttpResponse &response) const
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    const QJsonValue token = doc.isObject() ? doc.object().value(QStringLiteral("token")) : QJsonValue();
    if (parseError.error != QJsonParseError::NoError || !token.isString())
        throw ZelmAuthError::tokenFetchFailed(200, std::nullopt);
    return token.toString();
}

// Trades a session token for a backend token, for the unscoped currentAuthToken and the refresh
// loop. It does not look at the auth generation, so a caller has to check after the await that the
// session it passed in is still the current one.
QCoro::Task<QString> ZelmAuthProvider::fetchConvexJWT(QString sessionToken, CancellationToken cancel)
{
    // Taken before the first suspension and checked after each one, ahead of any further use of a
    // member, because the provider can be destroyed while the coroutine waits.
    const auto life = m_guard.life();
    // The session token never goes to a plain-http host.
    if (!platform::HttpClient::maySendCredentials(tokenEndpoint(m_deps.webOrigin))) {
        logger.error(QStringLiteral("refusing to send the session to an insecure web origin"));
        throw ZelmAuthError::tokenFetchFailed(0, std::nullopt);
    }
    const ClientMetadata metadata = clientMetadata();
    bool firstAttempt = true;
    for (;;) {
        platform::HttpRequest request = tokenRequest(sessionToken, metadata);
        const platform::HttpResponse response = co_await m_deps.http->send(std::move(request), cancel);
        life.check();
        if (response.status == 200)
            co_return interpretTokenResponse(response);
        // Only the first 401 is retried, after two seconds. 401 then 200 returns the token; 401
        // then 401 falls through to the classification below, as does any other status on either
        // attempt.
        if (response.status == 401 && firstAttempt) {
            m_deps.telemetry->log(QStringLiteral("auth_token_401_retrying"), QStringLiteral("zelm"));
            co_await zelm::sleep(*m_deps.scheduler, retryDelayAfter401, cancel);
            life.check();
            firstAttempt = false;
            continue;
        }
        throw ZelmAuthError::classifyTokenExchangeFailure(response.status, parseRetryAfterSeconds(response),
                                                          response.body);
    }
}

// Looks for a token in order of cost: the cached one, an exchange with the state's own session,
// then an exchange with a session read from the keychain. The exchanged token is returned but not
// stored in the state here.
QCoro::Task<std::optional<QString>> ZelmAuthProvider::currentAuthToken(CancellationToken cancel)
{
    const auto life = m_guard.life();
    const ZelmAuthProviderState::DirectTokenSnapshot snapshot = m_state->directTokenSnapshot(wallNow());
    if (snapshot.cachedJWT && snapshot.sessionToken) {
        // If the session changed, the caller gets nothing; there is no fall back to an exchange,
        // as the snapshot's session token would be just as outdated.
        if (m_state->isCurrentSession(snapshot.generation, *snapshot.sessionToken))
            co_return snapshot.cachedJWT;
        co_return std::nullopt;
    }
    std::optional<QString> sessionToken = snapshot.sessionToken;
    bool borrowed = false;
    // An isolated client never borrows the app's own session.
    if (!sessionToken && snapshot.maySeedFromKeychain && !m_state->isIsolatedClient()) {
        sessionToken = co_await seedFromKeychain(m_deps.tokenCache);
        // This test has to come before m_state is touched again, since the state belongs to the
        // provider and goes with it.
        if (!life)
            co_return std::nullopt;
        borrowed = true;
    }
    if (!sessionToken || cancel.isCancelled())
        co_return std::nullopt;
    std::optional<QString> jwt;
    // Whatever the exchange throws, cancellation included, leaves jwt empty, and the test below
    // turns that into "no token".
    try {
        jwt = co_await fetchConvexJWT(*sessionToken, cancel);
    } catch (...) {
    }
    if (!life || !jwt || cancel.isCancelled())
        co_return std::nullopt;
    // Each attempt may take up to 60 seconds, long enough for a sign-out or a switch of account.
    // The token is handed out only if the session that bought it is still the source; `borrowed`
    // tells the state that the session came from the keychain and not from itself.
    if (!m_state->isCurrentDirectTokenSource(snapshot.generation, *sessionToken, borrowed))
        co_return std::nullopt;
    co_return jwt;
}

// Two counters must match: with the generation unchanged but the source revision moved from 7 to
// 8, the answer is already false. A session borrowed from the root's keychain seed must also still
// be in the token cache, with the same token and the same revision.
bool ZelmAuthProvider::hasCurrentDirectSource(const ZelmAuthProviderState::DirectTokenSnapshot &snapshot,
                                              const ZelmAuthPublicationLifetime &lifetime) const
{
    if (!lifetime.isCurrent() || !lifetime.isCurrentDirectSource(snapshot.sourceRevision))
        return false;
    if (!snapshot.usesUncommittedRootSeed)
        return true;
    return snapshot.sessionToken && snapshot.rootSeedRevision &&
           m_deps.tokenCache->matches(*snapshot.sessionToken, *snapshot.rootSeedRevision);
}

// Reports a lost source by throwing Cancelled, so the scoped exchange can repeat the check as a
// plain statement after each suspension.
void ZelmAuthProvider::requireDirectTokenSource(const ZelmAuthProviderState::DirectTokenSnapshot &snapshot,
                                                const ZelmAuthPublicationLifetime &lifetime,
                                                std::uint64_t expectedGeneration, const CancellationToken &cancel) const
{
    if (!lifetime.isCurrent() || cancel.isCancelled() ||
        !m_state->isCurrentDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel.isCancelled()) ||
        !hasCurrentDirectSource(snapshot, lifetime))
        throw Cancelled();
}

// The same request and single 401 retry as fetchConvexJWT, but bound to one sign-in: the source is
// checked again around each step that could let it change, and losing it ends the exchange with
// Cancelled.
QCoro::Task<QString> ZelmAuthProvider::fetchScopedConvexJWT(ZelmAuthProviderState::DirectTokenSnapshot snapshot,
                                                            ZelmAuthPublicationLifetime lifetime,
                                                            std::uint64_t expectedGeneration, CancellationToken cancel)
{
    const auto life = m_guard.life();
    requireDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel);
    if (!snapshot.sessionToken)
        throw Cancelled();
    if (!platform::HttpClient::maySendCredentials(tokenEndpoint(m_deps.webOrigin)))
        throw ZelmAuthError::tokenFetchFailed(0, std::nullopt);
    const ClientMetadata metadata = clientMetadata();
    requireDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel);
    bool firstAttempt = true;
    for (;;) {
        // Built anew on each pass because the send below moves it away.
        platform::HttpRequest request = tokenRequest(*snapshot.sessionToken, metadata);
        // The request starts only while this sign-in is still the source
        // (for a borrowed seed, under the cache's lock).
        std::optional<QCoro::Task<platform::HttpResponse>> pending;
        // QCoro tasks start running when created, so calling send inside the callback is what ties
        // the start of the request to the check. The await stays outside, so the callback does not
        // last as long as the network wait. If the source is gone, `pending` stays empty and must
        // not be dereferenced.
        const bool started = m_state->withDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel.isCancelled(),
                                                            [&] { pending.emplace(m_deps.http->send(std::move(request), cancel)); });
        if (!started)
            throw Cancelled();
        const platform::HttpResponse response = co_await std::move(*pending);
        life.check();
        // Comes before the status is read, so even a 200 is discarded once the sign-in it was
        // requested for has ended.
        requireDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel);
        if (response.status == 200)
            co_return interpretTokenResponse(response);
        if (response.status == 401 && firstAttempt) {
            m_deps.telemetry->log(QStringLiteral("auth_token_401_retrying"), QStringLiteral("zelm"));
            requireDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel);
            co_await zelm::sleep(*m_deps.scheduler, retryDelayAfter401, cancel);
            life.check();
            requireDirectTokenSource(snapshot, lifetime, expectedGeneration, cancel);
            firstAttempt = false;
            continue;
        }
        throw ZelmAuthError::classifyTokenExchangeFailure(response.status, parseRetryAfterSeconds(response),
                                                          response.body);
    }
}

QCoro::Task<std::optional<QString>> ZelmAuthProvider::currentAuthToken(ZelmAuthPublicationLifetime lifetime,
                                                                       std::uint64_t expectedGeneration,
                                                                       CancellationToken cancel)
{
    const auto life = m_guard.life();
    if (!lifetime.isCurrent() || cancel.isCancelled())
        co_return std::nullopt;
    std::optional<QString> rootSeed;
    // The keychain read suspends, so it is done before the snapshot; the snapshot then judges the
    // seed together with the lifetime and generation as they stand after the wait.
    if (m_state->needsRootSeed()) {
        rootSeed = co_await seedFromKeychain(m_deps.tokenCache);
        if (!life)
            co_return std::nullopt;
    }
    const auto snapshot =
        m_state->directTokenSnapshot(wallNow(), lifetime, expectedGeneration, rootSeed, cancel.isCancelled());
    if (!snapshot || !hasCurrentDirectSource(*snapshot, lifetime) || cancel.isCancelled() || !snapshot->sessionToken)
        co_return std::nullopt;
    std::optional<QString> candidate = snapshot->cachedJWT;
    if (!candidate) {
        try {
            candidate = co_await fetchScopedConvexJWT(*snapshot, lifetime, expectedGeneration, cancel);
        } catch (...) {
        }
        if (!life || !candidate || !hasCurrentDirectSource(*snapshot, lifetime) || cancel.isCancelled())
            co_return std::nullopt;
    }
    // The empty action makes this purely a check: a cached or freshly exchanged token must pass
    // the same gate that starting a request has to pass.
    if (!m_state->withDirectTokenSource(*snapshot, lifetime, expectedGeneration, cancel.isCancelled(), [] {}))
        co_return std::nullopt;
    if (!hasCurrentDirectSource(*snapshot, lifetime) || cancel.isCancelled())
        co_return std::nullopt;
    co_return candidate;
}

} // namespace zelm::auth
