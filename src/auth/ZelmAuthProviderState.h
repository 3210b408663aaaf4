#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "auth/ZelmSession.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::auth {

class SessionTokenCache;

enum class ZelmAuthProviderSessionScope {
    // The app's own provider: publishes its session token to the process-wide
    // cache and may seed itself from the keychain through it.
    RootSession,
    // A second client's provider: never touches the process-wide cache.
    IsolatedClient,
};

// The token state of one provider. Main thread; no operation suspends
// except the two logout preparations, which read and sign out the keychain
// on a worker.
class ZelmAuthProviderState {
public:
    using SessionLoader = std::function<QCoro::Task<std::optional<ZelmSession>>()>;
    using SessionClearer = std::function<QCoro::Task<bool>()>;

    // A usable cached backend token has more than this left.
    static constexpr double freshnessMarginSeconds = 60;

    struct DirectTokenSnapshot {
        std::uint64_t generation = 0;
        std::optional<QString> cachedJWT;
        std::optional<QString> sessionToken;
        bool maySeedFromKeychain = false;
        bool usesUncommittedRootSeed = false;
        std::uint64_t sourceRevision = 0;
        std::optional<std::uint64_t> rootSeedRevision;
    };
    struct RefreshSnapshot {
        QString sessionToken;
        double cachedJWTExpiry = 0;
    };

    ZelmAuthProviderState(ZelmAuthProviderSessionScope scope, SessionTokenCache &tokenCache,
                          SessionLoader loadCachedSession, SessionClearer clearSession);
    ~ZelmAuthProviderState();

    std::uint64_t currentGeneration() const { return m_generation->current(); }
    bool isCurrent(std::uint64_t generation) const { return m_generation->isCurrent(generation); }
    ZelmAuthPublicationLifetime capturePublicationLifetime() const { return m_generation->capture(); }
    bool isIsolatedClient() const { return m_scope == ZelmAuthProviderSessionScope::IsolatedClient; }
    ZelmAuthProviderSessionScope sessionScope() const { return m_scope; }

    std::uint64_t beginInteractiveLogin();
    std::optional<QString> usableCachedJWT(std::uint64_t expectedGeneration, double now) const;
    bool commitSession(const ZelmSession &session, const QString &jwt, double expiry, std::uint64_t expectedGeneration);
    bool isCurrentSession(std::uint64_t generation, const QString &token) const;
    bool isCurrentDirectTokenSource(std::uint64_t generation, const QString &token, bool allowsUncommittedRootSeed) const;
    // The refresh task is represented by its cancellation token.
    void installRefreshTask(CancellationToken task, std::uint64_t expectedGeneration);
    std::optional<RefreshSnapshot> refreshSnapshot(std::uint64_t expectedGeneration) const;
    bool cacheRefreshedJWT(const QString &jwt, double expiry, std::uint64_t expectedGeneration, const QString &sessionToken);
    void invalidateCachedToken();
    bool invalidateForTerminalRefresh(std::uint64_t expectedGeneration);

    DirectTokenSnapshot directTokenSnapshot(double now) const;
    // `rootSeed` is what SessionTokenCache::currentOrSeedFromKeychain()
    // answered, read off the main thread just before; only used by a root
    // state with nothing committed that may seed.
    std::optional<DirectTokenSnapshot> directTokenSnapshot(double now, const ZelmAuthPublicationLifetime &lifetime,
                                                           std::uint64_t expectedGeneration,
                                                           const std::optional<QString> &rootSeed,
                                                           bool taskIsCancelled) const;
    bool needsRootSeed() const;
    bool isCurrentDirectTokenSource(const DirectTokenSnapshot &snapshot, const ZelmAuthPublicationLifetime &lifetime,
                                    std::uint64_t expectedGeneration, bool taskIsCancelled) const;
    // Runs `body` only while the snapshot is still the current source (for a
    // borrowed seed, under the cache's lock); false when it did not run.
    bool withDirectTokenSource(const DirectTokenSnapshot &snapshot, const ZelmAuthPublicationLifetime &lifetime,
                               std::uint64_t expectedGeneration, bool taskIsCancelled, const std::function<void()> &body);

    QCoro::Task<std::optional<ZelmLogoutTicket>> prepareForLogout(std::optional<std::uint64_t> expectedGeneration);
    QCoro::Task<std::optional<ZelmLogoutTicket>> prepareForTerminalLogout(std::optional<std::uint64_t> expectedGeneration);
    void prepareForClientRetirement();
    void prepareForFailedLogin();
    bool isCurrentLogout(const ZelmLogoutTicket &ticket) const;
    // Throws Cancelled unless a local logout finished in the current generation.
    void clearForSDKLogout() const;

    // For tests and diagnostics.
    std::optional<QString> sessionToken() const { return m_sessionToken; }
    std::optional<QString> cachedJWT() const { return m_cachedJWT; }
    bool maySeedFromKeychain() const { return m_maySeedFromKeychain; }
    std::uint64_t directSourceRevision() const { return m_generation->currentDirectSourceRevision(); }

private:
    ZelmLogoutTicket finishLocalLogout(const std::optional<QString> &serverSessionToken);
    void publishRootSessionToken(const std::optional<QString> &token);
    bool admitsDirectToken(const ZelmAuthPublicationLifetime &lifetime, std::uint64_t expectedGeneration,
                           bool taskIsCancelled) const;
    void setSessionToken(const std::optional<QString> &token);
    void dropTokens();
    QCoro::Task<std::optional<ZelmLogoutTicket>> prepareLogout(std::optional<std::uint64_t> expectedGeneration,
                                                                bool terminal);

    ZelmAuthProviderSessionScope m_scope;
    SessionTokenCache *m_tokenCache;
    SessionLoader m_loadCachedSession;
    SessionClearer m_clearSession;
    std::shared_ptr<ZelmAuthProviderGeneration> m_generation;
    std::optional<QString> m_cachedJWT;
    double m_cachedJWTExpiry = 0;
    std::optional<QString> m_sessionToken;
    CancellationToken m_refreshTask;
    bool m_maySeedFromKeychain = true;
    std::optional<std::uint64_t> m_locallyClearedGeneration;
    TaskGuard m_guard;
};

} // namespace zelm::auth
