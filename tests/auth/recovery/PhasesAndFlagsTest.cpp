// AuthModel's phases and ConvexAuthState's flags: what a change writes,
// logs and sends, and what a repeat does not.
#include "RecoveryTestSupport.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/ConvexAuthState.h"
#include "core/ServiceRoot.h"
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace zelm::auth;
using namespace zelm::auth::testing;
using namespace std::chrono_literals;
using zelm::VirtualScheduler;

namespace {

// Checks two state holders, each built over a recording log and analytics sink. AuthModel holds a
// session phase and a connection phase; apply compares the new value with the held one and, only
// on a difference, runs its side effects in a fixed order. ConvexAuthState holds the expired and
// synced flags, and reportSessionExpired adds an auth generation and a one-second debounce on the
// virtual clock. The first test covers the raw strings that name the phases; they are
// case-sensitive, so SignedIn does not parse although signedIn does.
TEST(AuthModel, RawValuesRoundTripAndUnknownOnesGiveNothing)
{
    for (const auto phase : {SessionPhase::SignedOut, SessionPhase::SignedIn})
        EXPECT_EQ(sessionPhaseFromRawValue(rawValue(phase)), phase);
    for (const auto phase : {ConnectionPhase::Connecting, ConnectionPhase::Connected, ConnectionPhase::Reestablishing,
                             ConnectionPhase::Offline})
        EXPECT_EQ(connectionPhaseFromRawValue(rawValue(phase)), phase);
    EXPECT_EQ(sessionPhaseFromRawValue(QStringLiteral("SignedIn")), std::nullopt);
    EXPECT_EQ(connectionPhaseFromRawValue(QStringLiteral("")), std::nullopt);
}

class AuthModelTest : public ::testing::Test {
protected:
    AuthModelTest()
    {
        // Log lines, analytics records and the desktop stop all append to one list, so a test can
        // assert their order relative to each other.
        log.onLine = [this](const std::string &line) {
            if (line.rfind("auth-model:", 0) == 0)
                timeline.push_back("log");
        };
        analytics.onRecord = [this](const QString &name) { timeline.push_back(name.toStdString()); };
    }

    AuthModel::Dependencies dependencies()
    {
        // The first member is the hook that stops the desktop state; the test below sees it run on
        // sign-out but not on sign-in.
        return {[this] { timeline.push_back("stop desktop"); }, analytics.sink()};
    }

    LogLines log;
    RecordedAnalytics analytics;
    std::vector<std::string> timeline;
    // Built last, since dependencies() hands it the sink of the analytics declared above and a
    // hook that writes to the timeline.
    AuthModel model{dependencies()};
};

TEST_F(AuthModelTest, SignOutStopsTheDesktopStateBeforeTheLogAndTheEvent)
{
    // The model begins signed out, so signing in is a real change, and one that leaves the desktop
    // state alone.
    EXPECT_EQ(model.sessionPhase(), SessionPhase::SignedOut);
    model.apply(SessionPhase::SignedIn, QStringLiteral("sign_in"));
    EXPECT_EQ(timeline, (std::vector<std::string>{"log", "session_state_changed"}));

    timeline.clear();
    std::vector<SessionPhase> observed;
    QObject::connect(&model, &AuthModel::sessionPhaseChanged, [&](SessionPhase p) { observed.push_back(p); });
    model.apply(SessionPhase::SignedOut, QStringLiteral("session_restore_rejected"));
    // The desktop state is already stopped by the time the log or the event tells of the sign-out.
    EXPECT_EQ(timeline, (std::vector<std::string>{"stop desktop", "log", "session_state_changed"}));
    EXPECT_EQ(observed, std::vector<SessionPhase>{SessionPhase::SignedOut});
    EXPECT_TRUE(log.contains("auth-model: sessionPhase signedIn → signedOut (session_restore_rejected)"));
    const auto event = analytics.records.back();
    EXPECT_EQ(event.kind, AnalyticsRecord::Kind::Track);
    EXPECT_EQ(event.metadata, (AnalyticsSink::Metadata{{"from", "signedIn"},
                                                      {"to", "signedOut"},
                                                      {"reason", "session_restore_rejected"}}));
}

TEST_F(AuthModelTest, RepeatingAPhaseChangesNothing)
{
    // These two calls name the initial phases, signed out and connecting, so they compare equal
    // and have no side effects.
    model.apply(SessionPhase::SignedOut, QStringLiteral("sign_out"));
    model.apply(ConnectionPhase::Connecting, QStringLiteral("socket_connecting"));
    EXPECT_TRUE(timeline.empty()) << "no stop, no log, no event";

    model.apply(ConnectionPhase::Connected, QStringLiteral("socket_connected"));
    int changes = 0;
    QObject::connect(&model, &AuthModel::connectionPhaseChanged, [&] { ++changes; });
    // A new reason does not make a change. Only the phase is compared, so "reestablished" reaches
    // neither the signal nor analytics.
    model.apply(ConnectionPhase::Connected, QStringLiteral("reestablished"));
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(analytics.records.size(), 1u);
    // The first change after launch is reported from the initial phase.
    EXPECT_EQ(analytics.records[0].name, QStringLiteral("connection_state_changed"));
    EXPECT_EQ(analytics.records[0].metadata.value(QStringLiteral("from")), QStringLiteral("connecting"));
    EXPECT_EQ(analytics.records[0].metadata.value(QStringLiteral("reason")), QStringLiteral("socket_connected"));
    EXPECT_EQ(log.count("auth-model: connectionPhase connecting → connected (socket_connected)"), 1);
}

// Runs the state on a virtual clock, so the debounce can be tested at exact instants.
class ConvexAuthStateTest : public ::testing::Test {
protected:
    ConvexAuthState::Dependencies dependencies() { return {&clock, analytics.sink()}; }

