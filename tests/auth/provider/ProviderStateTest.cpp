// The provider's token state: generations, logout tickets and direct token
// sources.

#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthProviderState.h"

#include "../../backend/realtime/RealtimeTestSupport.h"

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::auth;
using zelm::realtime::testing::await;

namespace {

// Exercises the provider's token state against a real SessionTokenCache and an in-memory keychain
// made of one optional session and a refusal flag. Each test builds a state with make(), takes its
// current generation or publication lifetime, and then commits, signs out or starts a login to see
// which older values are still accepted. The cache's reader and the state's load and clear
// callbacks share the stored session, so a successful clear is seen by later loads. Expiry times
// and "now" are plain numbers passed in by the tests, while the virtual clock only drives the
// coroutines.
class ProviderStateTest : public ::testing::Test {
protected:
    VirtualScheduler clock;
    SessionTokenCache cache;
    // Filled by default, so a state with nothing committed can still find a token in the keychain.
    std::optional<ZelmSession> stored = ZelmSession{QStringLiteral("stored-session"), QStringLiteral("a@b.c"), QString()};
    bool keychainRefuses = false;
    // Counts attempts, refused ones included, because the callback increments it before it looks
    // at keychainRefuses.
    int clears = 0;
    int loads = 0;

    ProviderStateTest()
    {
        // The lambda reads the stored session at call time, so resetting or replacing it later
        // changes what the cache can be seeded with.
        cache.setSessionReader([this] { return stored ? std::optional<QString>(stored->sessionToken) : std::nullopt; });
    }

    // The callbacks capture the fixture, so a state must not outlive the test that made it. Two
    // states from one test share the same cache and keychain.
    std::unique_ptr<ZelmAuthProviderState> make(ZelmAuthProviderSessionScope scope = ZelmAuthProviderSessionScope::RootSession)
    {
        return std::make_unique<ZelmAuthProviderState>(
            scope, cache,
            [this]() -> QCoro::Task<std::optional<ZelmSession>> {
                ++loads;
                co_return stored;
            },
            [this]() -> QCoro::Task<bool> {
                ++clears;
                if (keychainRefuses)
                    co_return false;
                // Reached only when the keychain does not refuse, so a refused clear leaves the
                // session in place for a later load.
                stored.reset();
                co_return true;
            });
    }

    static ZelmSession session(const char *token) { return ZelmSession{QString::fromLatin1(token), {}, {}}; }
};

TEST_F(ProviderStateTest, StaleWorkIsNotCommitted)
{
    auto state = make();
    const auto g = state->currentGeneration();
    ASSERT_TRUE(state->commitSession(session("s1"), QStringLiteral("jwt1"), 1000, g));
    EXPECT_EQ(cache.current(), QStringLiteral("s1"));

    // A sign-out lands while an exchange for g is in flight.
    auto ticket = await(clock, state->prepareForLogout(std::nullopt));
    ASSERT_TRUE(ticket);
    // The ticket carries the committed token, not the keychain's "stored-session".
    EXPECT_EQ(ticket->sessionToken, QStringLiteral("s1"));
    // The token is still s1 and the expiry is later than before. Only the generation differs,
    // because the logout moved it past g.
    EXPECT_FALSE(state->commitSession(session("s1"), QStringLiteral("late"), 2000, g));
    EXPECT_FALSE(state->cacheRefreshedJWT(QStringLiteral("late"), 2000, g, QStringLiteral("s1")));
    // A refused commit must leave no trace: neither the state nor the shared cache may bring the
    // signed-out session back.
    EXPECT_EQ(state->sessionToken(), std::nullopt);
    EXPECT_EQ(state->cachedJWT(), std::nullopt);
    EXPECT_EQ(cache.current(), std::nullopt);
}

TEST_F(ProviderStateTest, CachedTokenNeedsMoreThanAMinute)
{
    auto state = make();
    const auto g = state->currentGeneration();
    state->commitSession(session("s1"), QStringLiteral("jwt"), 1000, g);
    // The token expires at 1000, so at 940 it has 60 seconds left and is refused, while at 939 it
    // has 61 and is handed out.
    EXPECT_EQ(state->usableCachedJWT(g, 940), std::nullopt); // exactly 60 s left
    EXPECT_EQ(state->usableCachedJWT(g, 939), QStringLiteral("jwt"));
    // With now at 0 there are 1000 seconds left, so only the wrong generation can cause the
    // refusal.
    EXPECT_EQ(state->usableCachedJWT(g + 1, 0), std::nullopt);
    state->invalidateCachedToken();
    EXPECT_EQ(state->usableCachedJWT(g, 0), std::nullopt);
    EXPECT_EQ(state->sessionToken(), QStringLiteral("s1")); // the session stays
}

TEST_F(ProviderStateTest, RefreshTaskFollowsTheGeneration)
{
    auto state = make();
    const auto g = state->currentGeneration();
    state->commitSession(session("s1"), QStringLiteral("jwt"), 1000, g);
    auto first = CancellationToken::create();
    state->installRefreshTask(first, g);
    auto second = CancellationToken::create();
    state->installRefreshTask(second, g);
    // One refresh is kept per state: installing another under the same generation cancels the one
    // before it.
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second.isCancelled());

