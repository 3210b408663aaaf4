/*
 * Drives a scoped store by hand through a scripted adapter and checks the snapshots it publishes.
 * Setting a scope opens a subscription; events fed into it are folded into the value, and every
 * publication raises the revision by one. A new scope, a reload or the end of the store cuts off
 * the old subscription, whose later events must have no effect. snapshot() shows the state at
 * once, while streams deliver through coroutines, so those tests have to turn the event loop
 * before they look.
 */
#include "telemetry/store/ScopedStore.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace zelm::store;
using namespace zelm::store::testing;

// Outside the anonymous namespace: the store's coroutine frames (declared in
// a header) hold it, and GCC warns of such fields in a one-unit build.
namespace scoped_store_test {

// The value folds events into a list; a negative event makes reduce throw.
struct Tally {
    std::vector<int> events;
    // Raised by the reload function passed to the store. It shows whether a value was carried into
    // a new load (1) or started again from the initial one (0).
    int reloads = 0;
    bool operator==(const Tally &) const = default;
};

} // namespace scoped_store_test

namespace {

using scoped_store_test::Tally;
using Store = ScopedStore<Tally, int>;

AccountScope scopeA() { return {QStringLiteral("acct-a"), QUrl(QStringLiteral("https://app.zelm.ai")), 1}; }
AccountScope scopeB() { return {QStringLiteral("acct-b"), QUrl(QStringLiteral("https://app.zelm.ai")), 1}; }
// Same account and origin as scopeA(), but generation 2, so the store must treat it as a different
// scope.
AccountScope scopeANextSignIn() { return {QStringLiteral("acct-a"), QUrl(QStringLiteral("https://app.zelm.ai")), 2}; }

class ScopedStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAdapter> adapter = std::make_shared<ScriptedAdapter>();
    // The store gets the adapter, the initial value, a function that prepares the current value
    // for a reload, and the reduce function. Both functions return a new Tally and leave their
    // argument alone, so a reduce that throws cannot leave a half-changed value.
    std::unique_ptr<Store> store = std::make_unique<Store>(
        adapter, Tally{}, [](const Tally &value) { return Tally{value.events, value.reloads + 1}; },
        [](const Tally &value, const int &event) {
            if (event < 0)
                throw std::runtime_error("bad event");
            auto next = value;
            next.events.push_back(event);
            return next;
        });

    // Ends every stream the adapter handed out, so no subscription stays
    // suspended after the test.
    void finish()
    {
        // The store goes first, so the streams ended below have no store left to publish to. Tests
        // that build a new store per case call finish() before replacing the adapter, because
        // TearDown reaches just the last one. A second call is harmless to the pointer, as
        // resetting an empty unique_ptr does nothing.
        store.reset();
        for (auto &subscription : adapter->subscriptions)
            subscription.feed->end();
    }
    void TearDown() override { finish(); }

    // A store on scope A with events 1 and 2 applied (revision 3).
    void loadA()
    {
        store->setScope(scopeA());
        adapter->last().event(1);
        adapter->last().event(2);
        // Setting the scope publishes the loading state as revision 1, and the two events make 2
        // and 3.
        ASSERT_EQ(store->snapshot().revision, 3u);
    }
};

TEST_F(ScopedStoreTest, StartsIdleAndPublishesNothingUntilAScopeIsSet)
{
    const auto first = store->snapshot();
    EXPECT_EQ(first.scope, std::nullopt);
    EXPECT_EQ(first.revision, 0u);
    EXPECT_EQ(first.status, StoreStatus::Idle);
    EXPECT_EQ(first.value, Tally{});
    EXPECT_FALSE(first.loadID.isNull());
    EXPECT_TRUE(adapter->subscriptions.empty());

    // The scope is already absent and no refresh is asked for, so this call must change neither
    // the revision nor the loadID.
    store->setScope(std::nullopt);
    EXPECT_EQ(store->snapshot().revision, 0u);
    EXPECT_EQ(store->snapshot().loadID, first.loadID);
}

