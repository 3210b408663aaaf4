/*
 * Builds a device tool session with its own auth provider, realtime client and auth operations,
 * separate from those of other sessions. The client is built on the provider, and the operations
 * on both, so construction runs in that order and teardown in reverse. Client state changes are
 * passed on as the session's own signals; sign-in and retirement go through the operations, and
 * token requests go to the provider.
 */
#include "devicetools/DeviceToolSession.h"

#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/ConvexClientWithAuth.h"
#include "core/Clock.h"
#include "core/ServiceHosts.h"

namespace zelm::devicetools {

namespace {

class IsolatedDeviceToolSession final : public DeviceToolSession {
public:
    // Each initialiser dereferences the members before it, so the declaration order of the fields
    // below is part of this constructor's contract.
    IsolatedDeviceToolSession()
        : m_provider(std::make_unique<auth::ZelmAuthProvider>(auth::ZelmAuthProviderSessionScope::IsolatedClient,
                                                              auth::ZelmAuthProvider::liveDependencies()))
        , m_client(std::make_unique<realtime::ConvexClientWithAuth<auth::ZelmCredentials>>(
              ServiceHosts::build().deploymentUrl, *m_provider, Scheduler::system()))
        , m_operations(std::make_unique<auth::ZelmConvexAuthOperations>(
              *m_client, *m_provider, std::make_shared<auth::ZelmConvexAuthOperationGate>()))
    {
        // Signal-to-signal connections: listeners attach to the session and need not know the
        // client type.
        connect(m_client.get(), &realtime::RealtimeClient::webSocketStateChanged, this,
                &DeviceToolSession::webSocketStateChanged);
        connect(m_client.get(), &realtime::RealtimeClient::authenticationChanged, this,
                &DeviceToolSession::authenticationChanged);
    }
    ~IsolatedDeviceToolSession() override
    {
        // The operations refer to the client and the provider.
        m_operations.reset();
        m_client.reset();
        m_provider.reset();
    }

    realtime::ConvexClient &client() override { return *m_client; }
    realtime::WebSocketState webSocketState() const override { return m_client->webSocketState(); }

    // Only the error part of the login result reaches the caller.
    QCoro::Task<SignInOutcome> loginFromCache() override
    {
        auto login = m_operations->loginFromCache();
        auto result = co_await login;
        co_return SignInOutcome{result.error()};
    }
    // Returns the operations' own task without adding a coroutine here; beforeLogout is moved into
    // that call.
    QCoro::Task<void> retire(std::function<QCoro::Task<void>()> beforeLogout) override
    {
        return m_operations->retireClient(std::move(beforeLogout));
    }

    auth::BearerTokenSource &bearerTokens() override { return *m_provider; }
    auth::ZelmAuthPublicationLifetime capturePublicationLifetime() const override
    {
        return m_provider->capturePublicationLifetime();
    }
    std::uint64_t authGeneration() const override { return m_provider->authGeneration(); }
    // Lifetime and generation are passed through unchanged, so callers take them from
    // capturePublicationLifetime() and authGeneration() of this same session.
    QCoro::Task<std::optional<QString>> currentAuthToken(auth::ZelmAuthPublicationLifetime lifetime,
                                                         std::uint64_t expectedGeneration) override
    {
        return m_provider->currentAuthToken(std::move(lifetime), expectedGeneration);
    }
    void invalidateCachedToken() override { m_provider->invalidateCachedToken(); }

private:
    // Keep this order: members are initialised from top to bottom, and the later ones use the
    // earlier.
    std::unique_ptr<auth::ZelmAuthProvider> m_provider;
    std::unique_ptr<realtime::ConvexClientWithAuth<auth::ZelmCredentials>> m_client;
    std::unique_ptr<auth::ZelmConvexAuthOperations> m_operations;
};

} // namespace

std::shared_ptr<DeviceToolSession> makeIsolatedDeviceToolSession()
{
    return std::make_shared<IsolatedDeviceToolSession>();
}

} // namespace zelm::devicetools
