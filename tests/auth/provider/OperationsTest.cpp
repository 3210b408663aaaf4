// The serialized authentication operations of one backend client: first
// over a scripted provider and a real authenticated client (the gate's rules
// as callers see them), then with the app's own provider.

#include "auth/ZelmAuthError.h"
#include "auth/ZelmConvexAuthOperations.h"

#include "AuthFixture.h"
#include "MemoryKeychain.h"
#include "StandInBackend.h"

#include "../../backend/realtime/RealtimeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace zelm;
using namespace zelm::auth;
using zelm::realtime::testing::launch;
using zelm::realtime::testing::Outcome;
using zelm::realtime::testing::pumpUntil;

namespace {

using Journal = std::vector<std::string>;
using Client = realtime::ConvexClientWithAuth<ZelmCredentials>;
using LoginResult = realtime::Result<ZelmCredentials>;

// A provider shaped like the app's: the interactive login opens a browser
// and waits for its callback without heeding cancellation (a pending wait
// fails with noCallback when cancelled); the restore takes 5 s on the clock
// and heeds it; the client's logout is refused unless a local logout armed
// it; local logouts advance the generation.
class ScriptedProvider : public realtime::AuthProvider<ZelmCredentials> {
public:
    // Keeps references only, so the clock and the journal must outlive the provider; the fixture
    // declares both before it.
    ScriptedProvider(VirtualScheduler &clock, Journal &journal) : m_clock(clock), m_journal(journal) {}

