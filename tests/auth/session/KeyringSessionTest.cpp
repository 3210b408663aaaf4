// The keychain session on a real gnome-keyring: the paths every sign-in
// and sign-out takes.
#include "SessionTestSupport.h"

#include "PrivateKeyring.h"
#include "auth/ZelmAuthError.h"
#include "platform/SecretServiceKeychain.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace sessiontest {
namespace {

using zelm::Logger;
using zelm::auth::ZelmAuthError;
using zelm::auth::ZelmAuthService;
using zelm::auth::ZelmSession;
using zelm::platform::KeychainError;
using zelm::platform::SecretServiceKeychain;

// The tests use these names to read and write items past the service. wipe() walks the same five,
// so an item stored under another name would outlive its test.
const QString keyringSessionKey = QStringLiteral("zelm_session");
const QString keyringTokenKey = QStringLiteral("zelm_session_token");
const QString keyringEmailKey = QStringLiteral("zelm_session_email");
const QString keyringNameKey = QStringLiteral("zelm_session_name");
const QString keyringPendingKey = QStringLiteral("zelm_pending_session_revocations");

// Runs the session service against two real Secret Service locations. SetUp puts them into the
// fixture before the test body calls service(), which builds on whatever appLocation holds at that
// moment.
class KeyringSession : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        const zelm::test::PrivateKeyring &keyring = zelm::test::PrivateKeyring::shared();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a keyring that did not
        // start shows its own reason instead of a string of keychain errors.
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
        appLocation = SecretServiceKeychain::appLocation();
        legacyLocation = SecretServiceKeychain::legacyLocation();
        wipe();
    }
    void TearDown() override
    {
        wipe();
        SessionFixture::TearDown();
    }
    // The keyring lives as long as the process: each test starts empty.
    void wipe()
    {
        for (const auto &location : {appLocation, legacyLocation}) {
            for (const QString &key : {keyringSessionKey, keyringTokenKey, keyringEmailKey, keyringNameKey, keyringPendingKey}) {
                // The try sits inside the inner loop: one key that cannot be removed, or is not
                // there, does not keep the remaining ones from being tried.
                try {
                    location->remove(key);
                } catch (const KeychainError &) {
                }
            }
        }
    }
};

TEST_F(KeyringSession, SignInThenSignOut)
{
    const ZelmSession session{"sess-s3cr3t-1", "ada@zelm.test", "Ada Lovelace"};
    ZelmAuthService auth = service();
    auth.persistSession(session);
    EXPECT_EQ(auth.loadCachedSession(), session);

    EXPECT_TRUE(auth.clearSession());
    // Signing out overwrites the session item with a marker instead of deleting it, which is why
    // the count at the end is 1 and not 0.
    EXPECT_EQ(appLocation->readText(keyringSessionKey), QStringLiteral(R"({"state":"signedOut"})"));
    try {
        auth.loadCachedSession();
        ADD_FAILURE() << "a session after signing out";
    } catch (const KeychainError &e) {
        // The marker must look like a missing item to callers, both on the exception itself and
        // through the classifier that takes an exception_ptr.
        EXPECT_TRUE(e.isItemNotFound());
        EXPECT_TRUE(ZelmAuthError::isKeychainItemMissing(std::make_exception_ptr(e)));
    }
    // Loading after a sign-out logs no keychain failure at all, whereas the load from an empty
    // keyring in the next test logs one at Debug.
    EXPECT_TRUE(logs.allKeychainFailures().empty());
    EXPECT_EQ(auth.keychainItemCount(), 1);
}

TEST_F(KeyringSession, AnEmptyKeyringIsAQuietMiss)
{
    EXPECT_THROW(service().loadCachedSession(), KeychainError);
    const auto loads = logs.keychainFailures(QStringLiteral("load"));
    // Fatal, because the next lines index loads[0].
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].level, Logger::Level::Debug);
    EXPECT_EQ(loads[0].metadata.value("keychain_item_count"), QStringLiteral("0"));
    EXPECT_TRUE(crashes.captures().empty());
}

TEST_F(KeyringSession, LegacyItemsFoldIn)
{
    appLocation->writeText(keyringTokenKey, QStringLiteral("sess-s3cr3t-legacy"));
    appLocation->writeText(keyringEmailKey, QStringLiteral("old@zelm.test"));
    // The name goes in as a null QString and is expected back as an empty one, so a missing name
    // does not stop the three items from forming a session.
    appLocation->writeText(keyringNameKey, QString());
    const ZelmSession legacy{"sess-s3cr3t-legacy", "old@zelm.test", ""};

    ZelmAuthService auth = service();
    // This load reads the separate items, writes the combined one and removes the old ones: three
    // items become one. The second load below then has just the combined item to read.
    EXPECT_EQ(auth.loadCachedSession(), legacy);
    EXPECT_TRUE(appLocation->contains(keyringSessionKey));
    EXPECT_FALSE(appLocation->contains(keyringTokenKey));
    EXPECT_EQ(appLocation->itemCount(), 1);
    EXPECT_EQ(auth.loadCachedSession(), legacy);
}

