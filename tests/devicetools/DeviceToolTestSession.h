/*
 * Gives the device-tool service a session whose sign-ins, heartbeats and tokens a test can hold,
 * fail or count. The service's calls pass through a forwarding wrapper to the realtime client,
 * while sign-in and retirement go through the operations object, which drives the same client and
 * the token provider. An account generation, kept by the provider, ties tokens to one signed-in
 * account, and a token request made for an older generation gets nothing. The parts refer to one
 * another, so they are built in declaration order and the operations are torn down before the
 * client.
 */
#pragma once

// The service's backend session in tests: a real realtime client on the
// stand-in, signed in through the real serialised sign-in operations, by a
// provider that hands out the stand-in's test tokens for one account.

#include "StandInBackend.h"

#include "auth/BearerTokenSource.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/ZelmCredentials.h"
#include "backend/realtime/AuthProvider.h"
#include "backend/realtime/ConvexClientWithAuth.h"
#include "VirtualScheduler.h"
#include "core/OneShot.h"
#include "devicetools/DeviceToolSession.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace zelm::devicetools::testing {

// Plays two roles from one subject: the realtime client signs in through it, and bearer tokens for
// other requests come from it too, so both speak for the same account.
class StandInProvider final : public realtime::AuthProvider<auth::ZelmCredentials>, public auth::BearerTokenSource {
public:
    StandInProvider(Scheduler &clock, QString subject) : m_clock(clock), m_subject(std::move(subject)) {}

    // Sign-ins fail with this while set.
    std::optional<std::exception_ptr> failure;
    // Sign-ins wait until this is set (then read `failure`).
    std::optional<OneShot<bool>> hold;
    int logins = 0;
    int logouts = 0;

    QCoro::Task<auth::ZelmCredentials> login(IdTokenCallback onIdToken, CancellationToken cancel) override
    {
        // Both ways of signing in share one body, so `logins` counts them together and `hold` and
        // `failure` act on either.
        return loginFromCache(std::move(onIdToken), std::move(cancel));
    }
    QCoro::Task<auth::ZelmCredentials> loginFromCache(IdTokenCallback, CancellationToken) override
    {
        // Counted before the wait: a test that sees the count rise knows that the sign-in has
        // begun, even while it is held.
        ++logins;
        if (hold) {
            auto wait = hold->wait();
            co_await wait;
        }
        // Read after the hold, so a test can still decide the outcome while the sign-in is
        // waiting.
        if (failure)
            std::rethrow_exception(*failure);
        co_return auth::ZelmCredentials{token(), QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
    }
    QCoro::Task<void> logout() override
    {
        ++logouts;
        co_return;
    }
    QString extractIdToken(const auth::ZelmCredentials &credentials) const override { return credentials.convexJWT; }

    QCoro::Task<std::optional<QString>> currentAuthToken(CancellationToken = {}) override
    {
        // Once retired, the provider answers with no token rather than an error.
        if (m_signedOut)
            co_return std::nullopt;
        co_return token();
    }

    // What the sign-in operations need of a provider.
    void prepareForFailedLogin() {}
    void prepareForClientRetirement()
    {
        // Two effects: later token requests get nothing, and the generation moves on, so whoever
        // kept the earlier number is no longer current.
        m_signedOut = true;
        m_generation->advance();
    }
    bool isCurrentAuthGeneration(std::uint64_t generation) const { return m_generation->isCurrent(generation); }

    auth::ZelmAuthPublicationLifetime capture() const { return m_generation->capture(); }
    std::uint64_t generation() const { return m_generation->current(); }
    // Another account signs in.
    void switchAccount(QString subject)
    {
        // The subject changes before the generation, so code that sees the new generation also
        // reads the new account.
        m_subject = std::move(subject);
        m_generation->advance();
    }
    const QString &subject() const { return m_subject; }
    bool signedOut() const { return m_signedOut; }

private:
    QString token() const
    {
        // Taken from the system clock and not from the test's scheduler: moving virtual time
        // forward by minutes does not age a token, which is made for 24 * 3600 = 86400 seconds
        // from now.
        const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        return standin::StandInBackend::makeToken(m_subject, now, now + 24 * 3600);
    }

    Scheduler &m_clock;
    QString m_subject;
    bool m_signedOut = false;
    std::shared_ptr<auth::ZelmAuthProviderGeneration> m_generation = std::make_shared<auth::ZelmAuthProviderGeneration>();
};

// Forwards to the real client; heartbeats can be held back (a hung beat).
class HoldingClient final : public realtime::ConvexClient {
public:
    // Keeps only a reference, so the inner client must outlive the calls made through this one.
    explicit HoldingClient(realtime::ConvexClient &inner) : m_inner(inner) {}

