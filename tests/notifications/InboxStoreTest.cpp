// The notification inbox store against the stand-in backend: the access
// decision and its sign-in, the observation loop and its 30 s poll, the
// coalesced invalidation, which loads are admitted, and the revision watch.
// Every wait runs in virtual time.
#include "NotificationsFixture.h"

#include "notifications/InboxRevisionWatch.h"

#include <gtest/gtest.h>

namespace zelm::notifications::test {
namespace {

using namespace std::chrono_literals;
using Access = NotificationInboxStore::AccessState;

TEST(InboxSnapshotDecoding, RequiredKeysFailTheWholeSnapshotOptionalOnesMayBeAbsentOrNull)
{
    struct Case {
        const char *what;
        const char *json;
        bool decodes;
    };
    // The item stops short of its closing brace and of destinationPath. withPath adds the path,
    // and the rows below append optional fields and the brace; the last row leaves the path out.
    const char *item = R"("key":"approval:a1","kind":"approval","title":"T","message":"M","createdAt":1.5)";
    const std::string withPath = std::string("{") + item + R"(,"destinationPath":"/approvals/a1")";
    // The count must be a whole number, but 2.0 is as good as 2; enabled does not take 1 for true.
    // One bad key throws for the whole snapshot, with no default filled in.
    const Case cases[] = {
        {"complete", R"({"enabled":true,"items":[],"count":2})", true},
        {"a whole double count", R"({"enabled":true,"items":[],"count":2.0})", true},
        {"no count", R"({"enabled":true,"items":[]})", false},
        {"a fractional count", R"({"enabled":true,"items":[],"count":2.5})", false},
        {"a text count", R"({"enabled":true,"items":[],"count":"2"})", false},
        {"enabled as a number", R"({"enabled":1,"items":[],"count":2})", false},
        {"items not an array", R"({"enabled":true,"items":{},"count":2})", false},
    };
    for (const auto &c : cases) {
        bool decoded = true;
        try {
            NotificationInboxSnapshot::decode(AnyCodable::fromJson(c.json));
        } catch (const InboxDecodingError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }
    // A null optional reads like an absent one, but a wrong type such as sessionId 7 still fails,
    // and one bad item fails the snapshot around it.
    const auto itemCases = {
        std::pair{withPath + "}", true},
        std::pair{withPath + R"(,"sessionId":null,"rootSessionId":null,"snoozedUntil":null})", true},
        std::pair{withPath + R"(,"sessionId":"s1","rootSessionId":"r1","snoozedUntil":9})", true},
        std::pair{withPath + R"(,"sessionId":7})", false},
        std::pair{std::string("{") + item + "}", false},
    };
    for (const auto &[json, decodes] : itemCases) {
        const std::string snapshot = R"({"enabled":true,"count":1,"items":[)" + json + "]}";
        bool decoded = true;
        try {
            const auto s = NotificationInboxSnapshot::decode(AnyCodable::fromJson(snapshot));
            EXPECT_EQ(s.items.at(0).key, QStringLiteral("approval:a1"));
        } catch (const InboxDecodingError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, decodes) << json;
    }
}

class InboxStoreTest : public NotificationsFixture {
protected:
    void SetUp() override
    {
        NotificationsFixture::SetUp();
        store = makeInboxStore();
    }
    void TearDown() override
    {
        // The observation runs on the store, so it is cancelled before the store goes; the base
        // class cancels as well, but only after this point.
        observing.cancel();
        store.reset();
        NotificationsFixture::TearDown();
    }

    void observe() { NotificationsFixture::observe(*store); }

    std::unique_ptr<NotificationInboxStore> store;
};

// The inbox is polled every 30 seconds from the end of each load, while the
// revision watch is live and after it ended: a snoozed entry's time coming
// changes the inbox without a new revision.
TEST_F(InboxStoreTest, AccessBeforeObservationLoadsNothingThenTheObservationLoadsAndPollsEvery30Seconds)
{
    store->setAccess(true);
    EXPECT_EQ(store->presentation(), Access::shared);
    settle();
    EXPECT_EQ(loads, 0) << "no observation runs yet";

    observe();
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(store->snapshot()->count, 3);
    EXPECT_TRUE(store->isWatchingRevision());

    // Under a live watch, with no new revision.
    advance(29s);
    EXPECT_EQ(loads, 1);
    // Only the inbox changes, without a mutation, so the revision query does not run again and the
    // 4 can come only from the poll at 29 s + 1 s.
    inbox = inboxJson(4);
    advance(1s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot() && store->snapshot()->count == 4; }));
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(store->isWatchingRevision());