TEST_F(KeyringSession, MigratesFromTheLocationWithoutAccessGroup)
{
    // With this flag absent, making a service moves the legacy location's items. The flag has to
    // go before service() is called.
    defaults->remove(QStringLiteral("keychainAccessGroupMigrated"));
    legacyLocation->writeText(keyringTokenKey, QStringLiteral("sess-s3cr3t-legacy"));
    legacyLocation->writeText(keyringEmailKey, QStringLiteral("old@zelm.test"));
    legacyLocation->writeText(keyringNameKey, QStringLiteral("Old Name"));
    ASSERT_FALSE(appLocation->contains(keyringTokenKey)); // the locations are apart

    ZelmAuthService auth = service();
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("keychainAccessGroupMigrated"), false));
    // Construction alone has moved the items, still separate: legacy goes from 3 to 0 and app from
    // 0 to 3. The load that follows folds those 3 into 1.
    EXPECT_EQ(legacyLocation->itemCount(), 0);
    EXPECT_EQ(appLocation->itemCount(), 3);
    EXPECT_EQ(auth.loadCachedSession(), (ZelmSession{"sess-s3cr3t-legacy", "old@zelm.test", "Old Name"}));
    EXPECT_EQ(appLocation->itemCount(), 1);
    EXPECT_EQ(logs.appLogs(QStringLiteral("Keychain migrated to access group")).size(), 1u);
}

TEST_F(KeyringSession, PendingRevocations)
{
    ZelmAuthService auth = service();
    EXPECT_EQ(auth.pendingSessionRevocations(), QStringList{});
    EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-s3cr3t-1")));
    EXPECT_TRUE(auth.enqueuePendingSessionRevocation(QStringLiteral("sess-s3cr3t-2")));
    EXPECT_EQ(auth.pendingSessionRevocations(), (QStringList{"sess-s3cr3t-1", "sess-s3cr3t-2"}));
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-s3cr3t-1")));
    EXPECT_TRUE(auth.removePendingSessionRevocation(QStringLiteral("sess-s3cr3t-2")));
    // Removing the last token deletes the item; no empty list stays behind.
    EXPECT_FALSE(appLocation->contains(keyringPendingKey));
    EXPECT_TRUE(logs.allKeychainFailures().empty());
}

// The Secret Service's keychain, counting the reads that have begun: by
// then the reading service holds the session lock.
class WatchedKeychain final : public zelm::platform::Keychain {
public:
    explicit WatchedKeychain(std::shared_ptr<zelm::platform::Keychain> keychain) : m_keychain(std::move(keychain)) {}

    QByteArray readData(const QString &key) override
    {
        // Counted before the call is forwarded, since the forwarded call may block for as long as
        // the service is paused.
        ++readsBegun;
        return m_keychain->readData(key);
    }
    QString readText(const QString &key) override { return m_keychain->readText(key); }
    void writeData(const QString &key, const QByteArray &data) override { m_keychain->writeData(key, data); }
    void writeText(const QString &key, const QString &text) override { m_keychain->writeText(key, text); }
    void remove(const QString &key) override { m_keychain->remove(key); }
    bool contains(const QString &key) override { return m_keychain->contains(key); }
    int itemCount() override { return m_keychain->itemCount(); }
    void checkWritable() override { m_keychain->checkWritable(); }

    // Atomic because the worker increments it while the main thread polls it.
    std::atomic<int> readsBegun{0};

private:
    std::shared_ptr<zelm::platform::Keychain> m_keychain;
};

// While a worker waits for a Secret Service that does not answer (a
// starved daemon), the main thread still makes services at once: the app
// makes them there (the device tools' session after a restore), and a
// window that waited with the worker would freeze for as long.
TEST_F(KeyringSession, ServicesAreMadeAtOnceWhileAWorkerWaitsForTheSecretService)
{
    const zelm::test::PrivateKeyring &keyring = zelm::test::PrivateKeyring::shared();
    // The wrapper has to be in appLocation before service() is called, or the reads would go
    // uncounted. The local pointer keeps the counter within the test's reach.
    auto watched = std::make_shared<WatchedKeychain>(appLocation);
    appLocation = watched;
    const ZelmSession session{"sess-s3cr3t-1", "ada@zelm.test", "Ada Lovelace"};
    service().persistSession(session); // the start-up work, with the service answering

    // This assertion may return early because no thread has started yet. Once one has, a return
    // before its join would destroy a joinable std::thread and end the process.
    ASSERT_TRUE(keyring.pauseService());
    std::optional<ZelmSession> loaded;
    // The init-capture calls service() here on the main thread, so the worker itself does nothing
    // but load. It writes loaded, which is read only after the join.
    std::thread worker([&loaded, reading = service()]() mutable {
        try {
            loaded = reading.loadCachedSession();
        } catch (const KeychainError &) {
        }
    });
    // A false result is kept and asserted after the joins; asserting here would leave the worker
    // joinable.
    const bool reading = pumpUntil([&] { return watched->readsBegun > 0; });

    // Bounds only a failure: a construction that waits for the worker ends
    // when the service is continued here.
    std::mutex lock;
    std::condition_variable ended;
    bool made = false;
    bool resumedAtTheBound = false;
    std::thread bound([&] {
        std::unique_lock held(lock);
        // The predicate also covers made being set before this wait begins, when the notification
        // would be missed. The wait returns false only if made is still false at the bound.
        if (!ended.wait_for(held, zelm::test::waitBound, [&] { return made; })) {
            resumedAtTheBound = true;
            keyring.resumeService();
        }
    });
    if (reading)
        service();
    {
        std::lock_guard held(lock);
        made = true;
    }
    ended.notify_all();
    bound.join();
    // The worker can be joined only after the service runs again, or the join could wait on a
    // paused daemon. Joining bound first keeps the two resumeService() calls from overlapping.
    keyring.resumeService();
    worker.join();

    ASSERT_TRUE(reading) << "the worker never read the keychain";
    EXPECT_FALSE(resumedAtTheBound) << "making a service waited for the worker's keychain read";
    EXPECT_EQ(loaded, session);
}

} // namespace
} // namespace sessiontest
