// The roll-out latch and the presentation that follows the gates' answers.
#include "FakeGateClient.h"

#include "telemetry/gates/AccountFeatureGates.h"
#include "telemetry/gates/NativeRolloutPresentation.h"

#include <gtest/gtest.h>

#include <memory>

namespace zelm::test {
namespace {

using telemetry::AccountFeatureGates;
using telemetry::NativePresentation;
using telemetry::NativeRolloutEvaluator;
using telemetry::NativeRolloutPresentation;
using store::AccountScope;

const QString rolloutPowers = NativeRolloutEvaluator::powersFlag();
const QString rolloutKill = NativeRolloutEvaluator::killSwitch();

// The origin is fixed, so scopes made here differ by account or by generation. The default
// generation gives equal scopes for equal accounts.
AccountScope scopeOf(const QString &account, std::uint64_t generation = 1)
{
    return AccountScope{account, QUrl(QStringLiteral("https://zelm.example")), generation};
}

TEST(NativeRolloutEvaluatorTest, GateNames)
{
    EXPECT_EQ(rolloutPowers, "ios_native_powers_v1");
    EXPECT_EQ(rolloutKill, "ios_native_kill_switch");
}

TEST(NativeRolloutEvaluatorTest, FirstEvaluationLatchesAndKillIsForGood)
{
    // A decision is held per presentation, meaning the id together with the scope. The first call
    // for a presentation fixes whether it may be on; after that a kill can turn it off, but a
    // grant cannot turn it on.
    NativeRolloutEvaluator evaluator;
    const NativePresentation one{QUuid::createUuid(), scopeOf(QStringLiteral("a"))};
    EXPECT_FALSE(evaluator.evaluate(one, {}, false));
    EXPECT_FALSE(evaluator.evaluate(one, {rolloutPowers}, false)); // a later grant does not turn it on

    const NativePresentation two{QUuid::createUuid(), one.scope};
    EXPECT_TRUE(evaluator.evaluate(two, {rolloutPowers}, false)); // a new presentation is decided afresh
    // The last argument is the kill switch. It overrides the latched true, and the next call shows
    // that lifting it does not bring the presentation back.
    EXPECT_FALSE(evaluator.evaluate(two, {rolloutPowers}, true));
    EXPECT_FALSE(evaluator.evaluate(two, {rolloutPowers}, false));

    // Same id as the presentation just killed, but generation 2 in the scope. That makes it
    // another presentation, so it gets its own decision and the kill does not carry over.
    const NativePresentation otherScope{two.id, scopeOf(QStringLiteral("a"), 2)};
    EXPECT_TRUE(evaluator.evaluate(otherScope, {rolloutPowers}, false));
}

// Wires the fake client to the account gates and those to the presentation. A test drives it from
// both ends: gate answers come in through answerGates(), while resolve() brings the caller's scope
// and grants.
class NativeRolloutPresentationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_shared<FakeGateClient>();
        gates = std::make_unique<AccountFeatureGates>(client);
        // The account is set before start so that the gates are asked about "a". SetUp leaves that
        // request unanswered, and each test decides when and how it completes.
        gates->identify(QStringLiteral("a"));
        gates->start();
        presentation = std::make_unique<NativeRolloutPresentation>(*gates);
    }

    // Completes the gates' request with these answers.
    void answerGates(QMap<QString, bool> answers)
    {
        // The answers go in before the completion runs, since values() returns what the map holds
        // at the moment it is read.
        client->answers = std::move(answers);
        client->answer(true);
    }

    // The three flags are compared together, so a test also notices a flag that changed when it
    // should not have.
    struct Flags {
        bool enabled, resolved, killed;
        bool operator==(const Flags &) const = default;
    };
    Flags flags() const { return {presentation->isEnabled(), presentation->isResolved(), presentation->isKilled()}; }

    std::shared_ptr<FakeGateClient> client;
    std::unique_ptr<AccountFeatureGates> gates;
    std::unique_ptr<NativeRolloutPresentation> presentation;
};

TEST_F(NativeRolloutPresentationTest, ResolveDecidesFromInputsGatesAndOverride)
{
    struct Case {
        const char *name;
        QMap<QString, bool> gateAnswers;
        QSet<QString> granted;
        bool killSwitch;
        std::optional<bool> override;
        Flags expected;
    };
    // The kill switch outranks everything, whether it comes from the gates, the argument or the
    // granted set: an override of true still ends as disabled and killed. Next comes the override,
    // which beats a grant; an override of false disables without marking the presentation killed.
    // Without either, one grant from the caller or the gates is enough.
    const Case cases[] = {
        {"nothing granted", {}, {}, false, std::nullopt, {false, true, false}},
        {"granted by caller", {}, {rolloutPowers}, false, std::nullopt, {true, true, false}},
        {"granted by gates", {{rolloutPowers, true}}, {}, false, std::nullopt, {true, true, false}},
        {"override off beats a grant", {{rolloutPowers, true}}, {rolloutPowers}, false, false, {false, true, false}},
        {"override on", {}, {}, false, true, {true, true, false}},
        {"override on while gates rolloutKill", {{rolloutKill, true}}, {}, false, true, {false, true, true}},
        {"caller rolloutKill switch", {}, {rolloutPowers}, true, std::nullopt, {false, true, true}},
        {"kill switch in granted set", {}, {rolloutPowers, rolloutKill}, false, std::nullopt, {false, true, true}},
    };
    std::uint64_t generation = 1;
    for (const Case &c : cases) {
        gates->refresh();
        answerGates(c.gateAnswers);
        // The generation goes up with each case, giving 1 for the first and 8 for the last. Every
        // resolve therefore has a new scope, and an earlier case's latched decision or kill cannot
        // affect it.
        presentation->resolve(scopeOf(QStringLiteral("a"), generation++), c.granted, c.killSwitch, c.override);
        EXPECT_EQ(flags(), c.expected) << c.name;
    }
}

