/*
 * Holds one provider's session token and cached JWT in memory and decides whether the result of
 * slower work may still be applied. Such work carries the generation it started in, and commits,
 * refreshes and guarded snapshots are refused once that generation is no longer current. Starting
 * a login and finishing a local logout both advance it, drop the tokens and stop seeding from the
 * keychain until commitSession allows it again. A root provider also mirrors commits and logouts
 * into the shared token cache, while a direct token may borrow that cache's seed before anything
 * is committed.
 */
#include "auth/ZelmAuthProviderState.h"

#include "auth/SessionTokenCache.h"

namespace zelm::auth {

// The cache is kept as a plain pointer and has to outlive this object. The generation is shared,
// so a captured lifetime can be matched against this very instance.
ZelmAuthProviderState::ZelmAuthProviderState(ZelmAuthProviderSessionScope scope, SessionTokenCache &tokenCache,
                                             SessionLoader loadCachedSession, SessionClearer clearSession)
    : m_scope(scope),
      m_tokenCache(&tokenCache),
      m_loadCachedSession(std::move(loadCachedSession)),
      m_clearSession(std::move(clearSession)),
      m_generation(std::make_shared<ZelmAuthProviderGeneration>())
{
}

ZelmAuthProviderState::~ZelmAuthProviderState()
{
    m_refreshTask.cancel();
}

// Advances the source revision only when the token really changes, so setting the same token again
// leaves earlier snapshots valid. Changes to m_sessionToken go through here; a direct assignment
// would leave stale snapshots looking current.
void ZelmAuthProviderState::setSessionToken(const std::optional<QString> &token)
{
    if (m_sessionToken != token)
        m_generation->advanceDirectSource();
    m_sessionToken = token;
}

void ZelmAuthProviderState::dropTokens()
{
    m_refreshTask.cancel();
    // A fresh token replaces the cancelled one, so nothing started later inherits the
    // cancellation.
    m_refreshTask = {};
    m_cachedJWT.reset();
    m_cachedJWTExpiry = 0;
    setSessionToken(std::nullopt);
}

// The returned generation is the one commitSession must be given. Seeding is switched off so that
// the previous session cannot be borrowed from the cache while the login is under way.
std::uint64_t ZelmAuthProviderState::beginInteractiveLogin()
{
    m_generation->advance();
    dropTokens();
    m_maySeedFromKeychain = false;
    m_locallyClearedGeneration.reset();
    return m_generation->current();
}

std::optional<QString> ZelmAuthProviderState::usableCachedJWT(std::uint64_t expectedGeneration, double now) const
{
    // The margin is strict: with an expiry of 1000, a JWT is refused at 940 (60 left) and usable
    // at 939 (61 left). The negated comparison also refuses an expiry that is not a number.
    if (!isCurrent(expectedGeneration) || !m_cachedJWT || !(m_cachedJWTExpiry - now > freshnessMarginSeconds))
        return std::nullopt;
    return m_cachedJWT;
}

// Changes nothing and returns false if another login or a logout has advanced the generation
// since. It does not advance the generation itself, so the token can change within one generation.
bool ZelmAuthProviderState::commitSession(const ZelmSession &session, const QString &jwt, double expiry,
                                          std::uint64_t expectedGeneration)
{
    if (!isCurrent(expectedGeneration))
        return false;
    m_cachedJWT = jwt;
    m_cachedJWTExpiry = expiry;
    setSessionToken(session.sessionToken);
    m_maySeedFromKeychain = true;
    m_locallyClearedGeneration.reset();
    publishRootSessionToken(session.sessionToken);
    return true;
}

bool ZelmAuthProviderState::isCurrentSession(std::uint64_t generation, const QString &token) const
{
    return isCurrent(generation) && m_sessionToken && *m_sessionToken == token;
}

bool ZelmAuthProviderState::isCurrentDirectTokenSource(std::uint64_t generation, const QString &token,
                                                       bool allowsUncommittedRootSeed) const
{
    if (!isCurrent(generation))
        return false;
    // A committed token decides alone; the cache is not asked even when the two differ.
    if (m_sessionToken)
        return *m_sessionToken == token;
    // The seed was read into the cache just before; a write since then wins.
    if (allowsUncommittedRootSeed && m_maySeedFromKeychain && !isIsolatedClient())
        return m_tokenCache->current() == token;
    return false;
}

// A task that arrives after a logout or a new login is cancelled at once instead of being stored.
// Otherwise it replaces the running one, so at most one stays installed.
void ZelmAuthProviderState::installRefreshTask(CancellationToken task, std::uint64_t expectedGeneration)
{
    if (!isCurrent(expectedGeneration) || !m_sessionToken) {
        task.cancel();
        return;
    }
    m_refreshTask.cancel();
    m_refreshTask = std::move(task);
}

std::optional<ZelmAuthProviderState::RefreshSnapshot>
ZelmAuthProviderState::refreshSnapshot(std::uint64_t expectedGeneration) const
{
    if (!isCurrent(expectedGeneration) || !m_sessionToken)
        return std::nullopt;
    return RefreshSnapshot{*m_sessionToken, m_cachedJWTExpiry};
}

bool ZelmAuthProviderState::cacheRefreshedJWT(const QString &jwt, double expiry, std::uint64_t expectedGeneration,
                                              const QString &sessionToken)
{
    // The generation alone is not enough: a second commit in the same generation may have replaced
    // the session, and a JWT fetched for the old token must not be cached for the new one.
    if (!isCurrent(expectedGeneration) || !m_sessionToken || *m_sessionToken != sessionToken)
        return false;
    m_cachedJWT = jwt;
    m_cachedJWTExpiry = expiry;
    return true;
}

// Drops the JWT only. The session token and the refresh task stay, so a new JWT can still be
// obtained.
void ZelmAuthProviderState::invalidateCachedToken()
{
    m_cachedJWT.reset();
    m_cachedJWTExpiry = 0;
}

bool ZelmAuthProviderState::invalidateForTerminalRefresh(std::uint64_t expectedGeneration)
{
    if (!isCurrent(expectedGeneration))
        return false;
    invalidateCachedToken();
    return true;
}

// The unguarded form: it reports whether seeding is allowed but borrows no seed and leaves the
// source revision at its default.
ZelmAuthProviderState::DirectTokenSnapshot ZelmAuthProviderState::directTokenSnapshot(double now) const
{
    DirectTokenSnapshot snapshot;
    snapshot.generation = currentGeneration();
    snapshot.cachedJWT = usableCachedJWT(snapshot.generation, now);
    snapshot.sessionToken = m_sessionToken;
    snapshot.maySeedFromKeychain = m_maySeedFromKeychain;
    return snapshot;
}

bool ZelmAuthProviderState::admitsDirectToken(const ZelmAuthPublicationLifetime &lifetime,
                                              std::uint64_t expectedGeneration, bool taskIsCancelled) const
{
    // The authority is compared by identity, so a lifetime captured from another provider is
    // refused even if both happen to be at the same generation number.
    return lifetime.authority == m_generation && lifetime.generation == expectedGeneration &&
           isCurrent(expectedGeneration) && !taskIsCancelled;
}

bool ZelmAuthProviderState::needsRootSeed() const
{
    return !m_sessionToken && m_maySeedFromKeychain && !isIsolatedClient();
}

std::optional<ZelmAuthProviderState::DirectTokenSnapshot>
ZelmAuthProviderState::directTokenSnapshot(double now, const ZelmAuthPublicationLifetime &lifetime,
                                           std::uint64_t expectedGeneration, const std::optional<QString> &rootSeed,
                                           bool taskIsCancelled) const
{
    if (!admitsDirectToken(lifetime, expectedGeneration, taskIsCancelled))
        return std::nullopt;
    DirectTokenSnapshot snapshot;
    snapshot.generation = expectedGeneration;
    snapshot.cachedJWT = usableCachedJWT(expectedGeneration, now);
    snapshot.sessionToken = m_sessionToken;
    if (needsRootSeed() && rootSeed) {
        // Ties the seed to the cache state it came from, so a later write to the cache can be
        // noticed even if it puts back an equal token.
        const auto revision = m_tokenCache->capturedRevision(*rootSeed);
        if (!revision)
            return std::nullopt; // the cache moved on since it was read
        snapshot.sessionToken = rootSeed;
        snapshot.usesUncommittedRootSeed = true;
        snapshot.rootSeedRevision = revision;
    }
    snapshot.sourceRevision = m_generation->currentDirectSourceRevision();
    return snapshot;
}

bool ZelmAuthProviderState::isCurrentDirectTokenSource(const DirectTokenSnapshot &snapshot,
                                                       const ZelmAuthPublicationLifetime &lifetime,
                                                       std::uint64_t expectedGeneration, bool taskIsCancelled) const
{
    if (!admitsDirectToken(lifetime, expectedGeneration, taskIsCancelled) ||
        !lifetime.isCurrentDirectSource(snapshot.sourceRevision) || snapshot.generation != expectedGeneration ||
        !snapshot.sessionToken)
        return false;
    if (m_sessionToken && *m_sessionToken == *snapshot.sessionToken)
        return true;
    // A borrowed seed stands only while nothing is committed, seeding is still allowed and the
    // cache holds the same token at the same revision.
    return snapshot.usesUncommittedRootSeed && !m_sessionToken && !isIsolatedClient() && m_maySeedFromKeychain &&
           snapshot.rootSeedRevision && m_tokenCache->matches(*snapshot.sessionToken, *snapshot.rootSeedRevision);
}

bool ZelmAuthProviderState::withDirectTokenSource(const DirectTokenSnapshot &snapshot,
                                                  const ZelmAuthPublicationLifetime &lifetime,
                                                  std::uint64_t expectedGeneration, bool taskIsCancelled,
                                                  const std::function<void()> &body)
{
    if (!isCurrentDirectTokenSource(snapshot, lifetime, expectedGeneration, taskIsCancelled))
        return false;
    if (snapshot.usesUncommittedRootSeed) {
        if (!snapshot.rootSeedRevision)
            return false;
        // The cache repeats the check itself and runs the body together with it. Relying on the
        // check above alone would leave a gap in which a worker that clears the session could
        // empty the cache.
        return m_tokenCache->withCurrentSeed(*snapshot.sessionToken, *snapshot.rootSeedRevision, body);
    }
    body();
    return true;
}

// The generation is recorded after it advances, so the ticket and m_locallyClearedGeneration
// agree. dropTokens empties m_sessionToken before the ticket is built, so a caller that uses the
// ticket's token must pass a copy, not the member.
ZelmLogoutTicket ZelmAuthProviderState::finishLocalLogout(const std::optional<QString> &serverSessionToken)
{
    m_generation->advance();
    dropTokens();
    m_maySeedFromKeychain = false;
    m_locallyClearedGeneration = m_generation->current();
    publishRootSessionToken(std::nullopt);
    return ZelmLogoutTicket{m_generation->current(), serverSessionToken};
}

void ZelmAuthProviderState::publishRootSessionToken(const std::optional<QString> &token)
{
    if (m_scope == ZelmAuthProviderSessionScope::RootSession)
        m_tokenCache->set(token);
}

QCoro::Task<std::optional<ZelmLogoutTicket>>
ZelmAuthProviderState::prepareForLogout(std::optional<std::uint64_t> expectedGeneration)
{
    return prepareLogout(expectedGeneration, false);
}

QCoro::Task<std::optional<ZelmLogoutTicket>>
ZelmAuthProviderState::prepareForTerminalLogout(std::optional<std::uint64_t> expectedGeneration)
{
    return prepareLogout(expectedGeneration, true);
}

// A non-terminal logout ends without touching the memory state when the keychain cannot be
// cleared; a terminal one signs out locally anyway. Without an expected generation, the logout
// applies to whatever session is current.
QCoro::Task<std::optional<ZelmLogoutTicket>>
ZelmAuthProviderState::prepareLogout(std::optional<std::uint64_t> expectedGeneration, bool terminal)
{
    const auto life = m_guard.life();
    if (expectedGeneration && !isCurrent(*expectedGeneration))
        co_return std::nullopt;
    // The token must be found before m_clearSession erases the stored one. The keychain is read
    // only when memory has none, so a provider that never loaded its session can still hand a
    // token to the server revocation.
    std::optional<QString> serverToken = m_sessionToken;
    if (!serverToken) {
        const std::optional<ZelmSession> stored = co_await m_loadCachedSession();
        life.check();
        if (stored)
            serverToken = stored->sessionToken;
    }
    const bool cleared = co_await m_clearSession();
    life.check();
    // The keychain refused: the user stays signed in.
    if (!cleared && !terminal)
        co_return std::nullopt;
    // A sign-in that started while the keychain was being signed out is
    // ended by this logout, as if the logout had come after it.
    co_return finishLocalLogout(serverToken);
}

// Clears the memory state, and the shared cache for a root provider, but not the keychain. The
// ticket is dropped, so no server revocation starts from here.
void ZelmAuthProviderState::prepareForClientRetirement()
{
    finishLocalLogout(m_sessionToken);
}

void ZelmAuthProviderState::prepareForFailedLogin()
{
    finishLocalLogout(m_sessionToken);
}

bool ZelmAuthProviderState::isCurrentLogout(const ZelmLogoutTicket &ticket) const
{
    // An empty m_locallyClearedGeneration equals no ticket, so a login begun after the logout
    // makes the ticket stale.
    return isCurrent(ticket.generation) && m_locallyClearedGeneration == ticket.generation;
}

// Changes nothing: the local clearing has to be finished already, and this only confirms it.
void ZelmAuthProviderState::clearForSDKLogout() const
{
    if (!m_locallyClearedGeneration || *m_locallyClearedGeneration != currentGeneration())
        throw Cancelled();
}

} // namespace zelm::auth