    // The generation rises and a prepared logout is disarmed before the browser opens, so even a
    // sign-in that later fails leaves work of the earlier generation stale. The token parameter is
    // unnamed: cancelling the caller does not end the wait.
    QCoro::Task<ZelmCredentials> login(IdTokenCallback, CancellationToken) override
    {
        ++generation;
        logoutArmed = false;
        // The wait is shared between this coroutine and m_browser, because completeBrowser and
        // cancelPendingBrowserLogin empty m_browser before the coroutine resumes and reads jwt.
        auto wait = std::make_shared<BrowserWait>();
        m_browser = wait;
        m_journal.push_back("browser opened");
        try {
            co_await zelm::sleep(m_clock, 24h, wait->wake);
        } catch (const Cancelled &) {
        }
        // A callback and a cancellation both wake the sleep through the same token, so the
        // presence of jwt is what tells them apart.
        if (!wait->jwt) {
            m_journal.push_back("no callback");
            throw ZelmAuthError::noCallback();
        }
        const ZelmCredentials credentials{*wait->jwt, QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
        co_return credentials;
    }

    QCoro::Task<ZelmCredentials> loginFromCache(IdTokenCallback, CancellationToken cancel) override
    {
        ++restores;
        m_journal.push_back("restore starts");
        try {
            co_await zelm::sleep(m_clock, 5s, cancel);
        } catch (const Cancelled &) {
            m_journal.push_back("restore cancelled");
            throw;
        }
        m_journal.push_back("restore ends");
        const ZelmCredentials credentials{QStringLiteral("restored-jwt"), QStringLiteral("ada@example.com"),
                                          QStringLiteral("Ada")};
        co_return credentials;
    }

    // Each arming lets one logout through: the flag is cleared on success, so a second call
    // without a new local logout throws Cancelled again.
    QCoro::Task<void> logout() override
    {
        if (!logoutArmed) {
            m_journal.push_back("logout refused");
            throw Cancelled();
        }
        logoutArmed = false;
        m_journal.push_back("logout");
        co_return;
    }

    QString extractIdToken(const ZelmCredentials &credentials) const override { return credentials.convexJWT; }

    void prepareForFailedLogin() { localLogout("local logout after failed login"); }
    void prepareForClientRetirement() { localLogout("local logout for retirement"); }
    bool isCurrentAuthGeneration(std::uint64_t g) const { return g == generation; }

    // The browser delivers its callback.
    void completeBrowser(const QString &jwt)
    {
        ASSERT_TRUE(m_browser);
        // The token is stored before the wake-up, since the resumed login decides by it between
        // success and noCallback. Taking the wait out of m_browser makes browserWaiting false at
        // once, while the temporary pointer keeps the wait alive for the cancel call.
        m_browser->jwt = jwt;
        std::exchange(m_browser, nullptr)->wake.cancel();
    }
    void cancelPendingBrowserLogin()
    {
        if (auto wait = std::exchange(m_browser, nullptr))
            wait->wake.cancel();
    }
    bool browserWaiting() const { return m_browser != nullptr; }

    std::uint64_t generation = 0;
    bool logoutArmed = false;
    int restores = 0;

private:
    struct BrowserWait {
        CancellationToken wake = CancellationToken::create();
        std::optional<QString> jwt;
    };

    // Touches no client. It raises the generation and arms the next logout, so that the client's
    // own logout, which follows it, is accepted.
    void localLogout(const char *what)
    {
        ++generation;
        logoutArmed = true;
        m_journal.push_back(what);
    }

    VirtualScheduler &m_clock;
    Journal &m_journal;
    std::shared_ptr<BrowserWait> m_browser;
};

using Operations = ConvexAuthOperations<ScriptedProvider>;

// The line is taken by value because the coroutine suspends before using it; a reference to the
// caller's temporary string would dangle after the sleep.
QCoro::Task<void> noteAfter(VirtualScheduler &clock, Journal &journal, std::string line)
{
    co_await zelm::sleep(clock, 1s);
    journal.push_back(std::move(line));
}

// Writes its line before throwing, so the journal proves the step ran even though it failed.
QCoro::Task<void> failAfter(VirtualScheduler &clock, Journal &journal)
{
    co_await zelm::sleep(clock, 1s);
    journal.push_back("before logout fails");
    throw std::runtime_error("device tools would not stop");
}

QCoro::Task<int> countedAnswer(int &calls)
{
    ++calls;
    co_return 42;
}

// Answers a cancellation with an ordinary value instead of rethrowing, so a test can see that the
// result of stopped work still reaches the caller.
QCoro::Task<std::string> accountWork(VirtualScheduler &clock, Journal &journal, CancellationToken token)
{
    journal.push_back("account work starts");
    try {
        co_await zelm::sleep(clock, 10s, token);
    } catch (const Cancelled &) {
        journal.push_back("account work cancelled");
        co_return std::string("stopped early");
    }
    journal.push_back("account work ends");
    co_return std::string("done");
}

class OperationsTest : public ::testing::Test {
protected:
    // The order matters: the backend must listen before makeClient asks for its URL, and the
    // operations take the finished client. Tokens here are plain words such as login-jwt, hence a
    // validator that accepts them all. The browser callback writes to the journal before acting,
    // so tests can see when a login calls it.
    OperationsTest()
    {
        EXPECT_TRUE(backend.listen());
        backend.setTokenValidator([](const QString &) { return true; });
        client = makeClient();
        ops = std::make_unique<Operations>(
            *client, provider, gate, [](ZelmSession) -> QCoro::Task<void> { co_return; },
            [this] {
                journal.push_back("cancel pending browser login");
                provider.cancelPendingBrowserLogin();
            });
    }

    std::unique_ptr<Client> makeClient()
    {
        realtime::RealtimeClient::Options options;
        options.random = [] { return 0.5; };
        return std::make_unique<Client>(backend.deploymentUrl(), provider, clock, options);
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done, 3s); }
    // Runs what is queued (coroutine resumptions, loopback traffic) to its end.
    void settle() { zelm::test::drainQueued(&clock); }

