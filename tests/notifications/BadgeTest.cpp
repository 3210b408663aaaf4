// The badge: what reaches the tray/launcher label and the system badge, the
// sources it follows by the inbox access, the count subscription with its
// restart after a failure, and the lifecycle with sign-in, sign-out and
// activation. Backend values come from the stand-in; waits in virtual time.
#include "ManagerFixture.h"

#include "notifications/BadgeCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zelm::notifications::test {
namespace {

using namespace std::chrono_literals;
using Access = NotificationInboxStore::AccessState;
using Label = std::optional<std::int64_t>;

using BadgeTest = ManagerFixture;

TEST_F(BadgeTest, EachCountReachesTheLabelAndTheSystemBadgeClampedAtZero)
{
    // Zero and below differ between the two places: 0 and -2 take the label away (no value), while
    // the system badge is still called with 0. 1500 arrives uncapped.
    const std::pair<std::int64_t, Label> cases[] = {
        {1, 1}, {1500, 1500}, {0, std::nullopt}, {-2, std::nullopt}, {120, 120},
    };
    for (const auto &[count, label] : cases) {
        manager->badge().update(count);
        turn();
        EXPECT_EQ(labels.back(), label) << count;
        EXPECT_EQ(systemCalls.back(), std::max<std::int64_t>(count, 0)) << count;
        EXPECT_EQ(manager->badgeCount(), std::max<std::int64_t>(count, 0)) << count;
    }
}

TEST_F(BadgeTest, AnUnchangedCountIsAppliedAgainWithoutAChangeAndABurstSetsTheSystemBadgeOnce)
{
    manager->badge().update(4);
    turn();
    const auto labelsBefore = labels.size();
    manager->badge().update(4);
    turn();
    EXPECT_EQ(changes, (std::vector<std::int64_t>{4}));
    EXPECT_GT(labels.size(), labelsBefore);
    EXPECT_EQ(systemCalls, (std::vector<std::int64_t>{4, 4}));

    systemCalls.clear();
    // No turn runs between the three updates, so the system call takes only the latest value: 1
    // and 2 are not sent, 3 is.
    for (std::int64_t c : {1, 2, 3})
        manager->badge().update(c);
    turn();
    EXPECT_EQ(systemCalls, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(labels.back(), Label(3));
}

TEST(BadgeCountReading, NumbersAndTextsBecomeFiniteNonNegativeCounts)
{
    // Fractions are cut toward zero (2.9 gives 2) and negatives become 0. Values beyond the 64-bit
    // range, such as 1e30 or infinity, saturate at the maximum; NaN has no count.
    const std::pair<double, std::optional<std::int64_t>> numbers[] = {
        {2.9, 2},
        {-3.5, 0},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e30, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto &[value, count] : numbers)
        EXPECT_EQ(BadgeCount::fromNumber(value), count) << value;
    // Text is stricter than numbers: a sign and leading zeros are accepted, but blanks, a decimal
    // point or a lone sign give no count. The twenty-digit row overflows 64 bits and is refused,
    // not saturated as 1e30 is.
    const std::pair<const char *, std::optional<std::int64_t>> texts[] = {
        {"+7", 7}, {"007", 7}, {"0", 0}, {"-2", 0}, {" 7", std::nullopt}, {"7.0", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999", std::nullopt}, {"7 ", std::nullopt},
    };
    for (const auto &[text, count] : texts)
        EXPECT_EQ(BadgeCount::fromText(QString::fromUtf8(text)), count) << text;
    // fromValue does not hand text on to fromText, which would read 3 here; a text or a boolean is
    // not taken as a count.
    EXPECT_EQ(BadgeCount::fromValue(AnyCodable("3")), std::nullopt);
    EXPECT_EQ(BadgeCount::fromValue(AnyCodable(true)), std::nullopt);
}

TEST_F(BadgeTest, LegacyAccessShowsWhicheverCameLastAndTheStoredCountOnEachPublication)
{
    showInbox(Access::unresolved);
    sources().receiveLegacyBadge(5);
    EXPECT_EQ(manager->badgeCount(), 0) << "stored only while unresolved";
    sources().setBadgeFromBridge(QStringLiteral("9"));
    EXPECT_EQ(manager->badgeCount(), 0) << "a bridge count is ignored while unresolved";
    // Publishing legacy access brings out the stored 5. The bridge's 9 was dropped on arrival, not
    // queued, otherwise it would win here as the later value.
    showInbox(Access::legacy);
    EXPECT_EQ(manager->badgeCount(), 5);

    sources().receiveLegacyBadge(4);
    sources().setBadgeFromBridge(QStringLiteral("2"));
    EXPECT_EQ(manager->badgeCount(), 2);
    showInbox(Access::legacy);
    EXPECT_EQ(manager->badgeCount(), 4) << "the store's publication shows the subscription's count again";

    // The rows share one badge, so their order matters: +7 sets 7, the three unreadable texts
    // leave that 7 standing, and 0 brings it down.
    const std::pair<const char *, std::int64_t> bridge[] = {{"+7", 7}, {" 7", 7}, {"7.0", 7}, {"", 7}, {"0", 0}};
    for (const auto &[text, shown] : bridge) {
        sources().setBadgeFromBridge(QString::fromUtf8(text));
        EXPECT_EQ(manager->badgeCount(), shown) << text;
    }
}

TEST_F(BadgeTest, SharedAccessShowsTheSnapshotAndCountChangesOnlyInvalidateTheInbox)
{
    NotificationInboxSnapshot disabled;
    disabled.enabled = false;
    disabled.count = 9;
    manager->badge().update(6);
    showInbox(Access::shared);
    EXPECT_EQ(manager->badgeCount(), 6) << "no snapshot, no change";
    showInbox(Access::shared, disabled);
    EXPECT_EQ(manager->badgeCount(), 0);
    NotificationInboxSnapshot enabled = disabled;
    enabled.enabled = true;
    showInbox(Access::shared, enabled);
    EXPECT_EQ(manager->badgeCount(), 9);

    // The store is shared and observed, so invalidations turn into loads.
    generation->advance();
    observe(*store);
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    settle();
    int before = loads;
    // The repeated 3 is no change, so the three counts give two loads. The 200 ms after each one
    // outlast the coalescing delay; without them 3 and 4 would merge into one load.
    for (std::int64_t c : {3, 3, 4}) {
        sources().receiveLegacyBadge(c);
        advance(200ms);
        settle();
    }
    EXPECT_EQ(loads, before + 2);
    EXPECT_EQ(manager->badgeCount(), 9) << "the count follows the snapshot only";

    before = loads;
    // Under shared access the bridge's text is not read as a count: even one that is no number
    // invalidates the inbox once.
    sources().setBadgeFromBridge(QStringLiteral("whatever"));
    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return loads == before + 1; }));
    // TearDown destroys the store before the base fixture cancels the token, so the observation
    // has to be cancelled here while its store still exists.
    stopObserving();
}

