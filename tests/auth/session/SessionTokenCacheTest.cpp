/*
 * Checks how the session token cache counts writes, ties work to one particular write and fills
 * itself when empty. The revision links the cases: a token together with its revision names a
 * single write, so a holder of both can tell that the token was replaced, even by an equal one.
 * The first cases use a local cache, with a lambda as the reader where one is needed; the last
 * goes through the shared cache to the fixture's memory keychain.
 */
#include "SessionTestSupport.h"

#include "auth/SessionTokenCache.h"

#include <thread>

namespace sessiontest {
namespace {

using zelm::auth::SessionTokenCache;
using zelm::auth::ZelmSession;
using zelm::platform::KeychainError;

TEST(SessionTokenCache, EveryWriteAdvancesTheRevision)
{
    SessionTokenCache cache;
    EXPECT_EQ(cache.revision(), 0u);
    cache.set(QStringLiteral("sess-a"));
    cache.set(QStringLiteral("sess-a"));
    cache.set(std::nullopt);
    // Repeating a token and clearing it both count: 1, 2, then 3.
    EXPECT_EQ(cache.revision(), 3u);
    EXPECT_EQ(cache.current(), std::nullopt);
}

TEST(SessionTokenCache, RevisionChecks)
{
    SessionTokenCache cache;
    cache.set(QStringLiteral("sess-a"));
    const std::uint64_t revision = cache.revision();
    EXPECT_EQ(cache.capturedRevision(QStringLiteral("sess-a")), revision);
    EXPECT_EQ(cache.capturedRevision(QStringLiteral("sess-b")), std::nullopt);
    EXPECT_TRUE(cache.matches(QStringLiteral("sess-a"), revision));
    EXPECT_FALSE(cache.matches(QStringLiteral("sess-b"), revision));

    int ran = 0;
    // The callback runs only when token and revision both match, so of the three calls in this
    // test just this one raises ran.
    EXPECT_TRUE(cache.withCurrentSeed(QStringLiteral("sess-a"), revision, [&] { ++ran; }));
    EXPECT_FALSE(cache.withCurrentSeed(QStringLiteral("sess-b"), revision, [&] { ++ran; }));
    // The same token written again is another seed.
    cache.set(QStringLiteral("sess-a"));
    EXPECT_FALSE(cache.matches(QStringLiteral("sess-a"), revision));
    EXPECT_FALSE(cache.withCurrentSeed(QStringLiteral("sess-a"), revision, [&] { ++ran; }));
    EXPECT_EQ(ran, 1);
}

TEST(SessionTokenCache, SeedsFromTheReaderUntilItHasAToken)
{
    SessionTokenCache cache;
    int reads = 0;
    std::optional<QString> stored;
    cache.setSessionReader([&] {
        ++reads;
        return stored;
    });
    EXPECT_EQ(cache.currentOrSeedFromKeychain(), std::nullopt);
    EXPECT_EQ(cache.revision(), 1u); // what was read, nothing, is a write too
    stored = QStringLiteral("sess-a");
    EXPECT_EQ(cache.currentOrSeedFromKeychain(), QStringLiteral("sess-a"));
    EXPECT_EQ(cache.currentOrSeedFromKeychain(), QStringLiteral("sess-a"));
    // The first read found nothing and the second found the token; the third call was answered
    // from the cache.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(cache.revision(), 2u);
}

TEST(SessionTokenCache, AWriteDuringTheReadWins)
{
    // The reader runs outside the cache's lock, so a sign-out (or a new
    // session) can land while the keychain is being read.
    struct Case {
        const char *name;
        std::optional<QString> written;
    };
    for (const Case &c :
         {Case{"signed out meanwhile", std::nullopt}, Case{"another session meanwhile", QStringLiteral("sess-new")}}) {
        SCOPED_TRACE(c.name);
        SessionTokenCache cache;
        cache.setSessionReader([&] {
            // Writing from inside the reader places the competing write in the middle of the read
            // without needing a second thread.
            cache.set(c.written);
            return std::optional<QString>(QStringLiteral("sess-old"));
        });
        EXPECT_EQ(cache.currentOrSeedFromKeychain(), c.written);
        EXPECT_EQ(cache.current(), c.written);
        // Only the write made during the read counts. Storing the stale sess-old afterwards would
        // have made this 2.
        EXPECT_EQ(cache.revision(), 1u);
    }
}

using SharedSessionTokenCache = SessionFixture;

TEST_F(SharedSessionTokenCache, SeedsFromTheKeychainSessionOnAnyThread)
{
    // Called for its effect: the context over the memory keychain has to be installed before the
    // shared cache reads through it.
    context();
    keychain->setItem(QStringLiteral("zelm_session"),
                      R"({"state":"active","token":"sess-s3cr3t-1","email":"","name":""})");
    SessionTokenCache &cache = SessionTokenCache::shared();
    std::optional<QString> seeded;
    std::thread worker([&] { seeded = cache.currentOrSeedFromKeychain(); });
    worker.join();
    EXPECT_EQ(seeded, QStringLiteral("sess-s3cr3t-1"));

    // A keychain that cannot be read counts as no token.
    cache.set(std::nullopt);
    // The cache was emptied first because a held token would be returned without touching the
    // keychain.
    keychain->failReads(QStringLiteral("zelm_session"), KeychainError(KeychainError::Kind::Refused, 7, "locked"));
    EXPECT_EQ(cache.currentOrSeedFromKeychain(), std::nullopt);
    EXPECT_EQ(logs.keychainFailures(QStringLiteral("load")).size(), 1u);
}

} // namespace
} // namespace sessiontest