    // Runs a restore to its successful end, so the client holds a token.
    void restore()
    {
        auto restored = launch(ops->loginFromCache());
        // Lets the restore reach its sleep before the clock moves; time that passes earlier would
        // not count towards its 5 s.
        settle();
        clock.advance(5s);
        ASSERT_TRUE(pump([&] { return restored->done; }));
        ASSERT_TRUE(restored->value && restored->value->hasValue());
        ASSERT_TRUE(client->hasAuthToken());
        journal.clear();
    }

    std::function<QCoro::Task<std::string>(CancellationToken)> accountWorkFn()
    {
        return [this](CancellationToken token) { return accountWork(clock, journal, token); };
    }
    static std::function<bool()> always()
    {
        return [] { return true; };
    }

    static bool isCancelled(const LoginResult &result) { return result.failedWith<Cancelled>(); }
    // A success and any other exception both give false. The kind is compared too, because
    // ZelmAuthError covers other failures as well.
    static bool isNoCallback(const LoginResult &result)
    {
        try {
            result.valueOrThrow();
        } catch (const ZelmAuthError &e) {
            return e.kind() == ZelmAuthError::Kind::NoCallback;
        } catch (...) {
        }
        return false;
    }

    // Members are destroyed in reverse order: the operations go first, then gate, client and
    // provider, and the journal and clock they use go last. A new member belongs below whatever it
    // refers to.
    VirtualScheduler clock;
    Journal journal;
    standin::StandInBackend backend;
    ScriptedProvider provider{clock, journal};
    std::unique_ptr<Client> client;
    // Shared with the operations, so a test can destroy them and still ask the gate whether it is
    // running.
    std::shared_ptr<ZelmConvexAuthOperationGate> gate = std::make_shared<ZelmConvexAuthOperationGate>();
    std::unique_ptr<Operations> ops;
};

// The clock is not advanced, so the 5 s restore can end by cancellation alone. Of logins 0, 1 and
// 2, the first two end as cancelled without opening a browser, and login 2 gets the turn once the
// restore has stopped.
TEST_F(OperationsTest, OfLoginsQueuedBehindARestoreOnlyTheNewestRuns)
{
    auto restoring = launch(ops->loginFromCache());
    settle();
    std::vector<std::shared_ptr<Outcome<LoginResult>>> logins;
    for (int i = 0; i < 3; ++i)
        logins.push_back(launch(ops->login(false)));

    ASSERT_TRUE(pump([&] { return restoring->done && provider.browserWaiting(); }));
    EXPECT_TRUE(isCancelled(*restoring->value)) << "the restore ends with the client's result for a cancelled attempt";
    ASSERT_TRUE(logins[0]->done && logins[1]->done);
    EXPECT_TRUE(isCancelled(*logins[0]->value));
    EXPECT_TRUE(isCancelled(*logins[1]->value));
    EXPECT_FALSE(logins[2]->done);

    provider.completeBrowser(QStringLiteral("login-jwt"));
    ASSERT_TRUE(pump([&] { return logins[2]->done; }));
    ASSERT_TRUE(logins[2]->value->hasValue());
    EXPECT_EQ(logins[2]->value->value().convexJWT, QStringLiteral("login-jwt"));
    EXPECT_TRUE(client->hasAuthToken());
    // The three cancel entries come before the restore's end: a login cancels a pending browser
    // wait as soon as it is called, not when its turn comes.
    EXPECT_EQ(journal, (Journal{"restore starts", "cancel pending browser login", "cancel pending browser login",
                                "cancel pending browser login", "restore cancelled", "browser opened"}));
    EXPECT_FALSE(gate->isRunning());
}

// The second sign-in has to end the first one's browser wait, because that wait ignores
// cancellation and would otherwise hold the turn for 24 h. It then queues behind the restore that
// was there before it.
TEST_F(OperationsTest, ASecondLoginEndsTheFirstBrowserWaitAndARestoreWaitsItsTurn)
{
    auto first = launch(ops->login(false));
    ASSERT_TRUE(provider.browserWaiting());
    auto restoring = launch(ops->loginFromCache()); // queued behind the sign-in, not cancelled
    auto second = launch(ops->login(false));

    ASSERT_TRUE(pump([&] { return first->done && journal.size() == 5; }));
    EXPECT_TRUE(isNoCallback(*first->value));
    EXPECT_EQ(journal, (Journal{"cancel pending browser login", "browser opened", "cancel pending browser login",
                                "no callback", "restore starts"}))
        << "the restore queued before the second sign-in runs first";
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return restoring->done && provider.browserWaiting(); }));
    EXPECT_TRUE(restoring->value->hasValue());

    provider.completeBrowser(QStringLiteral("second-jwt"));
    ASSERT_TRUE(pump([&] { return second->done; }));
    EXPECT_EQ(second->value->value().convexJWT, QStringLiteral("second-jwt"));
    EXPECT_EQ(provider.restores, 1);
}