    // Filters by message, so a test can count one kind of record without being disturbed by the
    // others.
    std::vector<AnalyticsRecord> records(const char *message) const { return analytics.named(QString::fromUtf8(message)); }

    VirtualScheduler clock;
    RecordedAnalytics analytics;
    LogLines log;
    ConvexAuthState state{dependencies()};
};

TEST_F(ConvexAuthStateTest, ReportsWithinASecondOfTheLastAcceptedOneAreSuppressed)
{
    EXPECT_TRUE(state.reportSessionExpired(QStringLiteral("token_refresh_terminal"), 7u));
    // Half a second after the accepted report is inside the window. The window does not depend on
    // the source: the two reports name different ones.
    clock.advance(500ms);
    EXPECT_FALSE(state.reportSessionExpired(QStringLiteral("debug_menu_simulate"), std::nullopt));
    EXPECT_EQ(state.sessionExpiredAuthGeneration(), 7u) << "a suppressed report changes nothing";
    EXPECT_TRUE(log.contains("auth: sessionExpired trigger suppressed (debounce): debug_menu_simulate"));
    ASSERT_EQ(records("ConvexAuthState.sessionExpired suppressed").size(), 1u);
    EXPECT_EQ(records("ConvexAuthState.sessionExpired suppressed")[0].level, AnalyticsSink::Level::Warn);
    EXPECT_EQ(records("ConvexAuthState.sessionExpired suppressed")[0].metadata.value("source"),
              QStringLiteral("debug_menu_simulate"));

    clock.advance(500ms); // one second after the accepted one
    // The window runs from the accepted report at 0 s, not from the suppressed one at 0.5 s;
    // otherwise this report at 1 s would be refused as well.
    EXPECT_TRUE(state.reportSessionExpired(QStringLiteral("debug_menu_simulate"), std::nullopt));
    EXPECT_EQ(state.sessionExpiredAuthGeneration(), std::nullopt) << "a report without a generation leaves none";
    EXPECT_EQ(records("ConvexAuthState.sessionExpired reported").size(), 2u);
    EXPECT_EQ(records("ConvexAuthState.sessionExpired changed").size(), 1u)
        << "the flag was already set: no second change";
}

TEST_F(ConvexAuthStateTest, ObserversOfTheFlagFindTheGenerationInPlace)
{
    std::optional<std::uint64_t> seen;
    // Reads the generation from inside the signal. If it were stored only after the flag, an
    // observer would find the previous value, here none, instead of 42.
    QObject::connect(&state, &ConvexAuthState::sessionExpiredChanged,
                     [&](bool expired) { seen = expired ? state.sessionExpiredAuthGeneration() : std::nullopt; });
    state.reportSessionExpired(QStringLiteral("token_refresh_terminal"), 42u);
    EXPECT_EQ(seen, 42u);
    EXPECT_TRUE(state.sessionExpired());
    EXPECT_TRUE(log.contains("auth: ConvexAuthState.sessionExpired changed: false → true"));
    const auto changed = records("ConvexAuthState.sessionExpired changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].metadata, (AnalyticsSink::Metadata{{"old", "false"}, {"new", "true"}}));
}

TEST_F(ConvexAuthStateTest, AFreshSessionMayReportAtOnce)
{
    EXPECT_TRUE(state.reportSessionExpired(QStringLiteral("token_refresh_terminal"), 1u));
    // Only 0.1 s passes, well inside the one-second window, so the second report is accepted
    // because of the two session writes below and not because of time.
    clock.advance(100ms);
    state.setSessionExpired(false);
    state.setIsSynced(true);
    EXPECT_TRUE(state.reportSessionExpired(QStringLiteral("token_refresh_terminal"), 2u));

    // Writing the value it has is silent.
    const auto recordsBefore = analytics.records.size();
    const auto linesBefore = log.lines.size();
    state.setIsSynced(true);
    EXPECT_EQ(analytics.records.size(), recordsBefore);
    EXPECT_EQ(log.lines.size(), linesBefore);

    state.setIsSynced(false);
    const auto synced = records("ConvexAuthState.isSynced changed");
    // The first of the two is the false to true write earlier in the test; the repeated true added
    // none.
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(synced[1].metadata, (AnalyticsSink::Metadata{{"old", "true"}, {"new", "false"}}));
    EXPECT_TRUE(log.contains("auth: ConvexAuthState.isSynced changed: true → false"));
}

TEST_F(ConvexAuthStateTest, TheProvidersReporterReachesTheSharedState)
{
    zelm::ServiceRoot root; // fresh shared instances for this test
    // Installs the shared state with the fixture's clock and analytics before the reporter asks
    // for it. The root is local to the test body, so it goes before the fixture members that this
    // state points to.
    ConvexAuthState &shared = zelm::ServiceRoot::current().instance<ConvexAuthState>(
        [this] { return std::make_unique<ConvexAuthState>(dependencies()); });
    // The reporter comes from the class and is given no state, so it has to find the instance in
    // the current root when it is called.
    ConvexAuthState::sessionExpiredReporter()(QStringLiteral("token_refresh_terminal"), 9u);
    EXPECT_TRUE(shared.sessionExpired());
    EXPECT_EQ(shared.sessionExpiredAuthGeneration(), 9u);
}

} // namespace
