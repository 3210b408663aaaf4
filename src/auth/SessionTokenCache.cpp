/*
 * Keeps one optional session token and a revision counter behind a mutex, so that a caller can
 * tell whether the token it started with is still in place. A caller captures the revision for its
 * token and later hands both back to be compared. Each store advances the revision, even when the
 * token stays the same. Without a session reader an empty cache stays empty.
 */
#include "auth/SessionTokenCache.h"

#include "auth/ZelmAuthService.h"
#include "core/ServiceRoot.h"

#include <memory>

namespace zelm::auth {

SessionTokenCache &SessionTokenCache::shared()
{
    return ServiceRoot::current().instance<SessionTokenCache>([] {
        // Resolved here, on the main thread: the reader runs on any thread.
        ZelmAuthServiceContext &context = ZelmAuthServiceContext::shared();
        auto cache = std::make_unique<SessionTokenCache>();
        cache->setSessionReader([&context]() -> std::optional<QString> {
            try {
                return ZelmAuthService(context).loadCachedSession().sessionToken;
            } catch (...) {
                // Already logged and reported by the load.
                return std::nullopt;
            }
        });
        return cache;
    });
}

void SessionTokenCache::set(const std::optional<QString> &token)
{
    std::lock_guard lock(m_lock);
    m_cached = token;
    ++m_revision;
}

std::optional<QString> SessionTokenCache::currentOrSeedFromKeychain()
{
    std::uint64_t seenRevision = 0;
    SessionReader reader;
    {
        std::lock_guard lock(m_lock);
        if (m_cached)
            return m_cached;
        // The reader is copied under the lock, so setSessionReader can replace it while this copy
        // runs.
        seenRevision = m_revision;
        reader = m_reader;
    }
    // The keychain read runs outside the lock; a write that lands meanwhile
    // wins over what was read.
    std::optional<QString> read = reader ? reader() : std::nullopt;
    std::lock_guard lock(m_lock);
    // If revision 4 was noted and set() made it 5 during the read, the read is dropped and the
    // newer value returned, even when that value is none.
    if (m_revision == seenRevision) {
        m_cached = std::move(read);
        ++m_revision;
    }
    return m_cached;
}

std::optional<QString> SessionTokenCache::current() const
{
    std::lock_guard lock(m_lock);
    return m_cached;
}

std::uint64_t SessionTokenCache::revision() const
{
    std::lock_guard lock(m_lock);
    return m_revision;
}

std::optional<std::uint64_t> SessionTokenCache::capturedRevision(const QString &matching) const
{
    std::lock_guard lock(m_lock);
    // An empty cache equals no string, so nothing is captured then, not even for an empty one.
    if (m_cached == matching)
        return m_revision;
    return std::nullopt;
}

bool SessionTokenCache::matches(const QString &token, std::uint64_t revision) const
{
    std::lock_guard lock(m_lock);
    // The revision catches a token that was replaced and then put back: same text, higher number.
    return m_cached == token && m_revision == revision;
}

bool SessionTokenCache::withCurrentSeed(const QString &token, std::uint64_t revision, const std::function<void()> &body)
{
    std::lock_guard lock(m_lock);
    if (m_cached != token || m_revision != revision)
        return false;
    // The mutex is not recursive, so the body must not call back into this cache. Writers wait
    // until it returns.
    body();
    return true;
}

void SessionTokenCache::setSessionReader(SessionReader reader)
{
    std::lock_guard lock(m_lock);
    m_reader = std::move(reader);
}

} // namespace zelm::auth