    // The watch ended: the poll goes on at the same pace.
    failRevision = true;
    touch();
    ASSERT_TRUE(pumpUntil(clock, [&] { return !store->isWatchingRevision(); }));
    settle();
    const int afterWatch = loads;
    advance(29s);
    EXPECT_LE(loads, afterWatch + 1) << "at most the pass that was already due";
    inbox = inboxJson(5);
    // 31 s span a whole 30 s period, so at least one poll falls after the inbox became 5, wherever
    // in its period the loop stands now.
    advance(31s);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot() && store->snapshot()->count == 5; }));
}

TEST_F(InboxStoreTest, TheSameAccessUnderTheSameSignInDoesNothingANewSignInNeedsItAgain)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return loads >= 1 && store->snapshot().has_value(); }));
    settle();
    const int before = loads;
    store->setAccess(true);
    settle();
    EXPECT_EQ(loads, before);
    EXPECT_TRUE(store->snapshot().has_value());

    // Sign-out: the decision is inert, whatever accessState still reads.
    generation->advance();
    EXPECT_EQ(store->accessState(), Access::shared);
    EXPECT_EQ(store->presentation(), Access::unresolved);
    // Neither an invalidation nor an explicit refresh gets through for the old generation. The 31
    // s that follow reach past one poll, so a load by the loop itself is ruled out too.
    store->invalidate();
    EXPECT_FALSE(store->hasPendingInvalidation());
    realtime::testing::await(clock, store->refresh());
    advance(31s);
    EXPECT_EQ(loads, before) << "nothing loads for a superseded sign-in";

    // The next sign-in decides again, even with the same value.
    observe();
    store->setAccess(true);
    EXPECT_FALSE(store->snapshot().has_value());
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    EXPECT_GT(loads, before);
}

TEST_F(InboxStoreTest, TenInvalidationsWithin100MillisecondsCostOneLoadAndOneDuringItOneMore)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    settle();
    const int before = loads;
    // With 1 s before each backend call, the load is still under way when the later invalidation
    // comes. loadsStarted goes up when the store asks for a load, loads only once the backend runs
    // it.
    loadDelay = 1s;
    for (int i = 0; i < 10; ++i) {
        store->invalidate();
        clock.advance(5ms);
    }
    advance(60ms);
    EXPECT_EQ(loads, before);
    advance(500ms);
    ASSERT_TRUE(pumpUntil(clock, [&] { return loadsStarted == before + 1; }));
    // This one arrives during the load, whose answer may already be out of date, so it is kept and
    // costs a second load. The 2 s cover the rest of the first load and all of the second.
    store->invalidate();
    advance(2s);
    settle();
    EXPECT_EQ(loads, before + 2);
}

TEST_F(InboxStoreTest, ALoadIsAdmittedOnlyForItsObservationItsGenerationAndItsAccess)
{
    struct Case {
        const char *what;
        std::function<void()> meanwhile;
    };
    // Each step runs while a load sleeps in its delay. store->reset() is the store's own method,
    // not the pointer's reset(), which would destroy it. The newer load gets 10 s so that the
    // older one answers first and is seen to be turned away.
    const Case cases[] = {
        {"reset", [this] { store->reset(); }},
        {"a newer load", [this] { loadDelay = 10s; detachRefresh(*store); }},
        {"access withdrawn", [this] { store->setAccess(false); }},
        {"sign-out", [this] { generation->advance(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store = makeInboxStore();
        loadDelay = 0s;
        observe();
        store->setAccess(true);
        ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot() && store->snapshot()->count == 3; }));
        settle();
        const int before = loads;
        inbox = inboxJson(8);
        loadDelay = 1s;
        detachRefresh(*store);
        ASSERT_TRUE(pumpUntil(clock, [&] { return loadsStarted > before; }));
        c.meanwhile();
        // Read after the step, not before: withdrawing access clears the snapshot by itself, and
        // only a change from here on would come from the stale answer.
        const auto snapshotBefore = store->snapshot();
        advance(2s);
        // The backend must really have run the older load; otherwise the unchanged snapshot would
        // prove nothing.
        ASSERT_TRUE(pumpUntil(clock, [&] { return loads > before; }));
        settle();
        EXPECT_EQ(store->snapshot(), snapshotBefore) << "the stale answer is not published";
        EXPECT_FALSE(store->failed());
        // The newer load of one case sleeps past this point: let it end, so
        // no load is left suspended when the store goes.
        advance(10s);
        settle();
        observing.cancel();
        settle();
        inbox = inboxJson(3);
        generation->advance();
    }
}

