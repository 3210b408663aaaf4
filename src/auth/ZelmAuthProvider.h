#pragma once

#include "auth/BearerTokenSource.h"
#include "core/MissingDependencies.h"
#include "auth/ClientMetadata.h"
#include "auth/ZelmAuthProviderState.h"
#include "auth/ZelmCredentials.h"
#include "backend/realtime/AuthProvider.h"
#include "core/TaskGuard.h"
#include "core/TurnGate.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm {
class Scheduler;
}
namespace zelm::platform {
class HttpClient;
struct HttpRequest;
struct HttpResponse;
}
namespace zelm::telemetry {
class Analytics;
class CrashReporter;
}

namespace zelm::auth {

class AuthTelemetry;
class SessionTokenCache;
class ZelmAuthService;
class ZelmAuthServiceContext;

// The app's authentication provider for the realtime client: browser
// sign-in, restore from the keychain, backend token exchange, cache and
// proactive refresh, scoped tokens for work bound to one sign-in, and
// server revocation of signed-out sessions. Main thread.
class ZelmAuthProvider : public realtime::AuthProvider<ZelmCredentials>, public BearerTokenSource {
public:
    struct Dependencies {
        Scheduler *scheduler = nullptr;
        platform::HttpClient *http = nullptr;
        QUrl webOrigin;
        ZelmAuthServiceContext *authContext = nullptr;
        SessionTokenCache *tokenCache = nullptr;
        AuthTelemetry *telemetry = nullptr;
        telemetry::Analytics *analytics = nullptr;
        telemetry::CrashReporter *crashReporter = nullptr;
        // Optional (main thread): empty uses ClientMetadata::current().
        std::function<ClientMetadata()> clientMetadata;
        // The session-expired report of the refresh loop (source, generation).
        std::function<void(const QString &source, std::uint64_t generation)> reportSessionExpired;
        // Optional (tests): replace the keychain access of the state; empty,
        // the keychain's.
        ZelmAuthProviderState::SessionLoader loadCachedSession;
        // Optional (tests), as loadCachedSession.
        ZelmAuthProviderState::SessionClearer clearSession;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ZelmAuthProvider"))
                .require("scheduler", scheduler)
                .require("http", http)
                .require("authContext", authContext)
                .require("tokenCache", tokenCache)
                .require("reportSessionExpired", reportSessionExpired)
                .names();
        }
    };

    // The shared services of the running app.
    static Dependencies liveDependencies();
    // Where the live providers report a session the server refused (the
    // backend session flags install themselves here). Main thread.
    using SessionExpiredListener = std::function<void(const QString &source, std::uint64_t generation)>;
    static void setSessionExpiredListener(SessionExpiredListener listener);

    ZelmAuthProvider(ZelmAuthProviderSessionScope scope, Dependencies dependencies);
    ~ZelmAuthProvider() override;

    // The app's own provider (root scope).
    static ZelmAuthProvider &root();

    // The realtime client's provider interface.
    QCoro::Task<ZelmCredentials> login(IdTokenCallback onIdToken, CancellationToken cancel) override;
    QCoro::Task<ZelmCredentials> loginFromCache(IdTokenCallback onIdToken, CancellationToken cancel) override;
    QCoro::Task<void> logout() override;
    QString extractIdToken(const ZelmCredentials &credentials) const override { return credentials.convexJWT; }

    std::uint64_t authGeneration() const { return m_state->currentGeneration(); }
    bool isCurrentAuthGeneration(std::uint64_t generation) const { return m_state->isCurrent(generation); }
    ZelmAuthPublicationLifetime capturePublicationLifetime() const { return m_state->capturePublicationLifetime(); }
    void invalidateCachedToken() { m_state->invalidateCachedToken(); }
    QCoro::Task<std::optional<ZelmLogoutTicket>> prepareForLogout();
    QCoro::Task<std::optional<ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expectedGeneration);
    bool isCurrentLogout(const ZelmLogoutTicket &ticket) const { return m_state->isCurrentLogout(ticket); }
    void prepareForFailedLogin() { m_state->prepareForFailedLogin(); }
    void prepareForClientRetirement() { m_state->prepareForClientRetirement(); }

    // A backend token for the app's own HTTPS calls; none when signed out or
    // on any failure.
    QCoro::Task<std::optional<QString>> currentAuthToken(CancellationToken cancel = {}) override;
    // Only a token of the sign-in `lifetime` belongs to, in that generation.
    QCoro::Task<std::optional<QString>> currentAuthToken(ZelmAuthPublicationLifetime lifetime,
                                                          std::uint64_t expectedGeneration,
                                                          CancellationToken cancel = {});

    // Revokes the ticket's session on the server through the persistent
    // pending list.
    QCoro::Task<void> revokeServerSession(ZelmLogoutTicket ticket, CancellationToken cancel = {});
    QCoro::Task<void> retryPendingServerRevocations(CancellationToken cancel = {});

    static std::optional<std::int64_t> parseRetryAfterSeconds(const platform::HttpResponse &response);
    static double transientBackoffSeconds(int consecutiveFailures, std::optional<std::int64_t> retryAfterHint);

    ZelmAuthService &authService() { return *m_authService; }
    ZelmAuthProviderState &state() { return *m_state; }
    const ZelmAuthProviderState &state() const { return *m_state; }
    ZelmAuthProviderSessionScope sessionScope() const { return m_state->sessionScope(); }

private:
    QCoro::Task<QString> fetchConvexJWT(QString sessionToken, CancellationToken cancel);
    QCoro::Task<QString> fetchScopedConvexJWT(ZelmAuthProviderState::DirectTokenSnapshot snapshot,
                                              ZelmAuthPublicationLifetime lifetime, std::uint64_t expectedGeneration,
                                              CancellationToken cancel);
    bool hasCurrentDirectSource(const ZelmAuthProviderState::DirectTokenSnapshot &snapshot,
                                const ZelmAuthPublicationLifetime &lifetime) const;
    void requireDirectTokenSource(const ZelmAuthProviderState::DirectTokenSnapshot &snapshot,
                                  const ZelmAuthPublicationLifetime &lifetime, std::uint64_t expectedGeneration,
                                  const CancellationToken &cancel) const;
    QCoro::Task<void> commitAndStartRefresh(ZelmSession session, QString jwt, double expiry, std::uint64_t generation);
    void scheduleProactiveRefresh(std::uint64_t generation);
    QCoro::Task<void> runProactiveRefresh(std::uint64_t generation, CancellationToken task);
    QCoro::Task<bool> revokeServerSessionWithBackoff(QString sessionToken, CancellationToken cancel);
    QCoro::Task<bool> revokeServerSessionOnce(QString sessionToken, CancellationToken cancel);
    platform::HttpRequest tokenRequest(const QString &sessionToken, const ClientMetadata &metadata) const;
    QString interpretTokenResponse(const platform::HttpResponse &response) const;

    double wallNow() const;
    ClientMetadata clientMetadata() const;
    void breadcrumb(int level, const QString &message, const QVariantMap &data = {}) const;

    Dependencies m_deps;
    std::unique_ptr<ZelmAuthService> m_authService;
    std::unique_ptr<ZelmAuthProviderState> m_state;
    TurnGate m_revocationGate;
    TaskGuard m_guard;
};

} // namespace zelm::auth