    auto stale = CancellationToken::create();
    state->installRefreshTask(stale, g + 7);
    // A task installed for a generation that is not current is cancelled at once, so a refresh
    // that started too late cannot go on.
    EXPECT_TRUE(stale.isCancelled());

    state->beginInteractiveLogin();
    EXPECT_TRUE(second.isCancelled());
}

TEST_F(ProviderStateTest, LogoutPreparations)
{
    auto state = make();
    const auto g = state->currentGeneration();
    state->commitSession(session("s1"), QStringLiteral("jwt"), 1000, g);

    // A stale expected generation changes nothing and leaves the keychain alone.
    EXPECT_EQ(await(clock, state->prepareForLogout(g + 3)), std::nullopt);
    // Zero clears shows that the generation is compared before the keychain is touched.
    EXPECT_EQ(clears, 0);

    // A refusing keychain keeps the user signed in.
    keychainRefuses = true;
    // The result is the same empty optional as for a stale generation. The refusal must also leave
    // the generation alone, which is why g can still be passed to the terminal logout below.
    EXPECT_EQ(await(clock, state->prepareForLogout(std::nullopt)), std::nullopt);
    EXPECT_EQ(state->sessionToken(), QStringLiteral("s1"));
    EXPECT_TRUE(state->isCurrent(g));

    // ... but a terminal logout finishes anyway.
    auto ticket = await(clock, state->prepareForTerminalLogout(g));
    // The keychain is still refusing here, so the ticket is issued although the clear cannot
    // succeed.
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->sessionToken, QStringLiteral("s1"));
    EXPECT_TRUE(state->isCurrentLogout(*ticket));
    EXPECT_NO_THROW(state->clearForSDKLogout());
}

TEST_F(ProviderStateTest, LogoutWithNothingCommittedRevokesTheStoredSession)
{
    auto state = make();
    auto ticket = await(clock, state->prepareForLogout(std::nullopt));
    ASSERT_TRUE(ticket);
    // With no committed session the token has to come from the load callback, and it must be read
    // before the clear resets the stored session.
    EXPECT_EQ(ticket->sessionToken, QStringLiteral("stored-session"));
    EXPECT_EQ(loads, 1);

    // Nothing stored: a ticket without a token.
    auto again = await(clock, state->prepareForLogout(std::nullopt));
    ASSERT_TRUE(again);
    // An empty token inside a ticket still means the logout went through; an empty optional in
    // place of the ticket means that it did not.
    EXPECT_EQ(again->sessionToken, std::nullopt);
}

TEST_F(ProviderStateTest, SdkLogoutOnlyRightAfterALocalLogout)
{
    auto state = make();
    EXPECT_THROW(state->clearForSDKLogout(), Cancelled); // fresh

    const auto g = state->currentGeneration();
    state->commitSession(session("s1"), QStringLiteral("jwt"), 1000, g);
    EXPECT_THROW(state->clearForSDKLogout(), Cancelled); // committed

    // A failed login counts as a local logout, so the SDK clear that threw just above is now
    // allowed.
    state->prepareForFailedLogin();
    EXPECT_NO_THROW(state->clearForSDKLogout());
    auto ticket = await(clock, state->prepareForLogout(std::nullopt));
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(state->isCurrentLogout(*ticket));
    // A new login ends both permissions at once: the ticket is no longer current and the SDK clear
    // throws again.
    state->beginInteractiveLogin();
    EXPECT_FALSE(state->isCurrentLogout(*ticket));
    EXPECT_THROW(state->clearForSDKLogout(), Cancelled);
}

