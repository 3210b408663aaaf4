// The account feature gates: one request at a time, merged follow-ups,
// generations per identity, publication only for the current generation.
#include "FakeGateClient.h"

#include "VirtualScheduler.h"
#include "telemetry/gates/AccountFeatureGates.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zelm::test {
namespace {

using telemetry::AccountFeatureGates;
using telemetry::AccountGateSnapshot;

const QString powers = QStringLiteral("ios_native_powers_v1");

// Each test drives the gates by hand. The fake client records requests and leaves them open until
// the test calls answer(), while the virtual scheduler moves time only when told to. What the
// gates publish collects in `seen`, so its size tells whether a step published anything.
class AccountFeatureGatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = std::make_shared<FakeGateClient>();
        gates = std::make_unique<AccountFeatureGates>(client, scheduler);
        // Subscribing delivers the current snapshot at once, so `seen` already holds one entry
        // when a test body begins, and the expected sizes below include it.
        gates->subscribe(&context, [this](const AccountGateSnapshot &s) { seen.push_back(s); });
    }

    void TearDown() override
    {
        // The gates go while the client and scheduler still exist; work that is already due then
        // runs with the gates gone.
        gates.reset();
        scheduler.runDue();
    }

    VirtualScheduler scheduler;
    QObject context;
    std::shared_ptr<FakeGateClient> client;
    std::unique_ptr<AccountFeatureGates> gates;
    std::vector<AccountGateSnapshot> seen;
};

TEST_F(AccountFeatureGatesTest, SubscriberReceivesCurrentSnapshotAtOnce)
{
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], gates->snapshot());
    EXPECT_FALSE(seen[0].accountID);
    // Even the signed-out state has a generation, so an answer can be matched to it.
    EXPECT_FALSE(seen[0].generation.isNull());
    EXPECT_TRUE(seen[0].values.isEmpty());
    EXPECT_FALSE(seen[0].resolved);
    EXPECT_FALSE(gates->isStarted());
}

TEST_F(AccountFeatureGatesTest, BeforeStartOnlyTheSnapshotChangesAndStartUsesItsAccount)
{
    gates->identify(QStringLiteral("a"));
    const QUuid afterIdentify = gates->snapshot().generation;
    gates->reset();
    gates->identify(QStringLiteral("b"));
    EXPECT_TRUE(client->requests.empty());
    // The initial snapshot, identify a, reset and identify b: four publications without a single
    // request.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_NE(gates->snapshot().generation, afterIdentify);

    gates->start();
    gates->start(); // a second start does nothing
    ASSERT_EQ(client->requests.size(), 1u);
    EXPECT_EQ(client->requests[0].kind, "start");
    EXPECT_EQ(client->requests[0].accountID, QStringLiteral("b"));

    client->answers = {{powers, true}};
    client->answer(true);
    EXPECT_TRUE(gates->isStarted());
    EXPECT_TRUE(gates->snapshot().resolved);
    EXPECT_TRUE(gates->snapshot().enabled(powers, QStringLiteral("b")));
    EXPECT_EQ(client->requests.size(), 1u); // nothing pending
}

TEST_F(AccountFeatureGatesTest, FailedStartMarksStartedAndNextRequestIsRefresh)
{
    gates->start();
    client->answer(false);
    EXPECT_TRUE(gates->isStarted());
    EXPECT_FALSE(gates->snapshot().resolved);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], seen[0]); // published again, unchanged

    gates->refresh();
    // A failed start still counts as the start, so the client is asked to refresh and not to start
    // a second time.
    EXPECT_EQ(client->kinds(), (QStringList{"start", "refresh"}));
}

TEST_F(AccountFeatureGatesTest, ACompletionThatNeverComesTimesOutAsAFailure)
{
    gates->start();
    // The start for no account is still in flight, so this identify has to wait for it to be
    // answered or to time out.
    gates->identify(QStringLiteral("a"));
    ASSERT_EQ(client->requests.size(), 1u);

    // Stops one second short of the limit and then steps onto it, which pins the timeout to its
    // exact value.
    scheduler.advance(AccountFeatureGates::requestTimeout - std::chrono::seconds(1));
    EXPECT_FALSE(gates->isStarted());
    scheduler.advance(std::chrono::seconds(1));
    EXPECT_TRUE(gates->isStarted());
    EXPECT_FALSE(gates->snapshot().resolved);
    // The merged follow-up for "a" went out, so the gates are not wedged.
    ASSERT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(client->requests[1].accountID, QStringLiteral("a"));

    // The late answer of the timed-out request changes nothing; the live one publishes.
    client->answers = {{powers, true}};
    const size_t before = seen.size();
    client->answer(true);
    EXPECT_EQ(seen.size(), before);
    client->answer(true);
    EXPECT_TRUE(gates->snapshot().enabled(powers, QStringLiteral("a")));
}