// The restore queued behind the sign-in marks the end of its turn: whatever stands before the last
// journal entry belongs to the failed sign-in.
TEST_F(OperationsTest, AFailedLoginClearsTheClientOnlyWhenAsked)
{
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clearSDKBridgeOnFailure" : "keep");
        // Each round needs a client with a token, since the clearing round takes it away.
        // Restoring does not raise the generation, so the value read next is a fixed starting
        // point.
        restore();
        const auto generationBefore = provider.generation;
        auto login = launch(ops->login(clear));
        auto queued = launch(ops->loginFromCache());
        settle();
        provider.cancelPendingBrowserLogin(); // the browser sign-in fails
        ASSERT_TRUE(pump([&] { return login->done && !journal.empty() && journal.back() == "restore starts"; }));
        EXPECT_TRUE(isNoCallback(*login->value));

        if (clear) {
            EXPECT_EQ(journal, (Journal{"cancel pending browser login", "browser opened", "no callback",
                                        "local logout after failed login", "logout", "restore starts"}))
                << "the local and the client's logout happen in the failed sign-in's turn";
            EXPECT_FALSE(client->hasAuthToken());
            // One step comes from login itself and one from prepareForFailedLogin: a generation of
            // 5 becomes 7 here, and 6 in the round that keeps the client.
            EXPECT_EQ(provider.generation, generationBefore + 2);
        } else {
            EXPECT_EQ(journal,
                      (Journal{"cancel pending browser login", "browser opened", "no callback", "restore starts"}));
            EXPECT_TRUE(client->hasAuthToken()) << "nothing follows a failed sign-in";
            EXPECT_EQ(provider.generation, generationBefore + 1);
        }
        clock.advance(5s);
        ASSERT_TRUE(pump([&] { return queued->done; }));
    }
}

// The provider refuses by throwing Cancelled. That refusal must neither reach the caller as an
// error nor cost the client its token.
TEST_F(OperationsTest, LogoutTakesEffectOnlyWhenTheProviderAllowsIt)
{
    restore();
    // A sign-out behind a running restore waits for it and does not cancel it.
    auto restoring = launch(ops->loginFromCache());
    settle();
    auto refused = launch(ops->logout());
    settle();
    EXPECT_FALSE(refused->done);
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return refused->done; }));
    EXPECT_TRUE(restoring->value->hasValue());
    EXPECT_FALSE(refused->error);
    EXPECT_TRUE(client->hasAuthToken()) << "a refused provider logout leaves the client as it was";

    provider.logoutArmed = true; // a prepared sign-out
    auto accepted = launch(ops->logout());
    ASSERT_TRUE(pump([&] { return accepted->done; }));
    EXPECT_FALSE(client->hasAuthToken());
    EXPECT_EQ(journal, (Journal{"restore starts", "restore ends", "logout refused", "logout"}));
}

