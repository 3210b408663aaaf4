// The restore against the app's own provider, its serialized operations and
// a real authenticated client, over the stand-in web application and
// backend: the errors the real parts raise must land on the right screens.

#include "AuthFixture.h"
#include "RootFakes.h"

#include "TestNetworkReachability.h"
#include "StandInWebApp.h"

#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/recovery/SystemNetworkPathSource.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/session/SessionRestore.h"

#include <chrono>

namespace zelm::mainwindow::test {

using namespace std::chrono_literals;
namespace {

// Handed to connectGuarded where the offline test wires the monitor to the model.
const Logger logger("RealProviderRestoreTest");

using AuthState = RootViewModel::AuthState;
using Client = realtime::ConvexClientWithAuth<auth::ZelmCredentials>;

// The fakes, with sign-in state owned by the real provider and client.
class ProviderServices : public FakeServices {
public:
    // Keeps plain references to the provider and the operations, so both must outlive any call
    // made through this object.
    ProviderServices(VirtualScheduler &clock, UserDefaults &defaults, zelm::test::FakeRealtimeClient &client,
                     auth::ZelmAuthProvider &provider, auth::ZelmConvexAuthOperations &operations)
        : FakeServices(clock, defaults, client), m_provider(provider), m_operations(operations)
    {
    }

    QCoro::Task<LoginResult> loginFromCache(CancellationToken cancel) override
    {
        // Recorded before the await, so an attempt is counted even while its exchange goes
        // unanswered.
        calls << QStringLiteral("loginFromCache");
        // The task sits in a local, so it lives in this coroutine's frame for the whole wait.
        auto login = m_operations.loginFromCache(std::move(cancel));
        LoginResult result = co_await login;
        co_return result;
    }
    // The number comes from the provider, so the generation counter of the base fake plays no part
    // in the checks overridden here.
    std::uint64_t authGeneration() override { return m_provider.authGeneration(); }
    QCoro::Task<std::optional<auth::ZelmLogoutTicket>> prepareForTerminalLogout(std::uint64_t expected) override
    {
        calls << QStringLiteral("prepareForTerminalLogout");
        // The provider decides whether the expected generation still holds; an empty ticket from
        // it is passed on unchanged.
        auto preparing = m_provider.prepareForTerminalLogout(expected);
        auto ticket = co_await preparing;
        co_return ticket;
    }
    // Tickets for a terminal logout are issued by the provider, so it must also judge them; the
    // base would compare them with its own counter.
    bool isCurrentLogout(const auth::ZelmLogoutTicket &ticket) override { return m_provider.isCurrentLogout(ticket); }
    QCoro::Task<void> logout() override
    {
        calls << QStringLiteral("logout");
        // Runs the real logout, where the base only records the call. Interactive login,
        // prepareForLogout and server revocation are not overridden and stay fakes.
        auto loggingOut = m_operations.logout();
        co_await loggingOut;
    }

private:
    auth::ZelmAuthProvider &m_provider;
    auth::ZelmConvexAuthOperations &m_operations;
};

class RealProviderRestoreTest : public auth::testing::AuthFixture {
protected:
    RealProviderRestoreTest()
    {
        // The order follows the dependencies: the operations need the client, and the services
        // need the operations.
        realClient = std::make_unique<Client>(backend.deploymentUrl(), *provider, clock);
        operations = std::make_unique<auth::ZelmConvexAuthOperations>(
            *realClient, *provider, std::make_shared<auth::ZelmConvexAuthOperationGate>());
        services = std::make_unique<ProviderServices>(clock, *defaults, fakeClient, *provider, *operations);
        // A raw pointer, so the destructor clears this list before it frees the client.
        watchedClients.push_back(realClient.get());
    }
    ~RealProviderRestoreTest() override
    {
        // The model goes first because it uses the services and the tab host. The settle() after
        // it gives remaining work a chance to finish while the operations and the client still
        // exist; the operations then go before the client they refer to.
        model.reset();
        settle();
        operations.reset();
        watchedClients.clear();
        realClient.reset();
    }

    // Builds the model, starts it and waits for it to leave Loading. The fixture keeps ownership,
    // so the reference is good until the model is replaced or reset.
    RootViewModel &restore()
    {
        model = std::make_unique<RootViewModel>(*services, tabHost, center);
        model->appear();
        // Virtual time moves in small steps, each once the requests of the
        // one before have their answers.
        for (int i = 0; i < 40; ++i) {
            // Settling comes before the check, so a restore that needs no timer ends without
            // moving the clock. The loop allows 40 steps of 500 ms, 20 s of virtual time; after
            // that the model is returned still Loading and the caller's expectations fail.
            settle();
            if (model->authState() != AuthState::Loading)
                break;
            clock.advance(std::chrono::milliseconds(500));
        }
        return *model;
    }