TEST_F(AccountFeatureGatesTest, IdentifiesWhileBusyMergeIntoOneFollowUpForTheLastAccount)
{
    gates->start();
    client->answers = {{powers, true}};
    gates->identify(QStringLiteral("a"));
    gates->identify(QStringLiteral("b"));
    gates->identify(QStringLiteral("c"));
    // The three identifies add no request while the start is open; they only change which account
    // the follow-up will carry.
    ASSERT_EQ(client->requests.size(), 1u);
    const size_t before = seen.size();

    client->answer(true); // belongs to the first generation: dropped
    EXPECT_EQ(seen.size(), before);
    EXPECT_FALSE(gates->snapshot().resolved);
    ASSERT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(client->requests[1].kind, "identify");
    EXPECT_EQ(client->requests[1].accountID, QStringLiteral("c"));

    client->answer(true);
    EXPECT_TRUE(gates->snapshot().enabled(powers, QStringLiteral("c")));
    // One follow-up covers all three identifies: nothing was sent for a or b, and nothing remains
    // queued after c.
    EXPECT_EQ(client->requests.size(), 2u);
}

TEST_F(AccountFeatureGatesTest, IdentifyWithCurrentAccountRefreshesWithoutClearing)
{
    // Identifying before the start makes the start request itself carry a, so the later identify
    // for a finds the account unchanged and becomes a refresh.
    gates->identify(QStringLiteral("a"));
    gates->start();
    client->answers = {{powers, true}};
    client->answer(true);
    const AccountGateSnapshot resolved = gates->snapshot();
    const size_t before = seen.size();

    gates->identify(QStringLiteral("a"));
    EXPECT_EQ(seen.size(), before); // not cleared
    EXPECT_EQ(client->kinds(), (QStringList{"start", "refresh"}));
    client->answer(false);
    EXPECT_EQ(gates->snapshot(), resolved); // failure keeps the answers
}

TEST_F(AccountFeatureGatesTest, TwoResetsGiveTwoGenerationsAndTwoIdentifyRequests)
{
    gates->start();
    client->answer(true);
    gates->reset();
    const QUuid first = gates->snapshot().generation;
    gates->reset();
    const QUuid second = gates->snapshot().generation;
    EXPECT_NE(first, second);
    // The second reset comes while the first one's identify is open, so its own request waits
    // until that is answered.
    ASSERT_EQ(client->requests.size(), 2u);
    EXPECT_EQ(client->requests[1].kind, "identify");
    EXPECT_EQ(client->requests[1].accountID, std::nullopt);
    client->answer(true);
    ASSERT_EQ(client->requests.size(), 3u);
    // Both resets mean no account, yet the second is neither merged away nor sent as a refresh:
    // its generation is new, and the answer to the first request belongs to the old one.
    EXPECT_EQ(client->requests[2].kind, "identify");
    EXPECT_EQ(client->requests[2].accountID, std::nullopt);
}

TEST_F(AccountFeatureGatesTest, RefreshHandlerPublishesOnlyForTheIdentityTheClientHolds)
{
    gates->identify(QStringLiteral("a"));
    client->refreshHandler(true); // not started: the client holds nothing
    const size_t initial = seen.size();
    // The initial snapshot plus the one from identify; the handler call before the start added
    // none.
    EXPECT_EQ(initial, 2u);

    gates->start();
    // The start is answered before the gate is put into the answers, so only the handler call
    // below can turn it on.
    client->answer(true);
    client->answers = {{powers, true}};
    client->refreshHandler(true);
    EXPECT_TRUE(gates->snapshot().enabled(powers, QStringLiteral("a")));

    // From here the snapshot belongs to b while the client has not confirmed b, so values it
    // reports now could still be those of a and must not be published under b.
    gates->identify(QStringLiteral("b")); // identify for b in flight
    const size_t before = seen.size();
    client->refreshHandler(true);
    EXPECT_EQ(seen.size(), before);
    EXPECT_FALSE(gates->snapshot().resolved);
}

TEST_F(AccountFeatureGatesTest, CompletionAfterDestructionIsIgnored)
{
    gates->start();
    gates.reset();
    client->answer(true); // must not touch the destroyed gates
    // The test's shared pointer keeps the client alive after the gates, so the handler has to be
    // cleared on destruction or the client could call into a dead object.
    EXPECT_FALSE(client->refreshHandler);
}

TEST(AccountGateSnapshotTest, EnabledOnlyForItsOwnAccountAndTrueGates)
{
    // The last value leaves `resolved` false on purpose, to show that enabled() looks at the
    // account and the gate value alone.
    AccountGateSnapshot snapshot{QStringLiteral("a"), QUuid::createUuid(), {{powers, true}, {QStringLiteral("off"), false}}, false};
    struct Case {
        QString gate;
        QString account;
        bool expected;
    };
    // Account IDs compare case-sensitively, so "A" does not match "a", and a gate absent from the
    // values counts as off.
    const Case cases[] = {
        {powers, QStringLiteral("a"), true}, // resolved is not consulted
        {powers, QStringLiteral("b"), false},
        {powers, QStringLiteral("A"), false},
        {QStringLiteral("off"), QStringLiteral("a"), false},
        {QStringLiteral("missing"), QStringLiteral("a"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(snapshot.enabled(c.gate, c.account), c.expected) << c.gate.toStdString() << " " << c.account.toStdString();
    // The gate's value is still true here, so the account alone decides: a snapshot with no
    // account must not match an empty account string.
    snapshot.accountID.reset();
    EXPECT_FALSE(snapshot.enabled(powers, QString()));
}

} // namespace
} // namespace zelm::test
