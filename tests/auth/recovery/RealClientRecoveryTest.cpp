// Recovery of the real realtime client against the stand-in backend on
// 127.0.0.1: real sockets, every timer (the client's, the watchdog's, the
// coordinator's) on one virtual clock. The coordinator's actions are the
// test's own, over this client; the app's are LiveWiring's.
#include "RecoveryTestSupport.h"
#include "StandInBackend.h"

#include "auth/ZelmCredentials.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/WebSocketStateSource.h"
#include "backend/realtime/ConvexClientWithAuth.h"
#include "core/NotificationCenter.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;
using zelm::AnyCodable;
using zelm::VirtualScheduler;
using zelm::realtime::ConvexClientWithAuth;
using zelm::realtime::WebSocketState;
using zelm::realtime::testing::pumpUntil;
using zelm::standin::Call;
using zelm::standin::StandInBackend;

namespace {

// Hands out a fresh stand-in token for every login, as the keychain session
// and the token exchange would.
class StandInProvider final : public zelm::realtime::AuthProvider<ZelmCredentials> {
public:
    // A plain login is not counted; only loginFromCache is, because that is the call a recovery
    // makes.
    QCoro::Task<ZelmCredentials> login(IdTokenCallback, zelm::CancellationToken) override { co_return credentials(); }
    QCoro::Task<ZelmCredentials> loginFromCache(IdTokenCallback, zelm::CancellationToken) override
    {
        ++loginFromCacheCalls;
        co_return credentials();
    }
    QCoro::Task<void> logout() override { co_return; }
    QString extractIdToken(const ZelmCredentials &credentials) const override { return credentials.convexJWT; }

    int loginFromCacheCalls = 0;

private:
    // The token is issued at real wall time and lasts 3600 s, whereas the client's timers run on
    // the virtual clock.
    static ZelmCredentials credentials()
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return {StandInBackend::makeToken(QStringLiteral("user-1"), now, now + 3600), QStringLiteral("u@example.com"),
                QStringLiteral("U")};
    }
};

// Joins the real client, watchdog, coordinator and model in a loop. Socket changes pass through
// socketState to the watchdog, on to the coordinator and by publishPhase into the model, whose
// analytics records make up the timeline. A recovery travels back from the coordinator through its
// dependencies to the client. Sockets need the event loop and timers need the clock, so tests wait
// with pump or advanceUntil.
class RealClientRecoveryTest : public ::testing::Test {
protected:
    // Called once while the fixture is built and again by a test that brings the service back on
    // its old port. Returns false if listening fails.
    bool startBackend(quint16 port)
    {
        // Assigned before listening, so backend is set even on failure: the client's initializer
        // reads its URL before a test can check the result.
        backend = std::make_unique<StandInBackend>();
        if (!backend->listen(port))
            return false;
        // The handlers keep their data in the fixture's messages, not in the backend, so a backend
        // started later still serves what was sent before.
        backend->addQuery(QStringLiteral("messages:list"), [this](const Call &) {
            AnyCodable::Array out;
            for (const auto &m : messages)
                out.push_back(AnyCodable(m));
            return AnyCodable(std::move(out));
        });
        backend->addMutation(QStringLiteral("messages:send"), [this](const Call &call) {
            messages.push_back(*call.args.find("body")->string());
            return AnyCodable::null;
        });
        return true;
    }

    static zelm::realtime::RealtimeClient::Options options()
    {
        zelm::realtime::RealtimeClient::Options o;
        o.random = [] { return 0.5; }; // no jitter
        return o;
    }

    static QCoro::Task<void> nothing() { co_return; }

    // Only what the recovery of a stalled socket needs does real work here: phases, re-login and
    // restart. The web session, tabs and recordings get empty actions, as these tests do not look
    // at them.
    AppConnectionCoordinator::Dependencies appDependencies()
    {
        AppConnectionCoordinator::Dependencies deps;
        deps.scheduler = &clock;
        deps.notifications = &notifications;
        deps.analytics = analytics.sink();
        deps.publishPhase = [this](ConnectionPhase phase, const QString &reason) { model.apply(phase, reason); };
        // Counts the calls instead of dropping a token, so a test can tell whether a recovery ran.
        deps.invalidateCachedToken = [this] { ++invalidations; };
        deps.loginFromCache = [this] { return client.loginFromCache(); };
        deps.restartStalledConnection = [this] {
            // Checked when the recovery gets here, not when the stall was declared, so a socket
            // that has connected in the meantime is kept.
            if (client.webSocketState() != WebSocketState::Connected)
                client.restartConnection();
        };
        deps.establishFreshWebSession = [](QString) { return nothing(); };
        deps.reloadActiveTab = [] {};
        deps.reloadStaleTabs = [](zelm::WallTime) {};
        deps.retryPendingRecordings = [] { return nothing(); };
        return deps;
    }

