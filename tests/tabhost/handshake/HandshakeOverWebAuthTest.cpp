// The load handshake over the real web authentication service: the
// stand-in web application on 127.0.0.1 answers (or hangs) the hand-over,
// and the session cookies land in a real offscreen Qt WebEngine profile.
// Virtual time moves only while no loopback request is on its way.
#include "FakeTabHost.h"
#include "Wait.h"
#include "WebSessionTestSupport.h"

#include "tabhost/handshake/TabbedContentState.h"

using namespace zelm;
using namespace zelm::tabhost;
using namespace zelm::tabhost::testing;
using namespace zelm::websessiontest;
using namespace std::chrono_literals;

namespace {

class HandshakeOverWebAuth : public WebSessionFixture {
protected:
    TabbedContentState &make()
    {
        service = makeService();
        host.currentGeneration = generation.current();
        TabbedContentState::Dependencies deps;
        deps.scheduler = &clock;
        deps.host = &host;
        deps.webAppOrigin = origin().toString();
        deps.authenticatedURL = [this](QString path, CancellationToken cancel) {
            return service->getAuthenticatedURL(std::move(path), std::nullopt, std::move(cancel));
        };
        deps.sessionPhase = [] { return auth::SessionPhase::SignedIn; };
        deps.currentGeneration = [this] { return generation.current(); };
        deps.isConnected = [] { return true; };
        deps.isMessaging = [] { return false; };
        deps.crashReporter = &crashes;
        deps.telemetrySink = [this](const QString &, const Metadata &metadata) {
            outcomes << metadata.value(QStringLiteral("outcome"));
        };
        state = std::make_unique<TabbedContentState>(std::move(deps));
        return *state;
    }
    // Until every request the client has in flight is a hand-over the
    // server holds unanswered, and what the answers started has run.
    void settle()
    {
        const auto quiet = [&] {
            const std::size_t held = hangingHandoffs ? heldHandoffs() : 0;
            return http.pendingCount() == held;
        };
        for (;;) {
            zelm::test::drainQueued(&clock);
            if (quiet())
                return;
            ASSERT_TRUE(pumpUntil(clock, quiet)) << http.pendingCount() << " requests in flight";
        }
    }
    // Hand-overs the server took and the client still waits for.
    std::size_t heldHandoffs() const
    {
        return handoffRequests().size() - std::size_t(outcomes.count("attempt_failed"));
    }
    // Virtual time in steps; each moves on only once the loopback traffic
    // of the one before has settled, so no time-out overtakes it.
    void stepFor(Duration total)
    {
        for (Duration done = Duration::zero(); done < total; done += 500ms) {
            settle();
            clock.advance(500ms);
        }
        settle();
    }
    ~HandshakeOverWebAuth() override
    {
        state.reset();
        clock.runDue();
        zelm::test::drainQueued(&clock);
    }

    FakeTabHost host;
    // The hand-over endpoint leaves every request hanging.
    bool hangingHandoffs = false;
    QStringList outcomes;
    std::unique_ptr<TabbedContentState> state;
};


TEST_F(HandshakeOverWebAuth, AHungHandOverFailsFiveAttemptsAfter15SecondsEachAndShowsTheTimeOut)
{
    scriptHandoff(StandInHttpReply::hang());
    hangingHandoffs = true;
    make();
    state->appear();
    ASSERT_TRUE(pumpUntil(clock, [&] { return handoffRequests().size() == 1; }));
    stepFor(104s);
    EXPECT_TRUE(state->isLoading());
    EXPECT_EQ(handoffRequests().size(), 5u) << "each attempt is a fresh hand-over";
    stepFor(2s);
    ASSERT_FALSE(state->isLoading());
    EXPECT_EQ(state->screen(), TabbedContentState::Screen::Error);
    EXPECT_EQ(state->errorDescription(),
              "Loading timed out after 15 seconds. Please check your network connection and try again.");
    EXPECT_EQ(outcomes.count("attempt_failed"), 5);
    EXPECT_EQ(outcomes.back(), "failed");
    EXPECT_TRUE(host.activations.empty());
    EXPECT_FALSE(stored("zelm_session"));
}

TEST_F(HandshakeOverWebAuth, ARefusedHandOverIsRetriedAndTheSignedInAddressOpensTheFirstTab)
{
    int calls = 0;
    backend.addRoute("GET", handoffPath, [&calls](const standin::HttpRequest &) {
        ++calls;
        return calls == 1 ? StandInHttpReply::json(500, "{}") : handoffReply(302, {sessionCookie}, "/chat");
    });
    make();
    state->appear();
    ASSERT_TRUE(pumpUntil(clock, [&] { return calls == 1 && outcomes.contains("attempt_failed"); }));
    EXPECT_TRUE(state->isLoading());
    stepFor(2s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return !state->isLoading(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(state->error());
    EXPECT_EQ(state->baseURL(), at("/chat"));
    EXPECT_EQ(stored("zelm_session"), QByteArray("sess-7f3a91"));
    ASSERT_EQ(host.activations.size(), 1u);
    EXPECT_EQ(host.activations[0], std::make_pair(QStringLiteral("home"), QStringLiteral("/chat")));
    EXPECT_EQ(host.recordedGenerations, std::vector<unsigned long long>{generation.current()});
    EXPECT_EQ(outcomes, (QStringList{"started", "attempt_failed", "authenticated"}));
}

TEST_F(HandshakeOverWebAuth, ASessionResetDuringTheHandOverDiscardsItsAddress)
{
    // The reset lands while the hand-over is on its way: as the server
    // takes the request, before it answers.
    bool reset = false;
    backend.addRoute("GET", handoffPath, [this, &reset](const standin::HttpRequest &) {
        if (!reset) {
            reset = true;
            generation.bump();
        }
        return handoffReply(302, {sessionCookie}, "/chat");
    });
    make();
    state->appear();
    ASSERT_TRUE(pumpUntil(clock, [&] { return reset; }));
    stepFor(40s);
    EXPECT_FALSE(state->baseURL());
    EXPECT_FALSE(state->error());
    EXPECT_TRUE(host.activations.empty());
    EXPECT_EQ(outcomes.back(), "cancelled");
    EXPECT_EQ(outcomes.count("cancelled"), 1);
}

} // namespace