TEST_F(ProviderStateTest, DirectSourceRevisionMovesOnlyWhenTheTokenChanges)
{
    auto state = make();
    const auto r0 = state->directSourceRevision();
    const auto g = state->currentGeneration();
    state->commitSession(session("s1"), QStringLiteral("a"), 1000, g);
    const auto r1 = state->directSourceRevision();
    // Going from no session to s1 is a change of token, so the revision rises.
    EXPECT_GT(r1, r0);
    state->commitSession(session("s1"), QStringLiteral("b"), 2000, g);
    // Only the JWT and its expiry differ here. The session token is still s1, so holders of the
    // direct source need not be told.
    EXPECT_EQ(state->directSourceRevision(), r1);
    state->commitSession(session("s2"), QStringLiteral("c"), 2000, g);
    EXPECT_GT(state->directSourceRevision(), r1);
}

TEST_F(ProviderStateTest, ScopedSnapshotBorrowsTheRootSeedOnlyWhileTheCacheHoldsIt)
{
    auto state = make();
    const auto lifetime = state->capturePublicationLifetime();
    const auto g = lifetime.generation;
    // This fills the cache from the keychain reader but commits nothing to the state, which is
    // what makes the seed a borrowed one.
    const auto seed = cache.currentOrSeedFromKeychain();
    ASSERT_EQ(seed, QStringLiteral("stored-session"));

    auto snapshot = state->directTokenSnapshot(0, lifetime, g, seed, false);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->usesUncommittedRootSeed);
    EXPECT_TRUE(state->isCurrentDirectTokenSource(*snapshot, lifetime, g, false));
    bool ran = false;
    EXPECT_TRUE(state->withDirectTokenSource(*snapshot, lifetime, g, false, [&] { ran = true; }));
    EXPECT_TRUE(ran);

    // Someone publishes the token again: the revision moved, the seed is stale.
    cache.set(seed);
    // The text of the token is the same as before, so comparing strings would not notice the
    // change; the cache revision does.
    EXPECT_FALSE(state->isCurrentDirectTokenSource(*snapshot, lifetime, g, false));
    ran = false;
    // The callback must not run when the source is refused, and the return value tells the caller
    // so.
    EXPECT_FALSE(state->withDirectTokenSource(*snapshot, lifetime, g, false, [&] { ran = true; }));
    EXPECT_FALSE(ran);

    // A cancelled task, another authority or a moved generation is never admitted.
    snapshot = state->directTokenSnapshot(0, lifetime, g, seed, false);
    // The snapshot was just taken again at the new cache revision, so the last argument is the
    // only reason left to refuse it.
    EXPECT_FALSE(state->isCurrentDirectTokenSource(*snapshot, lifetime, g, true));
    auto other = make();
    // The seed and g are the ones accepted above; the lifetime taken from another state is what
    // rules this out.
    EXPECT_FALSE(state->directTokenSnapshot(0, other->capturePublicationLifetime(), g, seed, false));
    state->beginInteractiveLogin();
    EXPECT_FALSE(state->directTokenSnapshot(0, lifetime, g, seed, false));
}

TEST_F(ProviderStateTest, IsolatedStateNeverTouchesTheRootCache)
{
    auto state = make(ZelmAuthProviderSessionScope::IsolatedClient);
    cache.set(QStringLiteral("root"));
    // Comparing the revision as well as the value catches even a rewrite of the same token, since
    // setting an equal token also moves it.
    const auto revision = cache.revision();
    const auto g = state->currentGeneration();
    EXPECT_FALSE(state->needsRootSeed());
    auto snapshot = state->directTokenSnapshot(0, state->capturePublicationLifetime(), g, QStringLiteral("root"), false);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->usesUncommittedRootSeed);
    // The root token is offered as a seed, but an isolated state neither adopts it nor marks the
    // snapshot as borrowing.
    EXPECT_EQ(snapshot->sessionToken, std::nullopt);
    EXPECT_FALSE(state->isCurrentDirectTokenSource(g, QStringLiteral("root"), true));

    state->commitSession(session("iso"), QStringLiteral("jwt"), 1000, g);
    state->prepareForClientRetirement();
    EXPECT_EQ(cache.revision(), revision);
    EXPECT_EQ(cache.current(), QStringLiteral("root"));
}

TEST_F(ProviderStateTest, PublicationIsAtomicWithTheGeneration)
{
    auto state = make();
    const auto lifetime = state->capturePublicationLifetime();
    int published = 0;
    EXPECT_TRUE(lifetime.publishIfCurrent([&] { ++published; }));
    state->beginInteractiveLogin();
    // The lifetime was captured before the login moved the generation, so the callback is skipped
    // and the count stays at 1.
    EXPECT_FALSE(lifetime.publishIfCurrent([&] { ++published; }));
    EXPECT_FALSE(lifetime.isCurrent());
    EXPECT_EQ(published, 1);
}

} // namespace