    ConnectionWatchdog::Dependencies watchdogDependencies()
    {
        ConnectionWatchdog::Dependencies deps;
        deps.scheduler = &clock;
        deps.socket = &socketState;
        deps.coordinator = &app.coordinator();
        deps.isSynced = [this] { return authState.isSynced(); };
        return deps;
    }

    // The connection phases as AuthModel published them: (to, reason).
    std::vector<std::pair<std::string, std::string>> timeline() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &r : analytics.named(QStringLiteral("connection_state_changed")))
            out.emplace_back(r.metadata.value(QStringLiteral("to")).toStdString(),
                             r.metadata.value(QStringLiteral("reason")).toStdString());
        return out;
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }

    // Moves virtual time in small steps, letting the sockets work between.
    bool advanceUntil(const std::function<bool()> &done, zelm::Duration limit)
    {
        // The limit is virtual time, spent in steps of 250 ms: 10 s allows 40 steps. The condition
        // is tested first, so one that already holds moves no time at all.
        const auto end = clock.now() + limit;
        while (!done()) {
            if (clock.now() >= end)
                return false;
            clock.advance(250ms);
            // Each round may spend up to 2 ms of real time on events. Without these rounds the
            // virtual clock would run through the timeouts before the sockets could answer.
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        return true;
    }

    bool lastResultHas(const std::string &text) const
    {
        // Looks only at the newest result. A result carries the whole list, so earlier messages
        // are found in it as well as the latest.
        return !results.empty() && results.back().find(text) != std::string::npos;
    }

    // Signs in, subscribes, and starts watching as the root view does after
    // a session restore.
    void signInAndWatch()
    {
        // Subscribed before the login; the first result, waited for below, shows that the
        // subscription is live.
        subscription = client.subscribe<AnyCodable>(QStringLiteral("messages:list"))
                           .subscribe([this](AnyCodable v) { results.push_back(v.toJson()); });
        const auto login = zelm::realtime::testing::await(clock, client.login());
        ASSERT_TRUE(login.hasValue());
        ASSERT_TRUE(pump([&] { return client.webSocketState() == WebSocketState::Connected && !results.empty(); }));
        // Set before the watch starts, because the watchdog reports a stall only while this flag
        // is true.
        authState.setIsSynced(true);
        // The socket is connected by now, so this publishes connected with the reason
        // coordinator_start, the first entry of the timeline.
        watchdog.start();
    }

    void send(const char *body)
    {
        // Waits for the mutation alone; the updated list arrives through the subscription, so
        // callers pump for it afterwards.
        zelm::realtime::testing::await(
            clock, client.mutation(QStringLiteral("messages:send"), AnyCodable::Object{{"body", body}}));
    }

    VirtualScheduler clock;
    std::unique_ptr<StandInBackend> backend;
    std::vector<std::string> messages;
    // Initializers run in declaration order: this call needs backend and messages above it, and
    // the client below reads the URL of the backend it starts. Port 0 leaves the choice of a free
    // port to the system.
    bool listening = startBackend(0);
    StandInProvider provider;
    ConvexClientWithAuth<ZelmCredentials> client{backend->deploymentUrl(), provider, clock, options()};
    zelm::NotificationCenter notifications;
    RecordedAnalytics analytics;
    AuthModel model{{[] {}, analytics.sink()}};
    ConvexAuthState authState{{&clock, analytics.sink()}};
    int invalidations = 0;
    AppConnectionCoordinator app{appDependencies()};
    RealtimeClientSocketState socketState{client};
    // Declared after authState, app and socketState, which it reads or points to, so it is built
    // after them and destroyed before them.
    ConnectionWatchdog watchdog{watchdogDependencies()};
    std::vector<std::string> results;
    zelm::realtime::Subscription subscription;
};

using Timeline = std::vector<std::pair<std::string, std::string>>;