    std::unique_ptr<Client> realClient;
    std::unique_ptr<auth::ZelmConvexAuthOperations> operations;
    // What convexClient() hands out here, as the services' own realClient pointer is left null;
    // only the sign-in operations use the real client.
    zelm::test::FakeRealtimeClient fakeClient;
    std::unique_ptr<ProviderServices> services;
    FakeTabHost tabHost;
    NotificationCenter center;
    // Null until a test starts a restore, which is why the network handler below checks it.
    std::unique_ptr<RootViewModel> model;
};

TEST_F(RealProviderRestoreTest, AnEmptyKeychainShowsSignInAtOnceEvenOffline)
{
    // Set before the model is built, so the restore begins offline. A missing session must still
    // lead to sign-in and not to the offline screen.
    services->networkConnected = false;
    RootViewModel &root = restore();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(services->count(QStringLiteral("loginFromCache")), 1) << "no retry of a missing session";
    const auto failed = services->logsWith(QStringLiteral("Session restore failed"));
    // Fatal on a mismatch, because the next lines index the first record.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].metadata.value(QStringLiteral("signed_out")), QStringLiteral("true"));
    // Having no session is an ordinary start, so it is logged at debug level and marked as signed
    // out.
    EXPECT_EQ(failed[0].level, RootServices::LogLevel::Debug);
}

TEST_F(RealProviderRestoreTest, ASavedSessionIsRestoredAndIdentified)
{
    storeSession(QStringLiteral("session-ada"), QStringLiteral("user-ada"));
    RootViewModel &root = restore();
    EXPECT_EQ(root.authState(), AuthState::Authenticated);
    // The token sits on the real client, which shows that the exchange went through and that the
    // state does not rest on fakes alone.
    EXPECT_TRUE(realClient->hasAuthToken());
    EXPECT_EQ(services->count(QStringLiteral("identify:user-ada")), 1);
    EXPECT_EQ(services->count(QStringLiteral("saveCachedAuthInfo:ada@example.com")), 1);
}

TEST_F(RealProviderRestoreTest, ASessionTheServerRefusesEndsOnSignInWithTheErrorAndIsForgotten)
{
    // Stored here but unknown to the web application: refused as unusable.
    const auth::ZelmSession session{QStringLiteral("session-gone"), QStringLiteral("ada@example.com"),
                                    QStringLiteral("Ada Lovelace")};
    watchSecret(session.sessionToken);
    // Written straight through the auth service, which leaves the web application without a
    // matching session.
    auth::ZelmAuthService(*context).persistSession(session);

    RootViewModel &root = restore();
    EXPECT_EQ(root.authState(), AuthState::Unauthenticated);
    EXPECT_EQ(root.authErrorDescription(), QStringLiteral("Sign in again to continue."));
    // A refusal is final: one attempt, unlike an unanswered exchange, which uses up all the
    // attempts.
    EXPECT_EQ(services->count(QStringLiteral("loginFromCache")), 1);
    // This is the last call the fake tearDown() records, so seeing it means the teardown ran to
    // its end.
    EXPECT_TRUE(tabHost.calls.contains(QStringLiteral("removeAllWebsiteData")));
    EXPECT_THROW(auth::ZelmAuthService(*context).loadCachedSession(), platform::KeychainError)
        << "the refused session is gone from the keychain";
}

// Offline at launch, with a session stored: the token exchange gets no
// answer. The offline screen shows (not the sign-in card), and the network
// coming back restores the session, on the app's own monitor over the
// system's reachability.
TEST_F(RealProviderRestoreTest, OfflineAtLaunchShowsTheOfflineScreenAndRestoresWhenTheNetworkReturns)
{
    storeSession(QStringLiteral("session-ada"), QStringLiteral("user-ada"));
    zelm::test::TestNetworkReachability reachability;
    // Set before the monitor exists, so the monitor starts from a system that is already down.
    reachability.set(platform::Reachability::disconnected);
    auth::NetworkMonitor monitor(std::make_unique<auth::SystemNetworkPathSource>(reachability), center,
                                 auth::AnalyticsSink());
    // As the app wires it.
    QObject wiring;
    // The services are updated before the model is told, so a model that asks isNetworkConnected()
    // during the call gets the new value. The wiring object is declared after the monitor and goes
    // first, which ends the connection.
    connectGuarded(&monitor, &auth::NetworkMonitor::isConnectedChanged, &wiring, logger, "test::network",
                   [this](bool connected) {
                       services->networkConnected = connected;
                       if (model)
                           model->networkConnectivityChanged(connected);
                   });
    // The model is built only after the monitor has reported the loss; otherwise the restore would
    // start as if connected.
    ASSERT_TRUE(realtime::testing::pumpUntil(clock, [&] { return !monitor.isConnected(); }, 2s));
    // Every exchange goes unanswered while the network is down.
    for (int i = 0; i < SessionRestoreFlow::attempts; ++i)
        web.scriptReply(standin::StandInWebApp::tokenPath, standin::StandInHttpReply::hang());

    // Not restore(), whose 20 s may be too short for unanswered exchanges; the loop below allows
    // up to 200 steps of 2 s.
    model = std::make_unique<RootViewModel>(*services, tabHost, center);
    model->appear();
    for (int i = 0; i < 200 && model->authState() == AuthState::Loading; ++i)
        advance(std::chrono::seconds(2));
    EXPECT_EQ(model->authState(), AuthState::Offline) << "not the sign-in card";
    // The offline screen comes only after the full number of attempts has been spent.
    EXPECT_EQ(services->count(QStringLiteral("loginFromCache")), SessionRestoreFlow::attempts);
    EXPECT_FALSE(model->authError());

    // Nothing more is tried while the system says the network is down.
    advance(RootViewModel::offlineRetryInterval * 3);
    EXPECT_EQ(services->count(QStringLiteral("loginFromCache")), SessionRestoreFlow::attempts);
    EXPECT_EQ(model->authState(), AuthState::Offline);

    // The change runs from the reachability through the monitor and the handler to the model. One
    // hanging reply was scripted per attempt and all are used up, so the next exchange is
    // answered.
    reachability.set(platform::Reachability::online);
    for (int i = 0; i < 40 && model->authState() != AuthState::Authenticated; ++i)
        advance(std::chrono::milliseconds(500));
    EXPECT_EQ(model->authState(), AuthState::Authenticated);
    EXPECT_TRUE(realClient->hasAuthToken());
    // Exactly one: the failed attempts must not have identified the user.
    EXPECT_EQ(services->count(QStringLiteral("identify:user-ada")), 1);
}

// Where the system cannot tell (no network information backend), an
// unanswered exchange still means offline, and the restore is tried again
// on its own until the service answers.
TEST_F(RealProviderRestoreTest, OfflineWhereTheSystemCannotTellIsRetriedUntilTheServiceAnswers)
{
    storeSession(QStringLiteral("session-ada"), QStringLiteral("user-ada"));
    zelm::test::TestNetworkReachability unknown(false);
    auth::NetworkMonitor monitor(std::make_unique<auth::SystemNetworkPathSource>(unknown), center,
                                 auth::AnalyticsSink());
    // Read once by hand, since this test does not wire the monitor to the model.
    services->networkConnected = monitor.isConnected();
    // The premise of the test: an unknown state counts as connected, so only the unanswered
    // exchanges can lead to Offline.
    ASSERT_TRUE(services->networkConnected);
    for (int i = 0; i < SessionRestoreFlow::attempts; ++i)
        web.scriptReply(standin::StandInWebApp::tokenPath, standin::StandInHttpReply::hang());

    model = std::make_unique<RootViewModel>(*services, tabHost, center);
    model->appear();
    for (int i = 0; i < 200 && model->authState() == AuthState::Loading; ++i)
        advance(std::chrono::seconds(2));
    EXPECT_EQ(model->authState(), AuthState::Offline);

    // One interval is enough to set off the retry, with no connectivity change to prompt it.
    advance(RootViewModel::offlineRetryInterval);
    for (int i = 0; i < 40 && model->authState() != AuthState::Authenticated; ++i)
        advance(std::chrono::milliseconds(500));
    EXPECT_EQ(model->authState(), AuthState::Authenticated);
    // One more than the first round: the first retry succeeds and nothing follows it.
    EXPECT_EQ(services->count(QStringLiteral("loginFromCache")), SessionRestoreFlow::attempts + 1);
}

} // namespace
} // namespace zelm::mainwindow::test
