/*
 * Signs the user in through the browser or from the stored session, and passes logout on to the
 * shared state. Both sign-in paths note a session generation, obtain a session and a JWT, and hand
 * them to commitAndStartRefresh, which throws Cancelled if the state no longer accepts that
 * generation. Session loads and clears run on a worker, and the coroutines check after waiting
 * that the provider still exists. Collaborators come in through Dependencies; liveDependencies
 * supplies the real ones for the root provider.
 */
#include "auth/ZelmAuthProvider.h"

#include "telemetry/LaunchSignposts.h"
#include "auth/AuthTelemetry.h"
#include "auth/JwtClaims.h"
#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthError.h"
#include "auth/ZelmAuthService.h"
#include "core/WiringAudit.h"
#include "core/Clock.h"
#include "core/Logger.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/Worker.h"
#include "platform/HttpClient.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"

#include <QJsonObject>

#include <chrono>

namespace zelm::auth {

namespace {
const Logger logger("auth");

// The realtime client may ask for a session while nothing is stored.
QCoro::Task<std::optional<ZelmSession>> loadOnWorker(ZelmAuthService service)
{
    // A failed load becomes "no session" here, so the state can't tell a missing item from a
    // broken keyring. loginFromCache does its own load because it has to report the error.
    try {
        auto work = onWorker([service]() mutable { return service.loadCachedSession(); });
        co_return co_await work;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> clearOnWorker(ZelmAuthService service)
{
    // Unlike the load above, a failure is not swallowed: it reaches whoever awaits the task.
    auto work = onWorker([service]() mutable { return service.clearSession(); });
    co_return co_await work;
}
} // namespace

namespace {
// The listener lives in the service root, not in a provider, so it can be set before the root
// provider is built and replaced later.
struct SessionExpiredHook {
    ZelmAuthProvider::SessionExpiredListener listener;
};
SessionExpiredHook &sessionExpiredHook()
{
    return ServiceRoot::current().instance<SessionExpiredHook>([] { return std::make_unique<SessionExpiredHook>(); });
}
} // namespace

void ZelmAuthProvider::setSessionExpiredListener(SessionExpiredListener listener)
{
    sessionExpiredHook().listener = std::move(listener);
}

ZelmAuthProvider::Dependencies ZelmAuthProvider::liveDependencies()
{
    Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.http = &platform::HttpClient::shared();
    deps.webOrigin = ServiceHosts::build().webOrigin;
    deps.authContext = &ZelmAuthServiceContext::shared();
    deps.tokenCache = &SessionTokenCache::shared();
    deps.telemetry = &AuthTelemetry::shared();
    deps.analytics = &telemetry::Analytics::shared();
    deps.crashReporter = &telemetry::CrashReporter::shared();
    deps.reportSessionExpired = [](const QString &source, std::uint64_t generation) {
        // Looked up at the time of the report, so a listener set after these dependencies were
        // made is still found.
        if (const auto &listener = sessionExpiredHook().listener)
            listener(source, generation);
        else
            logger.warning(QStringLiteral("the server refused the session; nobody is listening for it yet"));
    };
    // Must come after the assignments above, or missing() would report fields that are about to be
    // filled.
    WiringAudit::shared().note(deps.missing());
    return deps;
}

ZelmAuthProvider &ZelmAuthProvider::root()
{
    return ServiceRoot::current().instance<ZelmAuthProvider>([] {
        return std::make_unique<ZelmAuthProvider>(ZelmAuthProviderSessionScope::RootSession, liveDependencies());
    });
}

ZelmAuthProvider::ZelmAuthProvider(ZelmAuthProviderSessionScope scope, Dependencies dependencies)
    : m_deps(std::move(dependencies))
{
    m_authService = std::make_unique<ZelmAuthService>(*m_deps.authContext);
    // A loader or clearer passed in is kept; only an empty one gets the worker version. Both must
    // be ready before m_state is built, because they are moved into it.
    auto loader = m_deps.loadCachedSession;
    if (!loader) {
        ZelmAuthServiceContext *context = m_deps.authContext;
        // Captures the context and not this provider, so a load still running does not reach into
        // a destroyed provider.
        loader = [context] { return loadOnWorker(ZelmAuthService(*context)); };
    }
    auto clearer = m_deps.clearSession;
    if (!clearer) {
        ZelmAuthServiceContext *context = m_deps.authContext;
        clearer = [context] { return clearOnWorker(ZelmAuthService(*context)); };
    }
    m_state = std::make_unique<ZelmAuthProviderState>(scope, *m_deps.tokenCache, std::move(loader), std::move(clearer));
}

ZelmAuthProvider::~ZelmAuthProvider() = default;

double ZelmAuthProvider::wallNow() const
{
    using namespace std::chrono;
    // Seconds since 1970 as a double, the unit of the JWT "exp" claim, so the two can be compared
    // and mixed.
    return duration<double>(m_deps.scheduler->wallNow().time_since_epoch()).count();
}

ClientMetadata ZelmAuthProvider::clientMetadata() const
{
    return m_deps.clientMetadata ? m_deps.clientMetadata() : ClientMetadata::current();
}

void ZelmAuthProvider::breadcrumb(int level, const QString &message, const QVariantMap &data) const
{
    telemetry::Breadcrumb crumb;
    crumb.level = static_cast<telemetry::Breadcrumb::Level>(level);
    crumb.category = QStringLiteral("auth");
    crumb.message = message;
    crumb.data = data;
    m_deps.crashReporter->addBreadcrumb(crumb);
}

QCoro::Task<void> ZelmAuthProvider::commitAndStartRefresh(ZelmSession session, QString jwt, double expiry,
                                                          std::uint64_t generation)
{
    // The commit comes first, so no refresh is scheduled for a session that the state turned down.
    if (!m_state->commitSession(session, jwt, expiry, generation))
        throw Cancelled();
    scheduleProactiveRefresh(generation);
    // Checked again after scheduling: if the session is no longer the current one, the login must
    // not go on to return its credentials.
    if (!m_state->isCurrentSession(generation, session.sessionToken))
        throw Cancelled();
    co_return;
}

QCoro::Task<ZelmCredentials> ZelmAuthProvider::login(IdTokenCallback, CancellationToken cancel)
{
    const auto life = m_guard.life();
    // Taken before the browser wait, which can be long. The commit at the end uses this number, so
    // an attempt overtaken in the meantime can be told from the current one.
    const std::uint64_t generation = m_state->beginInteractiveLogin();
    // The browser wait ignores cancellation: only a callback, a newer
    // sign-in or a failed launch ends it.
    const ZelmSession session = co_await m_authService->login();
    life.check();
    const QString jwt = co_await fetchConvexJWT(session.sessionToken, cancel);
    life.check();
    // Without a numeric "exp" the JWT is taken to last five minutes: at wall time 1000 the expiry
    // becomes 1300.
    const double expiry = JwtClaims::extractExpiry(jwt).value_or(wallNow() + 300);
    co_await commitAndStartRefresh(session, jwt, expiry, generation);
    life.check();
    breadcrumb(int(telemetry::Breadcrumb::Level::Info), QStringLiteral("Zelm auth login completed"));
    co_return ZelmCredentials{jwt, session.email, session.name};
}

QCoro::Task<ZelmCredentials> ZelmAuthProvider::loginFromCache(IdTokenCallback, CancellationToken cancel)
{
    const auto life = m_guard.life();
    // Reads the generation without starting a new one: restoring a stored session is not an
    // interactive sign-in.
    const std::uint64_t generation = m_state->currentGeneration();

    const bool keychainBegan = LaunchSignposts::shared().begin(LaunchSignposts::Interval::KeychainSession, QString());
    ZelmAuthService service(*m_deps.authContext);
    std::optional<ZelmSession> session;
    std::exception_ptr keychainError;
    try {
        // The worker gets its own copy of the service, so it doesn't depend on this provider
        // staying alive.
        auto work = onWorker([service]() mutable { return service.loadCachedSession(); });
        session = co_await work;
    } catch (...) {
        // Held back rather than rethrown at once, so that the signpost interval is closed on both
        // paths and life is checked before m_deps is used.
        keychainError = std::current_exception();
    }
    if (keychainBegan)
        LaunchSignposts::shared().end(LaunchSignposts::Interval::KeychainSession, QString());
    life.check();
    if (keychainError) {
        QJsonObject properties{{QStringLiteral("error"), errorDescription(keychainError)},
                               {QStringLiteral("error_case"), errorCaseDescription(keychainError)}};
        m_deps.telemetry->log(QStringLiteral("auth_bootstrap_keychain_failed"), QStringLiteral("zelm"), properties);
        std::rethrow_exception(keychainError);
    }

    // A cached JWT that is still usable skips the network, and with it the fetch signpost and both
    // JWT telemetry events.
    std::optional<QString> jwt = m_state->usableCachedJWT(generation, wallNow());
    if (!jwt) {
        const bool fetchBegan = LaunchSignposts::shared().begin(LaunchSignposts::Interval::JwtFetch, QString());
        std::exception_ptr fetchError;
        try {
            // The session is set here, because a failed load has already left the function by
            // rethrowing.
            jwt = co_await fetchConvexJWT(session->sessionToken, cancel);
        } catch (...) {
            fetchError = std::current_exception();
        }
        life.check();
        if (fetchError) {
            if (fetchBegan)
                LaunchSignposts::shared().end(LaunchSignposts::Interval::JwtFetch, QStringLiteral("failed"));
            // Cancellation is not logged as a failed bootstrap, but it still goes to the caller
            // below.
            if (!ZelmAuthError::isCancellation(fetchError, cancel.isCancelled())) {
                // -1 marks an error without an HTTP status, such as a transport failure; an
                // unusable session reports 401.
                const int status = ZelmAuthError::statusCode(fetchError).value_or(-1);
                QJsonObject properties{{QStringLiteral("status_code"), status},
                                       {QStringLiteral("error"), errorDescription(fetchError)}};
                m_deps.telemetry->log(QStringLiteral("auth_bootstrap_jwt_failed"), QStringLiteral("zelm"), properties);
            }
            std::rethrow_exception(fetchError);
        }
        if (fetchBegan)
            LaunchSignposts::shared().end(LaunchSignposts::Interval::JwtFetch, QString());
        m_deps.telemetry->log(QStringLiteral("auth_bootstrap_jwt_succeeded"), QStringLiteral("zelm"));
    }
    // Applies to a cached JWT as well, so the commit always gets an expiry.
    const double expiry = JwtClaims::extractExpiry(*jwt).value_or(wallNow() + 300);
    co_await commitAndStartRefresh(*session, *jwt, expiry, generation);
    life.check();
    co_return ZelmCredentials{*jwt, session->email, session->name};
}

QCoro::Task<void> ZelmAuthProvider::logout()
{
    // Nothing suspends before the co_return, so the state is already cleared when the breadcrumb
    // is written.
    m_state->clearForSDKLogout();
    breadcrumb(int(telemetry::Breadcrumb::Level::Info), QStringLiteral("Zelm auth logged out"));
    co_return;
}

QCoro::Task<std::optional<ZelmLogoutTicket>> ZelmAuthProvider::prepareForLogout()
{
    // Returns the state's own task without awaiting it. No expected generation is given, while the
    // terminal variant below names the one it means.
    return m_state->prepareForLogout(std::nullopt);
}

QCoro::Task<std::optional<ZelmLogoutTicket>> ZelmAuthProvider::prepareForTerminalLogout(std::uint64_t expectedGeneration)
{
    return m_state->prepareForTerminalLogout(expectedGeneration);
}

} // namespace zelm::auth
