// The keychain list of sessions whose server revocation is still owed.
#include "SessionTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <thread>

namespace sessiontest {
namespace {

using namespace std::chrono_literals;
using zelm::Logger;
using zelm::auth::ZelmAuthService;
using zelm::platform::KeychainError;
using zelm::test::MemoryKeychain;
using Op = MemoryKeychain::Op;

const QString revocationsPendingKey = QStringLiteral("zelm_pending_session_revocations");
// In seconds, 86400, to match now().
constexpr qint64 day = 24 * 60 * 60;

// The 7 comes back as the text "7" in the log metadata and as the number 7 in the crash extras.
KeychainError keyringRefused() { return KeychainError(KeychainError::Kind::Refused, 7, "The keyring is locked."); }

// Tests look at the list from two sides: stored() and store() handle the raw item in the memory
// keychain, while listed() asks a newly made service, so it shows what was saved and not what
// another instance remembers.
class PendingRevocations : public SessionFixture {
protected:
    qint64 now() const
    {
        // Taken from the fixture's scheduler, not the system clock.
        return std::chrono::duration_cast<std::chrono::seconds>(scheduler.wallNow().time_since_epoch()).count();
    }
    // A missing item and text that is not JSON both give an empty object, so tests that need to
    // know the item is gone check keychain->item() instead.
    QJsonObject stored() const { return QJsonDocument::fromJson(keychain->item(revocationsPendingKey).value_or("")).object(); }
    void store(const QJsonObject &object) { keychain->setItem(revocationsPendingKey, QJsonDocument(object).toJson()); }
    QStringList listed() { return service().pendingSessionRevocations().value_or(QStringList{"<none>"}); }
};

TEST_F(PendingRevocations, EnqueueKeepsFirstOrderWithoutDuplicates)
{
    ZelmAuthService auth = service();
    EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-a")));
    EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-b")));
    EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-a")));

    EXPECT_EQ(listed(), (QStringList{"sess-a", "sess-b"}));
    // Enqueued again, "sess-a" keeps its place.
    EXPECT_EQ(stored(), (QJsonObject{{"sessionTokens", QJsonArray{"sess-a", "sess-b"}}}));
    EXPECT_EQ(keychain->callKeys(Op::WriteData).size(), 3); // the unchanged list is written too
}

TEST_F(PendingRevocations, RemovingLeavesTheOthersAndTheLastDeletesTheItem)
{
    ZelmAuthService auth = service();
    auth.enqueuePendingSessionRevocation(QStringLiteral("sess-a"));
    auth.enqueuePendingSessionRevocation(QStringLiteral("sess-b"));
    auth.enqueuePendingSessionRevocation(QStringLiteral("sess-c"));

    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-b")));
    EXPECT_EQ(listed(), (QStringList{"sess-a", "sess-c"}));
    // Forgets the enqueue writes, so the check below sees just what the next removal does: an
    // unknown token still writes the unchanged list once.
    keychain->clearCalls();
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-unknown")));
    EXPECT_EQ(keychain->callKeys(Op::WriteData), QStringList{revocationsPendingKey});
    EXPECT_EQ(listed(), (QStringList{"sess-a", "sess-c"}));

    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-a")));
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-c")));
    EXPECT_FALSE(keychain->item(revocationsPendingKey));
    EXPECT_EQ(auth.pendingSessionRevocations(), QStringList{}); // empty, not "could not read"
    // Removing from a list that no longer exists succeeds and logs nothing, so a caller may repeat
    // a removal.
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-c")));
    EXPECT_TRUE(logs.allKeychainFailures().empty());
}

TEST_F(PendingRevocations, NothingIsDroppedForItsAgeOrForTheListsLength)
{
    // A list an earlier version wrote, with the times it kept beside the
    // tokens: read as it is, the times ignored and not written again.
    const qint64 ancient = now() - 400 * day;
    store({{"sessionTokens", QJsonArray{"sess-old", "sess-older"}}, {"enqueuedAt", QJsonArray{ancient, ancient}}});
    EXPECT_EQ(listed(), (QStringList{"sess-old", "sess-older"}));

    ZelmAuthService auth = service();
    QStringList all{"sess-old", "sess-older"};
    for (int i = 1; i <= 40; ++i) {
        all << QStringLiteral("sess-%1").arg(i);
        EXPECT_TRUE(auth.enqueuePendingSessionRevocation(all.last()));
        // Forty steps of 3 days make 120 days, so the two stored entries, 400 days old at the
        // start, end up 520 days old.
        scheduler.advance(std::chrono::hours(24 * 3));
    }
    // Four months and forty sign-outs later every session is still owed.
    EXPECT_EQ(listed(), all);
    // Saving keeps the tokens alone; the times stored beside them are gone after the first
    // enqueue.
    EXPECT_EQ(stored().keys(), QStringList{"sessionTokens"});
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-unknown")));
    EXPECT_EQ(listed(), all);
}

TEST_F(PendingRevocations, AnUndecodableListIsReportedOnceThenSetAside)
{
    // In order: a wrong key, no JSON at all, a string where the array belongs, and an array with a
    // number in it. In the last, the valid "sess-a" is not salvaged: the list afterwards holds
    // "sess-new" alone.
    const QByteArray items[] = {
        R"({"tokens":["sess-a"]})",
        "not json",
        R"({"sessionTokens":"sess-a"})",
        R"({"sessionTokens":["sess-a",5]})",
    };
    ZelmAuthService auth = service();
    bool first = true;
    for (const QByteArray &item : items) {
        SCOPED_TRACE(item.toStdString());
        // Cleared on every pass so that the counts below belong to one item: 1 for the first, then
        // 0 for the other three.
        logs.clear();
        crashes.clear();
        keychain->setItem(revocationsPendingKey, item);
        EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-new")));
        EXPECT_EQ(listed(), QStringList{"sess-new"});

        const auto reported = logs.keychainFailures(QStringLiteral("pending_revocation_enqueue"));
        ASSERT_EQ(reported.size(), first ? 1u : 0u);
        ASSERT_EQ(crashes.captures().size(), first ? 1u : 0u);
        if (first) {
            EXPECT_EQ(reported[0].level, Logger::Level::Error);
            // The keychain read itself succeeded and the decoding failed, so there is no keychain
            // status to report. The crash extras likewise carry the operation alone.
            EXPECT_EQ(reported[0].metadata.value("os_status"), QStringLiteral("n/a"));
            const auto capture = crashes.captures()[0];
            EXPECT_EQ(capture.tags, (zelm::telemetry::CrashReporter::Tags{{"subsystem", "auth"},
                                                                          {"phase", "pending_session_revocation"}}));
            EXPECT_EQ(capture.extras, (QVariantMap{{"operation", "enqueue"}}));
        }
        first = false;
    }
}

TEST_F(PendingRevocations, AnUndecodableListFoundByAReadIsSetAsideToo)
{
    keychain->setItem(revocationsPendingKey, R"({"sessionTokens":null})");
    // The caller gets an empty list, not the empty optional that stands for a failed keychain
    // read.
    EXPECT_EQ(service().pendingSessionRevocations(), QStringList{});
    EXPECT_FALSE(keychain->item(revocationsPendingKey));
    EXPECT_EQ(logs.keychainFailures(QStringLiteral("pending_revocation_load")).size(), 1u);
    ASSERT_EQ(crashes.captures().size(), 1u);
    EXPECT_EQ(crashes.captures()[0].extras.value("operation"), QVariant("load"));
}

TEST_F(PendingRevocations, KeychainFailuresAreReportedAndChangeNothing)
{
    // The three flags are the expected results of enqueueing, removing and reading, in the order
    // the loop calls them.
    struct Case {
        const char *name;
        std::function<void(MemoryKeychain &)> fail;
        bool enqueued;
        bool removed;
        bool readable;
    };
    // Failing reads break all three calls, because enqueueing and removing read the list first.
    // Failing writes spare the removal, since taking out the only token deletes the item. Failing
    // deletes break that removal alone.
    const Case cases[] = {
        {"reads fail", [](MemoryKeychain &k) { k.failReads(revocationsPendingKey, keyringRefused()); }, false, false, false},
        {"writes fail", [](MemoryKeychain &k) { k.failWrites(revocationsPendingKey, keyringRefused()); }, false, true, true},
        {"deletes fail", [](MemoryKeychain &k) { k.failRemoves(revocationsPendingKey, keyringRefused()); }, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's failure must be lifted before "sess-a" is stored again, or the setup
        // would fail with it.
        keychain->clearFailures();
        keychain->removeItem(revocationsPendingKey);
        ZelmAuthService auth = service();
        ASSERT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-a")));
        const std::optional<QByteArray> before = keychain->item(revocationsPendingKey);
        c.fail(*keychain);
        logs.clear();
        crashes.clear();

        // Enqueueing writes the list; removing "sess-a" empties it, which deletes the item.
        EXPECT_EQ(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-a")), c.enqueued);
        EXPECT_EQ(auth.removePendingSessionRevocation(QStringLiteral("sess-a")), c.removed);
        // Where writes fail, the removal has already deleted the item, and a missing item still
        // reads as a list, so a value is expected.
        EXPECT_EQ(auth.pendingSessionRevocations().has_value(), c.readable);

        QStringList ops;
        for (const AppLog &log : logs.allKeychainFailures()) {
            ops << log.metadata.value("op");
            EXPECT_EQ(log.level, Logger::Level::Error);
            EXPECT_EQ(log.metadata.value("os_status"), QStringLiteral("7"));
        }
        // Built in call order, because the logs and captures are compared by position: three
        // entries when reads fail, one in each other case.
        QStringList expectedOps;
        if (!c.enqueued)
            expectedOps << "pending_revocation_enqueue";
        if (!c.removed)
            expectedOps << "pending_revocation_remove";
        if (!c.readable)
            expectedOps << "pending_revocation_load";
        EXPECT_EQ(ops, expectedOps);
        const auto captures = crashes.captures();
        ASSERT_EQ(captures.size(), std::size_t(expectedOps.size()));
        for (qsizetype i = 0; i < expectedOps.size(); ++i) {
            // The capture names the operation without the log's prefix: "pending_revocation_load"
            // becomes "load".
            EXPECT_EQ(captures[std::size_t(i)].extras,
                      (QVariantMap{{"operation", expectedOps[i].mid(QStringLiteral("pending_revocation_").size())},
                                   {"os_status", 7}}));
        }
        // After a failed removal the item must match its earlier bytes. In the deletes case the
        // repeated enqueue did write, but the same list. A successful removal leaves no item to
        // compare.
        if (!c.removed) {
            EXPECT_EQ(keychain->item(revocationsPendingKey), before);
        }
    }
}

TEST_F(PendingRevocations, ConcurrentEnqueuesAllLand)
{
    ZelmAuthService auth = service();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread works on its own copy of the service, so the copies have to take turns over
        // one stored list. Two overlapping read-and-write rounds would lose a token.
        threads.emplace_back([auth, t]() mutable {
            for (int i = 0; i < 5; ++i)
                auth.enqueuePendingSessionRevocation(QStringLiteral("sess-%1-%2").arg(t).arg(i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QStringList listedTokens = listed();
    // 4 threads times 5 tokens make 20. Counting again without duplicates shows that they are
    // distinct; the order is left open because the threads interleave.
    EXPECT_EQ(listedTokens.size(), 20);
    listedTokens.removeDuplicates();
    EXPECT_EQ(listedTokens.size(), 20);
}

} // namespace
} // namespace sessiontest
