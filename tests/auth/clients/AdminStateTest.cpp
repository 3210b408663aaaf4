// The administrator flag against the stand-in backend's "lib/auth:isAdmin",
// and its subscription rules with a counting opener.
#include "auth/AdminState.h"

#include "RealtimeTestSupport.h"
#include "StandInBackend.h"
#include "backend/realtime/RealtimeClient.h"
#include "VirtualScheduler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::auth::AdminState;
using zelm::realtime::RealtimeClient;
using zelm::realtime::testing::pumpUntil;
using zelm::standin::Call;
using zelm::standin::StandInBackend;

namespace {

// Members are destroyed in reverse order, so the clock and the backend outlive the client and the
// flag built on them.
class AdminStateOverTheWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.listen());
        // The handler reads the answer member each time the query runs, so a test changes the
        // result by assigning it and invalidating.
        backend.addQuery(QStringLiteral("lib/auth:isAdmin"), [this](const Call &) { return answer; });
        RealtimeClient::Options options;
        // A fixed value in place of chance keeps whatever the client derives from it the same on
        // every run.
        options.random = [] { return 0.5; };
        client = std::make_unique<RealtimeClient>(backend.deploymentUrl(), clock, options);
        admin = std::make_unique<AdminState>([this](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
            return client->subscribeValues(QStringLiteral("lib/auth:isAdmin"), std::nullopt, std::move(onValue),
                                           std::move(onError));
        });
    }
    void TearDown() override
    {
        // The flag goes first because its subscription runs through the client. The clock then
        // runs work that became due during the teardown, while the fixture's members still exist.
        admin.reset();
        client.reset();
        clock.runDue();
    }

    bool pump(const std::function<bool()> &done) { return pumpUntil(clock, done); }
    // Waits until the flag equals the expected value. If it already did, the wait would prove
    // nothing, so callers alternate between true and false.
    void answerWith(AnyCodable value, bool expected)
    {
        answer = std::move(value);
        backend.invalidate();
        ASSERT_TRUE(pump([&] { return admin->isAdmin() == expected; })) << answer.toJson();
    }

    VirtualScheduler clock;
    StandInBackend backend;
    AnyCodable answer{true};
    std::unique_ptr<RealtimeClient> client;
    std::unique_ptr<AdminState> admin;
};

// The values that are not a JSON true, namely null, the string "true", the number 1 and an object,
// are each sent while the flag is true, so each has to turn it off.
TEST_F(AdminStateOverTheWire, FollowsTheBackendAndTakesOnlyAJsonTrueAsAdministrator)
{
    EXPECT_FALSE(admin->isAdmin()) << "false until the first result";
    QSignalSpy changes(admin.get(), &AdminState::isAdminChanged);
    admin->start();
    ASSERT_TRUE(pump([&] { return admin->isAdmin(); }));

    answerWith(AnyCodable(), false);
    answerWith(AnyCodable(true), true);
    answerWith(AnyCodable("true"), false);
    answerWith(AnyCodable(true), true);
    answerWith(AnyCodable(1.0), false);
    answerWith(AnyCodable(true), true);
    answerWith(AnyCodable(AnyCodable::Object{{"isAdmin", AnyCodable(true)}}), false);
    // One change comes from the first result and one from each of the seven answers above: 1 + 7 =
    // 8.
    EXPECT_EQ(changes.count(), 8);
}

TEST_F(AdminStateOverTheWire, StopClearsTheFlagAtOnceAndEndsTheQuery)
{
    admin->start();
    ASSERT_TRUE(pump([&] { return admin->isAdmin(); }));
    // The spy is made after the flag has turned true, so it counts only what stop() emits.
    QSignalSpy changes(admin.get(), &AdminState::isAdminChanged);
    admin->stop();
    // Nothing is pumped between stop() and this check, so the flag must fall inside the call
    // itself. The query's end on the client may take a few rounds and is pumped for below.
    EXPECT_FALSE(admin->isAdmin());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());
    ASSERT_TRUE(pump([&] { return client->liveQueryCount() == 0; }));

    // A later session subscribes again.
    admin->start();
    ASSERT_TRUE(pump([&] { return admin->isAdmin(); }));
}

// Counts the subscriptions it opened that are still live.
struct CountingOpener {
    std::vector<std::shared_ptr<realtime::SubscriptionControl>> controls;
    realtime::ValueHandler lastValue;
    realtime::ErrorHandler lastError;

    // The returned function captures this, so the opener must outlive each AdminState that uses
    // it; the tests declare it first.
    AdminState::Subscribe subscribe()
    {
        return [this](realtime::ValueHandler onValue, realtime::ErrorHandler onError) {
            auto control = std::make_shared<realtime::SubscriptionControl>();
            // Cancelling has nothing to do here, since live() looks only at the control's active
            // flag.
            control->cancel = [] {};
            controls.push_back(control);
            lastValue = std::move(onValue);
            lastError = std::move(onError);
            return realtime::Subscription(control);
        };
    }
    int live() const
    {
        int n = 0;
        for (const auto &c : controls)
            n += c->active ? 1 : 0;
        return n;
    }
};

// The second start() must release the first control: two were opened, one is active, and it is the
// newer one. An error changes nothing in the flag; only stop() clears it.
TEST(AdminState, StartingTwiceLeavesOnlyTheSecondSubscriptionAndAFailureKeepsTheFlag)
{
    CountingOpener opener;
    AdminState admin(opener.subscribe());
    admin.start();
    opener.lastValue(AnyCodable(true));
    admin.start();
    EXPECT_EQ(opener.controls.size(), 2u);
    EXPECT_EQ(opener.live(), 1);
    EXPECT_TRUE(opener.controls.back()->active);
    EXPECT_TRUE(admin.isAdmin()) << "the flag keeps its value until the new subscription answers";

    opener.lastError(realtime::ClientError::internal("gone"));
    EXPECT_TRUE(admin.isAdmin()) << "an ended query leaves the last value";

    admin.stop();
    EXPECT_EQ(opener.live(), 0);
    EXPECT_FALSE(admin.isAdmin());
}

TEST(AdminState, AResultAfterTheStateIsGoneIsDropped)
{
    CountingOpener opener;
    realtime::ValueHandler keep;
    {
        AdminState admin(opener.subscribe());
        admin.start();
        // This copy of the handler outlives the AdminState, as a result still on its way would.
        // Its false return shows that the value found no receiver.
        keep = opener.lastValue;
    }
    EXPECT_FALSE(keep(AnyCodable(true))) << "the subscription holds the state weakly";
}

} // namespace