TEST_F(InboxStoreTest, AFailedLoadKeepsTheLastSnapshotAndTheNextSuccessClearsFailed)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    auto good = store->snapshot();

    // One failure is thrown by the backend, the other is an answer that cannot be decoded for lack
    // of a count; the store has to treat both alike.
    const std::pair<const char *, std::function<void()>> failures[] = {
        {"backend error", [&] { failLoad = true; }},
        {"no count", [&] { inbox = AnyCodable::fromJson(R"({"enabled":true,"items":[]})"); }},
    };
    for (const auto &[what, fail] : failures) {
        SCOPED_TRACE(what);
        fail();
        store->invalidate();
        ASSERT_TRUE(advanceUntil([&] { return store->failed(); }));
        EXPECT_EQ(store->snapshot(), good);
        // Both causes are undone whichever row ran. The recovered snapshot then becomes the one
        // the next failure has to keep: count 3 in the first round, 4 in the second.
        failLoad = false;
        inbox = inboxJson(4);
        store->invalidate();
        ASSERT_TRUE(advanceUntil([&] { return !store->failed(); }));
        EXPECT_EQ(store->snapshot()->count, 4);
        good = store->snapshot();
    }
}

TEST_F(InboxStoreTest, WithdrawingAccessClearsTheSnapshotAndStopsTheWatch)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    // A failure is brought about first, so that failed() is true and its clearing can be seen.
    failLoad = true;
    store->invalidate();
    ASSERT_TRUE(advanceUntil([&] { return store->failed(); }));
    store->setAccess(false);
    EXPECT_EQ(store->presentation(), Access::legacy);
    EXPECT_FALSE(store->snapshot().has_value());
    EXPECT_FALSE(store->failed());
    EXPECT_FALSE(store->isWatchingRevision());
    const int before = loads;
    advance(61s);
    EXPECT_EQ(loads, before) << "the loop ticks without loading";
}

TEST_F(InboxStoreTest, CancellingTheObservationStopsTheWatchAndThePendingInvalidationButKeepsTheSnapshot)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    store->invalidate();
    ASSERT_TRUE(store->hasPendingInvalidation());
    observing.cancel();
    ASSERT_TRUE(pumpUntil(clock, [&] { return observation->done; }));
    EXPECT_FALSE(store->isWatchingRevision());
    EXPECT_FALSE(store->hasPendingInvalidation());
    EXPECT_TRUE(store->snapshot().has_value());
}

TEST_F(InboxStoreTest, ANewRevisionAndAReconnectEachInvalidateTheInbox)
{
    observe();
    store->setAccess(true);
    ASSERT_TRUE(pumpUntil(clock, [&] { return store->snapshot().has_value(); }));
    settle();
    int before = loads;
    setRevision(7);
    ASSERT_TRUE(advanceUntil([&] { return loads == before + 1; }));

    before = loads;
    // The revision is still 7 after the reconnect and counts as a repeat, so the load comes from
    // the new connection alone. Reconnecting waits on virtual time, which advanceUntil moves.
    backend.closeAllConnections(1011, QStringLiteral("InternalServerError"));
    ASSERT_TRUE(advanceUntil([&] { return loads > before; }));
    settle();
    EXPECT_EQ(loads, before + 1) << "one reconnect, one load";
}

TEST_F(NotificationsFixture, TheRevisionWatchDropsRepeatsNullIncludedAndNullTriggersNothing)
{
    int changes = 0;
    int completions = 0;
    auto watch = watchInboxRevision(*client, [&] { ++changes; }, [&] { ++completions; });
    ASSERT_TRUE(pumpUntil(clock, [&] { return revisionRuns >= 1; }));
    settle();
    EXPECT_EQ(changes, 0) << "no revision yet (null)";
    // Starting from null, the first 5 counts once and its repeat is dropped. Null reports nothing
    // but is remembered, so the last 5 differs from it and counts again: two changes.
    const std::optional<double> sequence[] = {5.0, 5.0, std::nullopt, 5.0};
    for (const auto &value : sequence) {
        revision = value;
        touch();
    }
    settle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(completions, 0);
    watch.cancel();
    // 6 is a new value that a live watch would report, so the count staying at 2 shows the
    // cancellation at work.
    revision = 6.0;
    touch();
    settle();
    EXPECT_EQ(changes, 2) << "a cancelled watch reports nothing";
}

} // namespace
} // namespace zelm::notifications::test
