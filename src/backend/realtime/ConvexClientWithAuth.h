#pragma once

#include "backend/realtime/AuthProvider.h"
#include "backend/realtime/RealtimeClient.h"
#include "backend/realtime/Result.h"
#include "core/Logger.h"

namespace zelm::realtime {

// The realtime client authenticated through an application provider. Login
// and login from cache report failure as their result, never by throwing.
// Whenever the connection needs a fresh token (a new socket, a refused
// token) the client calls the provider's loginFromCache by itself, with a
// token that is cancelled when the client goes away. A logout the provider
// refuses leaves the client authenticated.
template <class Credentials>
class ConvexClientWithAuth : public RealtimeClient {
public:
    // `provider` must outlive the client.
    ConvexClientWithAuth(const QUrl &deploymentUrl, AuthProvider<Credentials> &provider, Scheduler &scheduler,
                         Options options, QObject *parent = nullptr)
        : RealtimeClient(deploymentUrl, scheduler, std::move(options), parent), m_provider(&provider)
    {
        setTokenRefresher([this] { return freshToken(); });
    }
    ConvexClientWithAuth(const QUrl &deploymentUrl, AuthProvider<Credentials> &provider, Scheduler &scheduler,
                         QObject *parent = nullptr)
        : ConvexClientWithAuth(deploymentUrl, provider, scheduler, Options{}, parent)
    {
    }

    QCoro::Task<Result<Credentials>> login(CancellationToken cancel = {})
    {
        return authenticate(false, std::move(cancel));
    }
    QCoro::Task<Result<Credentials>> loginFromCache(CancellationToken cancel = {})
    {
        return authenticate(true, std::move(cancel));
    }

    QCoro::Task<void> logout()
    {
        const auto life = taskLife();
        try {
            co_await m_provider->logout();
        } catch (...) {
            // The provider refuses a stale logout; the session stays.
            logger().info(QStringLiteral("logout refused by the provider; keeping authentication"));
            co_return;
        }
        if (life)
            clearAuth();
    }

private:
    static const Logger &logger()
    {
        static const Logger instance("RealtimeClientAuth");
        return instance;
    }

    typename AuthProvider<Credentials>::IdTokenCallback idTokenCallback()
    {
        return [this, life = taskLife()](const std::optional<QString> &token) {
            if (!life)
                return;
            if (token)
                setAuthToken(*token);
            else
                clearAuth();
        };
    }

    QCoro::Task<Result<Credentials>> authenticate(bool fromCache, CancellationToken cancel)
    {
        const auto life = taskLife();
        std::optional<Credentials> credentials;
        try {
            if (fromCache)
                credentials.emplace(co_await m_provider->loginFromCache(idTokenCallback(), cancel));
            else
                credentials.emplace(co_await m_provider->login(idTokenCallback(), cancel));
            cancel.throwIfCancelled();
            if (!life)
                throw ClientError::internal("The client was closed");
        } catch (...) {
            co_return Result<Credentials>::failure(std::current_exception());
        }
        setAuthToken(m_provider->extractIdToken(*credentials));
        co_return Result<Credentials>::success(std::move(*credentials));
    }

    QCoro::Task<std::optional<QString>> freshToken()
    {
        const auto life = taskLife();
        const Credentials credentials = co_await m_provider->loginFromCache(idTokenCallback(), life.token());
        life.check();
        co_return m_provider->extractIdToken(credentials);
    }

    AuthProvider<Credentials> *m_provider;
};

} // namespace zelm::realtime