// The hook takes 1 s and may throw; the local logout and the client's logout must follow in both
// rounds, and the error must not come out of retireClient. The queued restore shows that no other
// operation gets in between.
TEST_F(OperationsTest, RetirementRunsItsStepsInOneTurnWhateverBeforeLogoutDoes)
{
    for (const bool beforeFails : {false, true}) {
        SCOPED_TRACE(beforeFails ? "beforeLogout fails" : "beforeLogout succeeds");
        restore();
        std::function<QCoro::Task<void>()> before;
        if (beforeFails)
            before = [this] { return failAfter(clock, journal); };
        else
            before = [this] { return noteAfter(clock, journal, "before logout"); };
        auto retiring = launch(ops->retireClient(before));
        auto restoring = launch(ops->loginFromCache());
        settle();
        clock.advance(1s);
        ASSERT_TRUE(pump([&] { return retiring->done && journal.size() == 4; }));
        EXPECT_FALSE(retiring->error);
        EXPECT_EQ(journal, (Journal{beforeFails ? "before logout fails" : "before logout",
                                    "local logout for retirement", "logout", "restore starts"}));
        // The queued restore has started but its 5 s have not passed, so it cannot have set a new
        // token yet; the check sees the effect of the logout alone.
        EXPECT_FALSE(client->hasAuthToken());
        clock.advance(5s);
        ASSERT_TRUE(pump([&] { return restoring->done; }));
    }
}