    std::optional<OneShot<bool>> holdHeartbeats;

    realtime::Subscription subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                           realtime::ValueHandler onValue, realtime::ErrorHandler onError) override
    {
        return m_inner.subscribeValues(udfPath, args, std::move(onValue), std::move(onError));
    }
    QCoro::Task<AnyCodable> mutationValue(QString udfPath, AnyCodable::Object args) override
    {
        // Only the heartbeat waits. Other mutations, the deregistration among them, still go
        // through while a beat hangs.
        if (holdHeartbeats && udfPath == QLatin1String("nativeTools/devices:heartbeat")) {
            // A copy shares the signal with the member, so this beat can still be released if the
            // test replaces or clears `holdHeartbeats` meanwhile.
            const OneShot<bool> hold = *holdHeartbeats;
            auto wait = hold.wait();
            co_await wait;
        }
        auto call = m_inner.mutationValue(std::move(udfPath), std::move(args));
        co_return co_await call;
    }
    QCoro::Task<AnyCodable> actionValue(QString udfPath, AnyCodable::Object args) override
    {
        return m_inner.actionValue(std::move(udfPath), std::move(args));
    }

private:
    realtime::ConvexClient &m_inner;
};

class TestDeviceToolSession final : public DeviceToolSession {
public:
    using Client = realtime::ConvexClientWithAuth<auth::ZelmCredentials>;

    TestDeviceToolSession(const QUrl &deployment, Scheduler &clock, QString subject)
        : provider(clock, std::move(subject))
        , m_client(std::make_unique<Client>(deployment, provider, clock))
        , holding(*m_client)
        , m_operations(std::make_unique<auth::ConvexAuthOperations<StandInProvider>>(
              *m_client, provider, std::make_shared<auth::ZelmConvexAuthOperationGate>(),
              [](auth::ZelmSession) -> QCoro::Task<void> { co_return; }, std::function<void()>()))
    {
        connect(m_client.get(), &realtime::RealtimeClient::webSocketStateChanged, this,
                &DeviceToolSession::webSocketStateChanged);
        connect(m_client.get(), &realtime::RealtimeClient::authenticationChanged, this,
                &DeviceToolSession::authenticationChanged);
    }
    ~TestDeviceToolSession() override
    {
        // The operations hold references to the client and the provider, so they go first. The
        // client goes next, while the provider it was built on still exists.
        m_operations.reset();
        m_client.reset();
    }

    realtime::ConvexClient &client() override { return holding; }
    Client &realtimeClient() { return *m_client; }
    realtime::WebSocketState webSocketState() const override { return m_client->webSocketState(); }
    QCoro::Task<SignInOutcome> loginFromCache() override
    {
        auto login = m_operations->loginFromCache();
        auto result = co_await login;
        co_return SignInOutcome{result.error()};
    }
    QCoro::Task<void> retire(std::function<QCoro::Task<void>()> beforeLogout) override
    {
        // Counted when the call is made, before the returned task has run.
        ++retirements;
        return m_operations->retireClient(std::move(beforeLogout));
    }
    auth::BearerTokenSource &bearerTokens() override { return provider; }
    auth::ZelmAuthPublicationLifetime capturePublicationLifetime() const override { return provider.capture(); }
    std::uint64_t authGeneration() const override { return provider.generation(); }
    QCoro::Task<std::optional<QString>> currentAuthToken(auth::ZelmAuthPublicationLifetime lifetime,
                                                         std::uint64_t expected) override
    {
        // Refused requests count as well, so zero means that nobody asked at all.
        ++tokenRequests;
        // Both the captured lifetime and the expected number must still be current. A request
        // prepared before `switchAccount` therefore ends without a token instead of getting one
        // for the new account.
        if (!lifetime.isCurrent() || !provider.isCurrentAuthGeneration(expected))
            co_return std::nullopt;
        auto token = provider.currentAuthToken();
        co_return co_await token;
    }
    // There is nothing to drop, as the provider makes a token for each request; the count shows
    // that the service asked.
    void invalidateCachedToken() override { ++invalidations; }

    StandInProvider provider;
private:
    // Declared between the provider and the wrapper on purpose: members are built in this order,
    // the client needs the provider, and the wrapper needs the client.
    std::unique_ptr<Client> m_client;
public:
    HoldingClient holding;
    int retirements = 0;
    int tokenRequests = 0;
    int invalidations = 0;

private:
    std::unique_ptr<auth::ConvexAuthOperations<StandInProvider>> m_operations;
};

} // namespace zelm::devicetools::testing
