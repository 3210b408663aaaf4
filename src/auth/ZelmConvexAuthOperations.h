#pragma once

#include "auth/ZelmAuthProvider.h"
#include "auth/ZelmConvexAuthOperationGate.h"
#include "auth/ZelmCredentials.h"
#include "auth/ZelmSession.h"
#include "backend/realtime/ConvexClient.h"
#include "backend/realtime/ConvexClientWithAuth.h"
#include "backend/realtime/Result.h"
#include "core/Coro.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelm::auth {

namespace detail {
template <class R>
struct IsTask : std::false_type {};
template <class R>
struct IsTask<QCoro::Task<R>> : std::true_type {};

inline const Logger &operationsLogger()
{
    static const Logger instance("ZelmConvexAuthOperations");
    return instance;
}

// Cancelled when the caller cancels or the owner goes away, whichever
// comes first.
class CallerCancel {
public:
    CallerCancel(const CancellationToken &caller, const CancellationToken &owner)
        : m_token(CancellationToken::create()), m_byCaller(caller, m_token), m_byOwner(owner, m_token)
    {
    }
    const CancellationToken &token() const { return m_token; }

private:
    CancellationToken m_token;
    CancelLink m_byCaller;
    CancelLink m_byOwner;
};
} // namespace detail

// Sends every change of what one backend client is authenticated as
// (session restore, interactive sign-in, sign-out, retirement,
// account-bound work) through that client's gate, one at a time in arrival
// order. An interactive sign-in cancels a running restore or account-bound
// operation and makes older queued sign-ins give up.
//
// `Provider` is the client's provider, with prepareForFailedLogin(),
// prepareForClientRetirement() and isCurrentAuthGeneration(generation),
// each synchronous or a task. The client and the provider must outlive this
// object. Main thread.
template <class Provider>
class ConvexAuthOperations {
public:
    using Client = realtime::ConvexClientWithAuth<ZelmCredentials>;
    using LoginResult = realtime::Result<ZelmCredentials>;
    using PersistSession = std::function<QCoro::Task<void>(ZelmSession)>;
    using Gate = ZelmConvexAuthOperationGate;

    ConvexAuthOperations(Client &client, Provider &authProvider, std::shared_ptr<Gate> gate,
                         PersistSession persistSession, std::function<void()> cancelPendingBrowserLogin)
        : m_client(client)
        , m_authProvider(authProvider)
        , m_gate(std::move(gate))
        , m_persistSession(std::move(persistSession))
        , m_cancelPendingBrowserLogin(std::move(cancelPendingBrowserLogin))
    {
    }
    ConvexAuthOperations(const ConvexAuthOperations &) = delete;
    ConvexAuthOperations &operator=(const ConvexAuthOperations &) = delete;
    virtual ~ConvexAuthOperations() = default;

    Client &client() const { return m_client; }
    Provider &authProvider() const { return m_authProvider; }
    const std::shared_ptr<Gate> &gate() const { return m_gate; }
    const PersistSession &persistSession() const { return m_persistSession; }

