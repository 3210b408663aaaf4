/*
 * Logins here do not finish by themselves: an interactive login, and a restore while holdRestores
 * is set, suspends at a Gate until the test opens it with a result. The other coroutines finish
 * without suspending. The auth generation starts at 1 and grows with each interactive login, and
 * logout tickets carry it so that an outdated one can be told apart. A test opens a gate or moves
 * the clock and then calls settle() to let the waiting code run; releaseAll() and then settle()
 * end what still waits.
 */
#include "FakeRootServices.h"

#include "auth/ZelmAuthError.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>

namespace zelm::mainwindow::test {

bool answerVersionCheck(zelm::test::FakeRealtimeClient &client, bool supported)
{
    AnyCodable::Object value{{"supported", supported},
                             {"minimumVersion", std::string("2.0")},
                             {"supportedVersions", AnyCodable::Array{}}};
    return client.deliver(QStringLiteral("desktop/versionCheck:checkVersion"), AnyCodable(std::move(value)));
}

auth::ZelmCredentials testCredentials()
{
    return {QStringLiteral("header.eyJzdWIiOiJ1c2VyLTEifQ.sig"), QStringLiteral("ada@example.com"),
            QStringLiteral("Ada")};
}

FakeRootServices::FakeRootServices()
    : m_defaults(std::make_unique<UserDefaults>(m_dir.path() + QStringLiteral("/defaults.json")))
{
}

FakeRootServices::~FakeRootServices() = default;

namespace {
QCoro::Task<RootServices::LoginResult> awaitGate(Gate *gate)
{
    // An open gate must not be awaited: its signal has already gone out and may not come again.
    // Gates do not close, so a later login gets the stored result at once.
    if (!gate->result()) {
        auto opened = qCoro(gate, &Gate::opened);
        co_await opened;
    }
    // Copied, not moved: several logins can wait at one gate and share this result.
    auto result = *gate->result();
    co_return result;
}
} // namespace

QCoro::Task<RootServices::LoginResult> FakeRootServices::loginFromCache(CancellationToken)
{
    ++m_restoreCalls;
    // Holding wins over restoreError and storedSession; what the gate is opened with decides
    // alone.
    if (holdRestores) {
        auto wait = awaitGate(&restoreGate);
        auto result = co_await wait;
        co_return result;
    }
    if (restoreError)
        co_return LoginResult::failure(restoreError);
    if (storedSession)
        co_return LoginResult::success(*storedSession);
    co_return LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::noSession()));
}

QCoro::Task<RootServices::LoginResult> FakeRootServices::login(bool)
{
    ++m_loginCalls;
    ++m_authGeneration;
    auto wait = awaitGate(&loginGate);
    auto result = co_await wait;
    co_return result;
}

QCoro::Task<void> FakeRootServices::logout()
{
    calls << QStringLiteral("logout");
    co_return;
}

void FakeRootServices::setPreferredAuthMethodOnce(auth::ZelmAuthMethod method) { m_preferred = method; }

QCoro::Task<void> FakeRootServices::retryPendingServerRevocations(CancellationToken) { co_return; }

QCoro::Task<std::optional<auth::ZelmLogoutTicket>> FakeRootServices::prepareForLogout()
{
    co_return auth::ZelmLogoutTicket{m_authGeneration, std::nullopt};
}

QCoro::Task<std::optional<auth::ZelmLogoutTicket>> FakeRootServices::prepareForTerminalLogout(std::uint64_t expected)
{
    // A ticket asked for generation 1 is refused once a login has raised it to 2.
    if (expected != m_authGeneration)
        co_return std::nullopt;
    co_return auth::ZelmLogoutTicket{m_authGeneration, std::nullopt};
}

QCoro::Task<void> FakeRootServices::revokeServerSession(auth::ZelmLogoutTicket, CancellationToken) { co_return; }

void FakeRootServices::applySession(auth::SessionPhase phase, const QString &reason)
{
    calls << QStringLiteral("applySession %1 %2").arg(auth::rawValue(phase), reason);
}

QCoro::Task<void> FakeRootServices::persistPendingForegrounds() { co_return; }
QCoro::Task<void> FakeRootServices::registerForRemoteNotificationsIfAuthorized() { co_return; }

void FakeRootServices::releaseAll()
{
    const auto cancelled = LoginResult::failure(std::make_exception_ptr(auth::ZelmAuthError::noCallback()));
    // An open gate keeps the result its test gave it.
    if (!restoreGate.result())
        restoreGate.open(cancelled);
    if (!loginGate.result())
        loginGate.open(cancelled);
}

void FakeRootServices::settle()
{
    // Several rounds, because a timer can post an event whose handler makes another timer due. The
    // count is fixed, so work that keeps renewing itself cannot hang the test.
    for (int round = 0; round < 5; ++round) {
        clock.runDue();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace zelm::mainwindow::test