TEST_F(ScopedStoreTest, AppliesEventsInOrderAndNumbersEachPublication)
{
    store->setScope(scopeA());
    const auto loading = store->snapshot();
    EXPECT_EQ(loading.scope, scopeA());
    EXPECT_EQ(loading.revision, 1u);
    EXPECT_EQ(loading.status, StoreStatus::Loading);
    ASSERT_EQ(adapter->subscriptions.size(), 1u);
    EXPECT_EQ(adapter->subscriptions[0].scope, scopeA());

    for (int event : {5, 6, 7})
        adapter->last().event(event);
    const auto ready = store->snapshot();
    // One publication for loading plus three for the events 5, 6 and 7.
    EXPECT_EQ(ready.revision, 4u);
    EXPECT_EQ(ready.status, StoreStatus::Ready);
    EXPECT_EQ(ready.value.events, (std::vector<int>{5, 6, 7}));
    // The loadID names the load, not the publication, so it stays the same while events arrive.
    EXPECT_EQ(ready.loadID, loading.loadID);
}

TEST_F(ScopedStoreTest, SetScopeRestartsOrReloadsByScope)
{
    struct Case {
        const char *name;
        std::optional<AccountScope> scope;
        bool refresh;
        bool publishes;
        StoreStatus status;
        Tally value;
        bool subscribes;
    };
    const Tally loaded{{1, 2}, 0};
    // A refresh of the same scope keeps the events and passes them through the reload function,
    // hence {1, 2} with one reload. A changed scope, even one that differs just by generation,
    // starts from the initial value, so one sign-in's data does not show under another.
    const Case cases[] = {
        {"same scope", scopeA(), false, false, StoreStatus::Ready, loaded, false},
        {"same scope, refresh", scopeA(), true, true, StoreStatus::Loading, Tally{{1, 2}, 1}, true},
        {"other account", scopeB(), false, true, StoreStatus::Loading, Tally{}, true},
        {"next sign-in of the account", scopeANextSignIn(), false, true, StoreStatus::Loading, Tally{}, true},
        {"no scope", std::nullopt, false, true, StoreStatus::Idle, Tally{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        finish();
        adapter = std::make_shared<ScriptedAdapter>();
        store = std::make_unique<Store>(
            adapter, Tally{}, [](const Tally &value) { return Tally{value.events, value.reloads + 1}; },
            [](const Tally &value, const int &event) {
                auto next = value;
                next.events.push_back(event);
                return next;
            });
        loadA();
        const auto before = store->snapshot();

        store->setScope(c.scope, c.refresh);

        const auto after = store->snapshot();
        // The revision runs on across scopes: it goes from 3 to 4 on a publication and does not
        // start over.
        EXPECT_EQ(after.revision, before.revision + (c.publishes ? 1 : 0));
        EXPECT_EQ(after.scope, c.scope);
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.value, c.value);
        // In these cases a new loadID appears exactly when something is published.
        EXPECT_EQ(after.loadID != before.loadID, c.publishes);
        // The subscription opened by loadA() is the first; a second appears where the case loads
        // again.
        EXPECT_EQ(adapter->subscriptions.size(), c.subscribes ? 2u : 1u);
        if (!c.publishes) {
            // The subscription keeps running.
            adapter->last().event(3);
            EXPECT_EQ(store->snapshot().value.events, (std::vector<int>{1, 2, 3}));
        }
    }
}

TEST_F(ScopedStoreTest, RefreshingWithoutAScopePublishesIdleOnce)
{
    // The refresh flag forces a publication although the scope stays absent. The value goes
    // through the reload function, but with no scope to load the status is Idle and no
    // subscription is opened.
    store->setScope(std::nullopt, true);
    const auto after = store->snapshot();
    EXPECT_EQ(after.revision, 1u);
    EXPECT_EQ(after.status, StoreStatus::Idle);
    EXPECT_EQ(after.value.reloads, 1);
    EXPECT_TRUE(adapter->subscriptions.empty());
}

TEST_F(ScopedStoreTest, RefreshReloadsOnlyTheCurrentScopeUnderTheCallersLease)
{
    loadA();
    const auto before = store->snapshot();
    const auto id = QUuid::createUuid();

    // Two requests that must be ignored: one for a scope that is not current, and one for the
    // current scope whose token is already cancelled. Both are judged together by the unchanged
    // revision, loadID and subscription count.
    store->refresh(scopeB(), id);
    const auto cancelled = zelm::CancellationToken::create();
    cancelled.cancel();
    store->refresh(scopeA(), id, cancelled);
    EXPECT_EQ(store->snapshot().revision, before.revision);
    EXPECT_EQ(store->snapshot().loadID, before.loadID);
    EXPECT_EQ(adapter->subscriptions.size(), 1u);

    store->refresh(scopeA(), id);
    const auto reloading = store->snapshot();
    EXPECT_EQ(reloading.revision, before.revision + 1);
    // The caller's id becomes the loadID, which lets the caller recognise the snapshots that
    // belong to its own refresh.
    EXPECT_EQ(reloading.loadID, id);
    EXPECT_EQ(reloading.status, StoreStatus::Loading);
    EXPECT_EQ(reloading.value, (Tally{{1, 2}, 1}));
    ASSERT_EQ(adapter->subscriptions.size(), 2u);

    adapter->last().event(9);
    EXPECT_EQ(store->snapshot().status, StoreStatus::Ready);
    // The reload kept the old value, so event 9 is added to 1 and 2 instead of starting a new
    // list.
    EXPECT_EQ(store->snapshot().value.events, (std::vector<int>{1, 2, 9}));
}

TEST_F(ScopedStoreTest, AReplacedSubscriptionsEventsAndFailuresAreDropped)
{
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*replace)(Store &);
    };
    const Case cases[] = {
        {"other scope", [](Store &s) { s.setScope(scopeB()); }},
        {"newer load of the same scope", [](Store &s) { s.setScope(scopeA(), true); }},
        {"refresh", [](Store &s) { s.refresh(scopeA(), QUuid::createUuid()); }},
        {"no scope", [](Store &s) { s.setScope(std::nullopt); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        finish();
        adapter = std::make_shared<ScriptedAdapter>();
        store = std::make_unique<Store>(
            adapter, Tally{}, [](const Tally &value) { return value; },
            [](const Tally &value, const int &event) {
                auto next = value;
                next.events.push_back(event);
                return next;
            });
        store->setScope(scopeA());
        // Kept here because after the replacement the adapter's newest subscription may be another
        // one, and the test has to speak through the old feed.
        const auto oldFeed = adapter->subscriptions.back().feed;
        oldFeed->event(1);

        c.replace(*store);
        const auto replaced = store->snapshot();

        // The two calls would show in different ways if they got through: the event as 666 in the
        // value, the failure as a Failed status, and either one as a higher revision.
        oldFeed->event(666);
        oldFeed->fail();
        const auto after = store->snapshot();
        EXPECT_EQ(after.revision, replaced.revision);
        EXPECT_EQ(after.value, replaced.value);
        EXPECT_EQ(after.status, replaced.status);
        EXPECT_NE(after.status, StoreStatus::Failed);
    }
}

TEST_F(ScopedStoreTest, AThrowingReduceFailsOnlyThatEvent)
{
    store->setScope(scopeA());
    adapter->last().event(1);
    // Reduce throws on this event. The store publishes the failure as revision 3 and keeps the
    // value from before it.
    adapter->last().event(-1);
    EXPECT_EQ(store->snapshot().status, StoreStatus::Failed);
    EXPECT_EQ(store->snapshot().value.events, (std::vector<int>{1}));
    EXPECT_EQ(store->snapshot().revision, 3u);

    // The subscription outlives the bad event, so the next good one brings the status back to
    // Ready and is added to {1}.
    adapter->last().event(2);
    EXPECT_EQ(store->snapshot().status, StoreStatus::Ready);
    EXPECT_EQ(store->snapshot().value.events, (std::vector<int>{1, 2}));
}

TEST_F(ScopedStoreTest, AFailedSubscriptionKeepsTheLastValueAndIsNotRetried)
{
    struct Case {
        const char *name;
        bool refuse;
        std::vector<int> before;
        StoreStatus status;
    };
    const Case cases[] = {
        {"the adapter refuses", true, {}, StoreStatus::Failed},
        {"the stream fails at once", false, {}, StoreStatus::Failed},
        {"the stream fails after events", false, {4, 5}, StoreStatus::Failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        finish();
        adapter = std::make_shared<ScriptedAdapter>();
        // With refuse set, the adapter records no subscription, so that case has no feed to fail
        // and skips the block below.
        adapter->refuse = c.refuse;
        store = std::make_unique<Store>(
            adapter, Tally{}, [](const Tally &value) { return value; },
            [](const Tally &value, const int &event) {
                auto next = value;
                next.events.push_back(event);
                return next;
            });
        store->setScope(scopeA());
        if (!c.refuse) {
            for (int event : c.before)
                adapter->last().event(event);
            adapter->last().fail();
        }
        const auto after = store->snapshot();
        EXPECT_EQ(after.status, c.status);
        EXPECT_EQ(after.value.events, c.before);
        // Loading and the failure make two publications, and each event adds one: the case with
        // events 4 and 5 ends at revision 4.
        EXPECT_EQ(after.revision, 2u + c.before.size());
        // The count would be higher if the store had subscribed again after the failure.
        EXPECT_EQ(adapter->subscriptions.size(), c.refuse ? 0u : 1u);
    }
}

TEST_F(ScopedStoreTest, AStreamThatEndsWithoutEventsStaysLoading)
{
    store->setScope(scopeA());
    // An orderly end is not a failure and publishes nothing, so the snapshot remains the loading
    // one.
    adapter->last().end();
    EXPECT_EQ(store->snapshot().status, StoreStatus::Loading);
    EXPECT_EQ(store->snapshot().revision, 1u);
}

TEST_F(ScopedStoreTest, TheStoresEndCancelsItsSubscription)
{
    store->setScope(scopeA());
    const auto feed = adapter->subscriptions.back().feed;
    // Taken after the scope is set, so the snapshot it is offered is revision 1, and this is what
    // it must still yield once the store is gone.
    auto stream = store->snapshots();
    store.reset();

    // Neither reaches a store that is gone.
    feed->event(1);
    feed->fail();
    // Shows that the store's subscription no longer waits on the feed, not merely that its events
    // go unnoticed.
    EXPECT_FALSE(feed->waiting());

    // The stream stays open: it still yields the snapshot it was offered.
    auto pending = start(stream.next());
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->value->revision, 1u);
}

TEST_F(ScopedStoreTest, ANewStreamYieldsTheCurrentSnapshotFirst)
{
    const auto initial = store->snapshot();
    auto stream = store->snapshots();
    auto first = start(stream.next());
    ASSERT_TRUE(pumpUntil([&] { return first->done; }));
    EXPECT_EQ(first->value->revision, 0u);
    EXPECT_EQ(first->value->status, StoreStatus::Idle);
    EXPECT_EQ(first->value->loadID, initial.loadID);

    // Nothing newer yet: the next read waits for a publication.
    auto second = start(stream.next());
    // Turns the event loop so that a read completing too early would have the chance to show
    // itself before the check.
    drainEvents();
    EXPECT_FALSE(second->done);
    store->setScope(scopeA());
    ASSERT_TRUE(pumpUntil([&] { return second->done; }));
    EXPECT_EQ(second->value->revision, 1u);
    EXPECT_EQ(second->value->scope, scopeA());
}

TEST_F(ScopedStoreTest, ASlowReaderGetsTheLatestSnapshotNotABacklog)
{
    auto slow = store->snapshots();
    auto other = store->snapshots();
    // Four publications follow with no read in between. Each stream keeps just the newest, so its
    // first read gives revision 4 and skips the ones before it.
    store->setScope(scopeA());
    for (int event : {1, 2, 3})
        adapter->last().event(event);

    // Both streams are read to show that one reader taking the snapshot does not use it up for the
    // other.
    for (auto *stream : {&slow, &other}) {
        auto latest = start(stream->next());
        ASSERT_TRUE(pumpUntil([&] { return latest->done; }));
        EXPECT_EQ(latest->value->revision, 4u);
        EXPECT_EQ(latest->value->value.events, (std::vector<int>{1, 2, 3}));
    }
}

TEST_F(ScopedStoreTest, AReaderThatCallsBackIntoTheStoreNeverSendsAnotherBackwards)
{
    // Several watchers, so some come after the changer in the store's order
    // of observers, whatever that order is.
    auto changer = store->snapshots();
    std::vector<SnapshotStream<Tally>> watchers;
    for (int i = 0; i < 8; ++i)
        watchers.push_back(store->snapshots());
    // Takes the initial snapshot, revision 0, out of the changer's stream, and the loop below does
    // so for the watchers. Their next reads then have to wait for a publication.
    auto taken = start(changer.next());
    ASSERT_TRUE(pumpUntil([&] { return taken->done; }));
    for (auto &watcher : watchers) {
        auto initial = start(watcher.next());
        ASSERT_TRUE(pumpUntil([&] { return initial->done; }));
    }

    // The changer switches the scope on each snapshot it takes, while the
    // watchers' offers of the same publication are still on their way.
    auto changing = [](Store &s, SnapshotStream<Tally> &stream) -> QCoro::Task<void> {
        // Revision 1 carries scope A, so the first pass switches to B and publishes 2; the second
        // sees B and returns to A as revision 3. Stopping after two passes keeps the store from
        // switching for ever.
        for (int i = 0; i < 2; ++i) {
            auto snapshot = co_await stream.next();
            s.setScope(snapshot.scope == scopeA() ? scopeB() : scopeA());
        }
    };
    // The stream and the list come in as parameters rather than captures, because a coroutine
    // lambda's captures live in the lambda object and not in the coroutine's frame.
    auto watching = [](SnapshotStream<Tally> &stream, std::vector<std::uint64_t> &out) -> QCoro::Task<void> {
        for (;;) {
            auto snapshot = co_await stream.next();
            out.push_back(snapshot.revision);
            // A watcher may skip revisions 1 and 2, since streams keep just the latest, but it has
            // to arrive at 3.
            if (snapshot.revision == 3)
                co_return;
        }
    };
    // Given its full size at once: the coroutines hold references to its elements, and growing the
    // vector would leave them dangling.
    std::vector<std::vector<std::uint64_t>> seen(watchers.size());
    // The coroutines run to their first co_await when called, so the changer and the watchers are
    // already waiting when the setScope below publishes revision 1.
    changing(*store, changer);
    for (std::size_t i = 0; i < watchers.size(); ++i)
        watching(watchers[i], seen[i]);
    store->setScope(scopeA());
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto &revisions : seen) {
            if (revisions.empty() || revisions.back() != 3)
                return false;
        }
        return true;
    }));
    EXPECT_EQ(store->snapshot().revision, 3u);

    // Nothing older is left waiting: the next read waits for revision 4.
    std::vector<std::shared_ptr<Pending<StoreSnapshot<Tally>>>> following;
    for (auto &watcher : watchers)
        following.push_back(start(watcher.next()));
    drainEvents();
    for (const auto &next : following)
        EXPECT_FALSE(next->done) << "an older snapshot was still waiting: " << next->value->revision;
    // The changer left the store on scope A, so B is a real change and publishes revision 4.
    store->setScope(scopeB());
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(following.begin(), following.end(), [](const auto &next) { return next->done; });
    }));
    for (const auto &next : following)
        EXPECT_EQ(next->value->revision, 4u);
}

TEST_F(ScopedStoreTest, AStoppedReaderIsForgottenOnALaterTurn)
{
    {
        auto stream = store->snapshots();
        auto kept = store->snapshots();
        EXPECT_EQ(store->observerCount(), 2u);
        // Moving a stream hands over its place in the store: the count stays at 2, with no extra
        // observer for the object moved from.
        auto moved = std::move(stream);
        EXPECT_EQ(store->observerCount(), 2u);
    }
    // The block has destroyed both streams, yet the store still counts them. They are removed on a
    // turn of the event loop, so observerCount() may lag behind the streams that are alive.
    EXPECT_EQ(store->observerCount(), 2u);
    drainEvents();
    EXPECT_EQ(store->observerCount(), 0u);

    // A reader that outlives its store stops without harm.
    auto orphan = store->snapshots();
    store.reset();
    drainEvents();
}

} // namespace