TEST_F(BadgeTest, TheCountSubscriptionFeedsTheBadgeRejectsOtherShapesAndComesBackAfterAFailure)
{
    pendingCount = AnyCodable(2.9);
    manager->startBadgeSubscription();
    store->setAccess(false);
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->badgeCount() == 2; }));

    setPendingCount(AnyCodable("three"));
    ASSERT_TRUE(pumpUntil(clock, [&] { return !appLogs.empty() && appLogs.back() == "Badge count unexpected shape"; }));
    EXPECT_EQ(appLogMetadata.back().value(QStringLiteral("value_type")), QStringLiteral("string"));
    EXPECT_EQ(manager->badgeCount(), 2);

    // A failed subscription is dropped and opened again: 5 s, then 10 s.
    failCount = true;
    // The flag alone changes nothing; the mutation makes the backend run the count query again,
    // which now throws.
    touch();
    ASSERT_TRUE(pumpUntil(clock, [&] { return appLogs.back() == "Badge count subscription failed"; }));
    const int runs = countRuns;
    failCount = false;
    pendingCount = AnyCodable(std::int64_t(6));
    // 4.9 s and then 0.2 s put virtual time on either side of the 5 s delay. The backend answers
    // again by then, so the first retry already brings the 6.
    advance(4900ms);
    EXPECT_EQ(countRuns, runs) << "not before 5 s";
    advance(200ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->badgeCount() == 6; }));
    EXPECT_TRUE(manager->isCountSubscribed());
}

TEST_F(BadgeTest, SignOutShowsZeroAndActivationRestartsOnlyWhatRuns)
{
    realtime::testing::LogCapture log;
    manager->activated();
    EXPECT_TRUE(log.contains("nothing to restart"));
    EXPECT_FALSE(manager->isCountSubscribed());

    pendingCount = AnyCodable(std::int64_t(3));
    manager->startBadgeSubscription();
    store->setAccess(false);
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->badgeCount() == 3; }));
    manager->startBadgeSubscription();
    EXPECT_TRUE(log.contains("startBadgeCountSubscription skipped — already running"));
    EXPECT_TRUE(log.contains("startApprovalListSubscription skipped — already running"));

    manager->stopBadgeSubscription();
    EXPECT_EQ(manager->badgeCount(), 0);
    EXPECT_FALSE(manager->isCountSubscribed());
    EXPECT_FALSE(manager->isObservingInbox());
    manager->activated();
    EXPECT_FALSE(manager->isCountSubscribed()) << "nothing ran, nothing restarts";

    // A new sign-in in the same process: activation restarts again.
    generation->advance();
    manager->startBadgeSubscription();
    // The access decision belonged to the old sign-in, so it has to be made again although the
    // value is the same. The badge fell to 0 at the stop, so reaching 3 shows that the new
    // subscription delivers.
    store->setAccess(false);
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->badgeCount() == 3; }));
    const int runs = countRuns;
    for (int i = 0; i < 2; ++i)
        manager->activated();
    ASSERT_TRUE(pumpUntil(clock, [&] { return countRuns > runs; }));
    EXPECT_TRUE(manager->isCountSubscribed());
    EXPECT_TRUE(log.contains("restarting approval subscriptions (badge: true, list: true)"));
}

TEST_F(BadgeTest, ValuesOfASupersededSignInAreIgnored)
{
    pendingCount = AnyCodable(std::int64_t(3));
    manager->startBadgeSubscription();
    store->setAccess(false);
    ASSERT_TRUE(pumpUntil(clock, [&] { return manager->badgeCount() == 3; }));
    // Only the generation moves; the subscription is not stopped, so the 8 can still arrive and
    // has to be dropped for its outdated lifetime.
    generation->advance();
    setPendingCount(AnyCodable(std::int64_t(8)));
    settle();
    // The stored count is checked beside the badge: a late value must not be kept either, or the
    // next legacy publication would show it.
    EXPECT_EQ(sources().legacyBadgeCount(), std::optional<std::int64_t>(3));
    EXPECT_EQ(manager->badgeCount(), 3);
}

} // namespace
} // namespace zelm::notifications::test