TEST_F(RealClientRecoveryTest, DroppedSocketGoesConnectingThenConnectedAndSubscriptionsResume)
{
    ASSERT_TRUE(listening);
    signInAndWatch();
    EXPECT_EQ(model.connectionPhase(), ConnectionPhase::Connected);
    send("before");
    ASSERT_TRUE(pump([&] { return lastResultHas("before"); }));

    // Closes from the server's side with 1011, the WebSocket code for an internal error. The
    // backend stays up, so the client's reconnect can succeed.
    backend->closeAllConnections(1011, QStringLiteral("InternalServerError"));
    ASSERT_TRUE(pump([&] { return model.connectionPhase() == ConnectionPhase::Connecting; }));
    EXPECT_TRUE(watchdog.isStallTimerArmed());
    // The client's own reconnect (1 s back-off) comes well inside the 45 s.
    ASSERT_TRUE(advanceUntil([&] { return model.connectionPhase() == ConnectionPhase::Connected; }, 10s));
    EXPECT_FALSE(watchdog.isStallTimerArmed());

    send("after");
    ASSERT_TRUE(pump([&] { return lastResultHas("after"); })) << "the subscription goes on over the new socket";
    EXPECT_TRUE(lastResultHas("before"));
    // Exactly three phases: a reestablishing entry would mean that a recovery had stepped in
    // before the client's own reconnect.
    EXPECT_EQ(timeline(), (Timeline{{"connected", "coordinator_start"},
                                   {"connecting", "socket_connecting"},
                                   {"connected", "socket_connected"}}));
    EXPECT_EQ(invalidations, 0) << "no recovery was needed";
    EXPECT_FALSE(app.coordinator().isRecoveryActive());
}

TEST_F(RealClientRecoveryTest, AnOutageLongerThanTheStallTimeoutRecoversWhenTheBackendReturns)
{
    ASSERT_TRUE(listening);
    signInAndWatch();
    // Read before the backend goes. The client got its URL when it was built, so the service has
    // to return on this same port.
    const quint16 port = backend->port();
    // Taken as the recovery starts (it runs to its end within the same turn).
    int attemptsBeforeRecovery = -1;
    // Minus one is a count that cannot occur, so a baseline that was never taken would fail the
    // comparisons below.
    int loginsBeforeRecovery = -1;
    QObject::connect(&model, &AuthModel::connectionPhaseChanged, [&](ConnectionPhase phase) {
        // The baselines are taken here because the outage may already have cost reconnect
        // attempts; a count from before it would mix those in.
        if (phase == ConnectionPhase::Reestablishing) {
            attemptsBeforeRecovery = client.connectionAttempts();
            loginsBeforeRecovery = provider.loginFromCacheCalls;
        }
    });
    backend.reset(); // the service goes away: its sockets close, new ones are refused
    ASSERT_TRUE(pump([&] { return model.connectionPhase() == ConnectionPhase::Connecting; }));

    // 50 s of virtual time covers the 45 s stall timeout with a margin.
    ASSERT_TRUE(advanceUntil([&] { return model.connectionPhase() == ConnectionPhase::Reestablishing; }, 50s));
    EXPECT_EQ(timeline().back(), (std::pair<std::string, std::string>{"reestablishing", "socket_stalled_attempt_1"}));
    // The phase is published as the attempt starts, so its effects are checked only once it is no
    // longer in flight.
    ASSERT_TRUE(pump([&] { return !app.coordinator().state().inFlight; }));
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(provider.loginFromCacheCalls, loginsBeforeRecovery + 1) << "re-login from the stored session";
    EXPECT_EQ(client.connectionAttempts(), attemptsBeforeRecovery + 1) << "a socket now, not after the back-off";
    // The attempt has finished, but with the backend gone its socket cannot connect, so the
    // coordinator keeps the recovery open.
    EXPECT_TRUE(app.coordinator().isRecoveryActive()) << "a recheck waits for the socket";

    ASSERT_TRUE(startBackend(port));
    // 120 s allows at most 480 steps of 250 ms, which leaves time for the client's back-off and
    // the coordinator's recheck.
    ASSERT_TRUE(advanceUntil([&] { return model.connectionPhase() == ConnectionPhase::Connected; }, 120s));
    EXPECT_EQ(timeline().back(), (std::pair<std::string, std::string>{"connected", "socket_connected"}));
    // The socket's connected state is what closes the recovery; the finished attempt alone did
    // not.
    EXPECT_FALSE(app.coordinator().isRecoveryActive());
    send("back");
    // The result comes through the subscription made before the outage, now served by the new
    // backend.
    ASSERT_TRUE(pump([&] { return lastResultHas("back"); }));
}

} // namespace