// Each row after the first breaks one condition and leaves the others valid, so a skipped run has
// one possible cause. The client holds no token in this test: the work does not depend on one.
TEST_F(OperationsTest, AccountBoundWorkRunsOnlyForThisClientProviderAndGeneration)
{
    auto otherClient = makeClient();
    ScriptedProvider otherProvider{clock, journal};
    struct Case {
        const char *name;
        bool otherClient;
        bool otherProvider;
        bool staleGeneration;
        bool current;
        bool runs;
    };
    for (const Case c : {Case{"all current", false, false, false, true, true},
                         Case{"another client", true, false, false, true, false},
                         Case{"another provider", false, true, false, true, false},
                         Case{"a later generation", false, false, true, true, false},
                         Case{"isCurrent false", false, false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        // Read before the local logout, so in the stale row a value of 3 meets a provider already
        // at 4. The next row reads it anew and is current again.
        const auto generation = provider.generation;
        if (c.staleGeneration)
            provider.prepareForClientRetirement();
        int calls = 0;
        int isCurrentCalls = 0;
        realtime::ConvexClient &target = c.otherClient ? static_cast<realtime::ConvexClient &>(*otherClient)
                                                       : static_cast<realtime::ConvexClient &>(*client);
        ScriptedProvider &owner = c.otherProvider ? otherProvider : provider;
        auto outcome = launch(ops->runForCurrentAccount<int>(
            target, owner, generation,
            [&isCurrentCalls, current = c.current] {
                ++isCurrentCalls;
                return current;
            },
            [&calls](CancellationToken) { return countedAnswer(calls); }));
        ASSERT_TRUE(pump([&] { return outcome->done; }));
        ASSERT_FALSE(outcome->error);
        // The outer optional is filled when the coroutine ends with a value, the inner one stays
        // empty when the work was skipped. A skip is therefore a result and not an error.
        EXPECT_EQ(outcome->value->has_value(), c.runs);
        if (c.runs) {
            EXPECT_EQ(**outcome->value, 42);
        }
        EXPECT_EQ(calls, c.runs ? 1 : 0);
        EXPECT_EQ(isCurrentCalls, c.otherClient || c.otherProvider || c.staleGeneration ? 0 : 1)
            << "the generation is checked before isCurrent";
    }
}

// The clock stands still while the work sleeps its 10 s, so the login is what ends it. The caller
// receives the work's own value rather than nullopt, because the work had already started.
TEST_F(OperationsTest, ALoginCancelsRunningAccountBoundWork)
{
    restore();
    auto running = launch(ops->runForCurrentAccount<std::string>(*client, provider, provider.generation, always(),
                                                                 accountWorkFn()));
    settle();
    auto login = launch(ops->login(false));
    ASSERT_TRUE(pump([&] { return running->done && provider.browserWaiting(); }));
    ASSERT_TRUE(running->value);
    EXPECT_EQ(*running->value, std::optional<std::string>("stopped early"));
    provider.completeBrowser(QStringLiteral("login-jwt"));
    ASSERT_TRUE(pump([&] { return login->done; }));
    EXPECT_EQ(journal, (Journal{"account work starts", "cancel pending browser login", "account work cancelled",
                                "browser opened"}))
        << "the sign-in starts once the cancelled work has ended";
}

// One caller is cancelled while its restore runs, another while its work is still queued. The
// first leaves a cancelled entry in the journal, the second no trace at all. The restore between
// them has its own caller and must finish.
TEST_F(OperationsTest, CancellingTheCallerCancelsTheOperationItWaitsFor)
{
    const auto caller = CancellationToken::create();
    auto restoring = launch(ops->loginFromCache(caller));
    auto next = launch(ops->loginFromCache());
    const auto workCaller = CancellationToken::create();
    auto work = launch(ops->runForCurrentAccount<std::string>(*client, provider, provider.generation, always(),
                                                              accountWorkFn(), workCaller));
    settle();
    caller.cancel();
    workCaller.cancel(); // while queued
    ASSERT_TRUE(pump([&] { return restoring->done; }));
    EXPECT_TRUE(isCancelled(*restoring->value));
    // The third entry is the start of the second restore; the clock may move only now, or its 5 s
    // would begin too late.
    ASSERT_TRUE(pump([&] { return journal.size() == 3; }));
    clock.advance(5s);
    ASSERT_TRUE(pump([&] { return next->done && work->done; }));
    EXPECT_TRUE(next->value->hasValue());
    ASSERT_FALSE(work->error);
    EXPECT_EQ(*work->value, std::nullopt) << "a cancelled task does not run the operation";
    EXPECT_EQ(journal, (Journal{"restore starts", "restore cancelled", "restore starts", "restore ends"}));
}

// The login holds the turn when the operations go away. The queued restore then ends as Cancelled
// and the queued logout without an error, and neither reaches the provider: the journal gains no
// restore or logout entry.
TEST_F(OperationsTest, WorkQueuedForADestroyedOperationsObjectEndsWithoutRunning)
{
    auto login = launch(ops->login(false));
    auto restoring = launch(ops->loginFromCache());
    auto loggingOut = launch(ops->logout());
    ops.reset(); // the gate lives on with its queue
    provider.completeBrowser(QStringLiteral("login-jwt"));
    ASSERT_TRUE(pump([&] { return login->done && restoring->done && loggingOut->done; }));
    EXPECT_TRUE(isCancelled(*restoring->value));
    EXPECT_FALSE(loggingOut->error);
    EXPECT_EQ(journal, (Journal{"cancel pending browser login", "browser opened"}));
    EXPECT_FALSE(gate->isRunning());
}

// With the app's own provider, over the stand-in web application.
class ZelmOperationsTest : public zelm::auth::testing::AuthFixture {
protected:
    ZelmOperationsTest()
    {
        client = std::make_unique<Client>(backend.deploymentUrl(), *provider, clock);
        ops = std::make_unique<ZelmConvexAuthOperations>(*client, *provider,
                                                         std::make_shared<ZelmConvexAuthOperationGate>());
    }
    // The operations refer to the client and the client to the base fixture's provider, so both
    // are taken down here, in that order, while the base is still whole.
    ~ZelmOperationsTest() override
    {
        ops.reset();
        client.reset();
    }

    // Serves Task<void> as well, since a function returning void may return a void expression. A
    // failed task rethrows from here.
    template <class T>
    T run(QCoro::Task<T> task)
    {
        return zelm::realtime::testing::await(clock, std::move(task));
    }

    std::unique_ptr<Client> client;
    std::unique_ptr<ZelmConvexAuthOperations> ops;
};

TEST_F(ZelmOperationsTest, AccountBoundWorkFollowsTheProvidersGeneration)
{
    storeSession(QStringLiteral("session-ada"));
    const LoginResult restored = run(ops->loginFromCache());
    ASSERT_TRUE(restored.hasValue());
    EXPECT_EQ(restored.value().email, QStringLiteral("ada@example.com"));
    EXPECT_TRUE(client->hasAuthToken());

    const std::uint64_t generation = provider->authGeneration();
    std::function<QCoro::Task<int>(CancellationToken)> work = [](CancellationToken) -> QCoro::Task<int> {
        co_return 7;
    };
    const auto always = [] { return true; };
    EXPECT_EQ(run(ops->runForCurrentAccount<int>(*client, *provider, generation, always, work)), 7);
    // Generation and isCurrent are valid in this call; the foreign provider alone stops the work.
    EXPECT_EQ(run(ops->runForCurrentAccount<int>(*client, *isolated, generation, always, work)), std::nullopt);

    // A sign-out: once prepared, the client's logout goes through and the
    // earlier generation's work no longer runs.
    ASSERT_TRUE(run(provider->prepareForLogout()));
    EXPECT_EQ(run(ops->runForCurrentAccount<int>(*client, *provider, generation, always, work)), std::nullopt);
    run(ops->logout());
    EXPECT_FALSE(client->hasAuthToken());
}

// A refusal passed on by the operations would be rethrown by run and end the test, so getting past
// the logout shows that it stays inside.
TEST_F(ZelmOperationsTest, AnUnpreparedLogoutLeavesTheClientAndRetirementClearsIt)
{
    storeSession(QStringLiteral("session-ada"));
    ASSERT_TRUE(run(ops->loginFromCache()).hasValue());

    run(ops->logout());
    EXPECT_TRUE(client->hasAuthToken()) << "the provider refuses a logout nobody prepared";

    const auto before = provider->authGeneration();
    run(ops->retireClient());
    EXPECT_FALSE(client->hasAuthToken());
    EXPECT_GT(provider->authGeneration(), before);
    EXPECT_FALSE(provider->state().sessionToken());
    // Drains queued work first, so that a revocation request, had one been started, would have
    // arrived before the check.
    settle();
    EXPECT_TRUE(web.logoutRequests().empty()) << "a retired client's session is not revoked on the server";
}

TEST_F(ZelmOperationsTest, TheDefaultPersistSessionStoresThroughTheSharedServiceAndPassesFailuresOn)
{
    // Fresh shared instances whose keychain context is the fixture's.
    ServiceRoot scope;
    auto keychain = std::make_shared<zelm::test::MemoryKeychain>();
    // A copy of the fixture's dependencies with another keychain, which lets the test make writes
    // fail without touching the fixture's own context.
    auto dependencies = context->dependencies();
    dependencies.keychain = keychain;
    ZelmAuthServiceContext &shared = scope.instance<ZelmAuthServiceContext>(
        [&dependencies] { return std::make_unique<ZelmAuthServiceContext>(dependencies); });

    const ZelmSession session{QStringLiteral("session-persisted"), QStringLiteral("ada@example.com"),
                              QStringLiteral("Ada Lovelace")};
    watchSecret(session.sessionToken);
    run(ops->persistSession()(session));
    // Read back through a new service over the shared context, which shows that the default
    // callback wrote there and not to a store of its own.
    EXPECT_EQ(ZelmAuthService(shared).loadCachedSession(), session);

    keychain->failWrites(zelm::test::MemoryKeychain::anyKey,
                         platform::KeychainError(platform::KeychainError::Kind::Refused, -25308, "refused"));
    EXPECT_THROW(run(ops->persistSession()(session)), platform::KeychainError);
}

} // namespace