    // Restores the stored session; cancellable by a later interactive
    // sign-in. The client's result, unchanged.
    QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel = {})
    {
        const auto life = m_guard.life();
        const detail::CallerCancel caller(cancel, life.token());
        const auto gate = m_gate; // the gate outlives what it runs
        typename Gate::template Operation<LoginResult> operation = [this, life](CancellationToken own) {
            if (!life)
                return cancelledLogin();
            return m_client.loginFromCache(std::move(own));
        };
        typename Gate::BeforeWaiting nothingBefore;
        try {
            LoginResult result = co_await gate->template run<LoginResult>(true, std::move(nothingBefore),
                                                                          std::move(operation), caller.token());
            co_return result;
        } catch (...) {
            co_return LoginResult::failure(std::current_exception());
        }
    }

    // Interactive sign-in in the browser. Fails with Cancelled when a newer
    // sign-in superseded this one while it was queued. With
    // `clearSDKBridgeOnFailure`, a failed sign-in is followed, in the same
    // turn, by a local logout of the provider and the client's logout.
    QCoro::Task<LoginResult> login(bool clearSDKBridgeOnFailure, CancellationToken cancel = {})
    {
        const auto life = m_guard.life();
        const detail::CallerCancel caller(cancel, life.token());
        const auto gate = m_gate;
        typename Gate::BeforeWaiting beforeWaiting = [fn = m_cancelPendingBrowserLogin] { return callNow(fn); };
        typename Gate::template Operation<LoginResult> operation = [this, life, clearSDKBridgeOnFailure](
                                                                       CancellationToken own) {
            if (!life)
                return cancelledLogin();
            return performInteractiveLogin(clearSDKBridgeOnFailure, std::move(own));
        };
        try {
            OptionalResult<LoginResult> result = co_await gate->template runReplacingQueued<LoginResult>(
                true, std::move(beforeWaiting), std::move(operation), caller.token());
            if (!result)
                co_return LoginResult::failure(std::make_exception_ptr(Cancelled()));
            co_return std::move(*result);
        } catch (...) {
            co_return LoginResult::failure(std::current_exception());
        }
    }

    // The client's logout, in turn; a refused provider logout leaves the
    // client as it was. Reports nothing.
    QCoro::Task<void> logout()
    {
        const auto life = m_guard.life();
        const auto gate = m_gate;
        typename Gate::template Operation<void> operation = [this, life](CancellationToken) {
            if (!life)
                return nothingToDo();
            return m_client.logout();
        };
        typename Gate::BeforeWaiting nothingBefore;
        try {
            co_await gate->template run<void>(false, std::move(nothingBefore), std::move(operation));
        } catch (...) {
            logEscapedException(detail::operationsLogger(), "logout", std::current_exception());
        }
    }

    // Retires the client for good: `beforeLogout`, a local logout of the
    // provider without server revocation, then the client's logout, all in
    // one turn. Reports nothing.
    QCoro::Task<void> retireClient(std::function<QCoro::Task<void>()> beforeLogout = {})
    {
        const auto life = m_guard.life();
        const auto gate = m_gate;
        typename Gate::template Operation<void> operation = [this, life,
                                                             beforeLogout = std::move(beforeLogout)](CancellationToken) {
            if (!life)
                return nothingToDo();
            return retire(beforeLogout);
        };
        typename Gate::BeforeWaiting nothingBefore;
        try {
            co_await gate->template run<void>(false, std::move(nothingBefore), std::move(operation));
        } catch (...) {
            logEscapedException(detail::operationsLogger(), "retireClient", std::current_exception());
        }
    }

    // Runs `operation` in turn, only for this object's client and provider,
    // while `generation` is still the provider's auth generation and
    // `isCurrent()` holds (an empty `isCurrent` never does). Empty when any
    // of that fails or the task was cancelled before the operation started;
    // a sign-in that arrives while it runs cancels the token it is given.
    // The operation's own failure is passed on.
    template <class T>
    QCoro::Task<OptionalResult<T>> runForCurrentAccount(realtime::ConvexClient &client, Provider &provider,
                                                        std::uint64_t generation, std::function<bool()> isCurrent,
                                                        std::function<QCoro::Task<T>(CancellationToken)> operation,
                                                        CancellationToken cancel = {})
    {
        const auto life = m_guard.life();
        if (&client != static_cast<realtime::ConvexClient *>(&m_client) || &provider != &m_authProvider)
            co_return OptionalResult<T>();
        const detail::CallerCancel caller(cancel, life.token());
        const auto gate = m_gate;
        typename Gate::template Operation<OptionalResult<T>> step =
            [life, provider = &provider, generation, isCurrent = std::move(isCurrent),
             operation = std::move(operation)](CancellationToken own) {
                if (!life)
                    return skipped<T>();
                return accountBound<T>(provider, generation, isCurrent, operation, std::move(own));
            };
        typename Gate::BeforeWaiting nothingBefore;
        OptionalResult<T> result = co_await gate->template run<OptionalResult<T>>(true, std::move(nothingBefore),
                                                                                  std::move(step), caller.token());
        co_return result;
    }