TEST_F(NativeRolloutPresentationTest, ResolveResetsFirstForANewScopeAndNotForTheSame)
{
    answerGates({});
    // The signal is emitted even when the value stays the same, so the length of this list shows
    // how many steps a resolve took: two for the first scope, one more for the same scope (3),
    // then two for the new one (5).
    std::vector<bool> enabledSeen;
    QObject::connect(presentation.get(), &NativeRolloutPresentation::isEnabledChanged,
                     [&](bool value) { enabledSeen.push_back(value); });

    presentation->resolve(scopeOf(QStringLiteral("a")), {}, false);
    EXPECT_EQ(enabledSeen, (std::vector<bool>{false, false})); // the reset, then the decision
    presentation->resolve(scopeOf(QStringLiteral("a")), {rolloutPowers}, false);
    EXPECT_FALSE(presentation->isEnabled()); // latched for the same presentation
    EXPECT_EQ(enabledSeen.size(), 3u);

    presentation->resolve(scopeOf(QStringLiteral("a"), 2), {rolloutPowers}, false); // only authGeneration differs
    EXPECT_TRUE(presentation->isEnabled());
    EXPECT_EQ(enabledSeen.size(), 5u);
}

TEST_F(NativeRolloutPresentationTest, KillSwitchInALaterSnapshotTurnsOffForGood)
{
    answerGates({{rolloutPowers, true}});
    presentation->resolve(scopeOf(QStringLiteral("a")), {}, false);
    EXPECT_EQ(flags(), (Flags{true, true, false}));

    // No resolve follows this refresh: the gates' new snapshot alone must switch the running
    // presentation off.
    gates->refresh();
    answerGates({{rolloutPowers, true}, {rolloutKill, true}});
    EXPECT_EQ(flags(), (Flags{false, true, true}));

    gates->refresh();
    // The gates no longer report a kill and the caller grants the flag too, yet neither undoes the
    // kill latched for this scope.
    answerGates({{rolloutPowers, true}});
    presentation->resolve(scopeOf(QStringLiteral("a")), {rolloutPowers}, false);
    EXPECT_EQ(flags(), (Flags{false, true, true})); // killed stays for this presentation

    presentation->fail();
    EXPECT_EQ(flags(), (Flags{false, true, true}));
}

TEST_F(NativeRolloutPresentationTest, LateGrantOrAnotherAccountsKillChangeNothing)
{
    answerGates({});
    presentation->resolve(scopeOf(QStringLiteral("a")), {}, false);
    // The presentation was decided as off by the resolve above, so a grant arriving in a later
    // snapshot leaves it off.
    gates->refresh();
    answerGates({{rolloutPowers, true}});
    EXPECT_EQ(flags(), (Flags{false, true, false}));

    // The scope now names "b" while the gates still answer for "a". The grant therefore comes from
    // the caller, and the kill that follows belongs to the other account and must be ignored.
    presentation->resolve(scopeOf(QStringLiteral("b")), {rolloutPowers}, false);
    EXPECT_EQ(flags(), (Flags{true, true, false}));
    gates->refresh();
    answerGates({{rolloutKill, true}}); // the gates hold account "a"
    EXPECT_EQ(flags(), (Flags{true, true, false}));
}

TEST_F(NativeRolloutPresentationTest, GatesIdentityChangeResetsThePresentation)
{
    answerGates({{rolloutPowers, true}});
    // The first round signs out and the second switches to another account; both must clear all
    // three flags, including resolved.
    for (const bool signOut : {true, false}) {
        presentation->resolve(scopeOf(QStringLiteral("a")), {}, false);
        ASSERT_TRUE(presentation->isEnabled());
        if (signOut)
            gates->reset();
        else
            gates->identify(QStringLiteral("c"));
        EXPECT_EQ(flags(), (Flags{false, false, false})) << signOut;
        // Answers the request made by the identity change, then returns to "a" and answers that
        // one as well. The next round thus starts with the same account and the same granted gate.
        client->answer(true);
        gates->identify(QStringLiteral("a"));
        client->answer(true);
    }
}

TEST_F(NativeRolloutPresentationTest, SnapshotsBeforeAnyResolveChangeNothing)
{
    int notifications = 0;
    QObject::connect(presentation.get(), &NativeRolloutPresentation::isKilledChanged, [&] { ++notifications; });
    // With no scope resolved there is no presentation to kill, so even a snapshot with the kill
    // switch on must pass without a signal.
    answerGates({{rolloutKill, true}});
    gates->reset();
    EXPECT_EQ(flags(), (Flags{false, false, false}));
    EXPECT_EQ(notifications, 0);
}

TEST_F(NativeRolloutPresentationTest, FailResolvesDisabledAndKeepsTheScope)
{
    answerGates({{rolloutPowers, true}});
    // Failing before any resolve still counts as resolved, and it stays disabled although the
    // gates grant the flag.
    presentation->fail();
    EXPECT_EQ(flags(), (Flags{false, true, false}));
    presentation->resolve(scopeOf(QStringLiteral("a")), {}, false);
    // This time a scope is set and enabled when the failure comes; the flags end up the same as
    // without one.
    presentation->fail();
    EXPECT_EQ(flags(), (Flags{false, true, false}));
    gates->reset(); // the scope survived the failure, so the reset clears it
    EXPECT_EQ(flags(), (Flags{false, false, false}));
}

} // namespace
} // namespace zelm::test