private:
    static QCoro::Task<LoginResult> cancelledLogin()
    {
        co_return LoginResult::failure(std::make_exception_ptr(Cancelled()));
    }
    static QCoro::Task<void> nothingToDo() { co_return; }
    template <class T>
    static QCoro::Task<OptionalResult<T>> skipped()
    {
        co_return OptionalResult<T>();
    }
    static QCoro::Task<void> callNow(std::function<void()> fn)
    {
        if (fn)
            callSafely(detail::operationsLogger(), "cancelPendingBrowserLogin", fn);
        co_return;
    }

    template <class R>
    static constexpr bool isTask = detail::IsTask<R>::value;

    QCoro::Task<LoginResult> performInteractiveLogin(bool clearSDKBridgeOnFailure, CancellationToken own)
    {
        const auto life = m_guard.life();
        LoginResult result = co_await m_client.login(std::move(own));
        if (!life)
            co_return result;
        if (!result.hasValue() && clearSDKBridgeOnFailure)
            co_await clearSDKBridgeAfterFailedLogin();
        co_return result;
    }

    // The provider's logout is armed by its local logout, so the client's
    // logout that follows drops the stale authentication.
    QCoro::Task<void> clearSDKBridgeAfterFailedLogin()
    {
        const auto life = m_guard.life();
        if constexpr (isTask<decltype(m_authProvider.prepareForFailedLogin())>) {
            co_await m_authProvider.prepareForFailedLogin();
            if (!life)
                co_return;
        } else {
            m_authProvider.prepareForFailedLogin();
        }
        co_await m_client.logout();
    }

    QCoro::Task<void> retire(std::function<QCoro::Task<void>()> beforeLogout)
    {
        const auto life = m_guard.life();
        if (beforeLogout) {
            // Retirement goes on whatever the preparation did.
            try {
                co_await beforeLogout();
            } catch (...) {
                logEscapedException(detail::operationsLogger(), "retireClient beforeLogout",
                                    std::current_exception());
            }
            if (!life)
                co_return;
        }
        if constexpr (isTask<decltype(m_authProvider.prepareForClientRetirement())>) {
            co_await m_authProvider.prepareForClientRetirement();
            if (!life)
                co_return;
        } else {
            m_authProvider.prepareForClientRetirement();
        }
        co_await m_client.logout();
    }

    // Touches nothing of this object: it may run after the object is gone.
    template <class T>
    static QCoro::Task<OptionalResult<T>> accountBound(Provider *provider, std::uint64_t generation,
                                                       std::function<bool()> isCurrent,
                                                       std::function<QCoro::Task<T>(CancellationToken)> operation,
                                                       CancellationToken own)
    {
        bool current = false;
        if constexpr (isTask<decltype(provider->isCurrentAuthGeneration(generation))>)
            current = co_await provider->isCurrentAuthGeneration(generation);
        else
            current = provider->isCurrentAuthGeneration(generation);
        if (!current || !isCurrent || !isCurrent() || own.isCancelled())
            co_return OptionalResult<T>();
        if constexpr (std::is_void_v<T>) {
            co_await operation(std::move(own));
            co_return OptionalResult<T>(std::monostate());
        } else {
            T value = co_await operation(std::move(own));
            co_return OptionalResult<T>(std::move(value));
        }
    }

    Client &m_client;
    Provider &m_authProvider;
    std::shared_ptr<Gate> m_gate;
    PersistSession m_persistSession;
    std::function<void()> m_cancelPendingBrowserLogin;
    // Last, so it goes first.
    TaskGuard m_guard;
};

// The operations of a client authenticated by a ZelmAuthProvider. The
// sign-in's wait first fails a browser sign-in still waiting for its
// callback (through ZelmAuthService).
class ZelmConvexAuthOperations final : public ConvexAuthOperations<ZelmAuthProvider> {
public:
    ZelmConvexAuthOperations(Client &client, ZelmAuthProvider &authProvider,
                             std::shared_ptr<ZelmConvexAuthOperationGate> gate,
                             PersistSession persistSession = defaultPersistSession());

    // Stores the session through a ZelmAuthService made on the main thread;
    // the keychain write runs on a worker. Passes its failure on.
    static PersistSession defaultPersistSession();
};

// The process-wide objects (ServiceRoot instances, created on first use,
// main thread).

// The app's own provider, ZelmAuthProvider::root().
ZelmAuthProvider &zelmAuthProvider();
// The authenticated client of the build's deployment URL over
// zelmAuthProvider() and the system scheduler.
realtime::ConvexClientWithAuth<ZelmCredentials> &zelmConvexClient();
// The operations of zelmConvexClient() with a gate of its own.
ZelmConvexAuthOperations &zelmConvexAuthOperations();
// The client every generated backend call, live query and mutation uses;
// initially zelmConvexClient(). The client set must outlive its use here.
realtime::ConvexClient &convexClient();
void setConvexClient(realtime::ConvexClient &client);

} // namespace zelm::auth
