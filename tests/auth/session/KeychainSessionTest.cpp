// The keychain session over a memory keychain: the item's shapes, the
// legacy items, the migration, and what every failure logs and reports.
#include "SessionTestSupport.h"

#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthError.h"
#include "telemetry/Analytics.h"
#include "telemetry/AnalyticsAxiomForwarder.h"
#include "telemetry/AppVersion.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sessiontest {
namespace {

using zelm::Logger;
using zelm::auth::SessionTokenCache;
using zelm::auth::ZelmAuthError;
using zelm::auth::ZelmAuthService;
using zelm::auth::ZelmSession;
using zelm::platform::KeychainError;
using zelm::test::MemoryKeychain;
using Op = MemoryKeychain::Op;

const QString sessionKey = QStringLiteral("zelm_session");
const QString tokenKey = QStringLiteral("zelm_session_token");
const QString emailKey = QStringLiteral("zelm_session_email");
const QString nameKey = QStringLiteral("zelm_session_name");

const ZelmSession aSession{QStringLiteral("sess-s3cr3t-1"), QStringLiteral("ada@zelm.test"), QStringLiteral("Ada L")};

// The two failures differ in kind and in status, 7 against 2, so a test can tell which of them
// reached a log or a report.
KeychainError refused() { return KeychainError(KeychainError::Kind::Refused, 7, "The keyring is locked."); }
KeychainError unavailable() { return KeychainError(KeychainError::Kind::Unavailable, 2, "No Secret Service."); }

// The failure the load threw, or none when it returned.
std::optional<KeychainError> loadFailure(ZelmAuthService service)
{
    // Only a KeychainError becomes a result. An exception of another type leaves the function and
    // fails the test.
    try {
        service.loadCachedSession();
    } catch (const KeychainError &e) {
        return e;
    }
    return std::nullopt;
}

QJsonObject storedObject(const MemoryKeychain &keychain, const QString &key)
{
    // A missing item is read as empty bytes, which parse to a null document and so to an empty
    // object. A test then sees a failed comparison instead of a crash.
    return QJsonDocument::fromJson(keychain.item(key).value_or(QByteArray())).object();
}

using KeychainSession = SessionFixture;

TEST_F(KeychainSession, PersistThenLoad)
{
    ZelmAuthService auth = service();
    auth.persistSession(aSession);
    EXPECT_EQ(auth.loadCachedSession(), aSession);
    const QJsonObject stored = storedObject(*keychain, sessionKey);
    // The whole object is compared, so an extra or missing member fails as well.
    EXPECT_EQ(stored, (QJsonObject{{"state", "active"},
                                   {"token", aSession.sessionToken},
                                   {"email", aSession.email},
                                   {"name", aSession.name}}));
    EXPECT_TRUE(logs.allKeychainFailures().empty());
}

TEST_F(KeychainSession, SessionItemShapes)
{
    struct Case {
        const char *name;
        QByteArray data;
        std::optional<ZelmSession> session; // none: signed out
        bool undecodable;
    };
    // A session needs a non-empty token and both the email and name members, though these two may
    // be empty text. Of the states, signedOut blocks a load, while a missing, null or unknown one
    // does not. Text that is not JSON, a JSON array, a token that is no text and an empty item
    // count as undecodable, which adds a decode_blob log.
    const Case cases[] = {
        {"active, empty token", R"({"state":"active","token":"","email":"a@zelm.test","name":"A"})", {}, false},
        {"no name member", R"({"state":"active","token":"t1","email":"a@zelm.test"})", {}, false},
        {"no email member", R"({"token":"t1","name":"A"})", {}, false},
        {"no state, empty email and name", R"({"token":"t1","email":"","name":""})", ZelmSession{"t1", "", ""}, false},
        {"signed out with a session inside", R"({"state":"signedOut","token":"t1","email":"e","name":"n"})", {}, false},
        {"the signed-out marker", R"({"state":"signedOut"})", {}, false},
        {"another state", R"({"state":"pending","token":"t1","email":"e","name":"n"})", ZelmSession{"t1", "e", "n"},
         false},
        {"null members are absent", R"({"state":null,"token":"t1","email":"e","name":"n"})",
         ZelmSession{"t1", "e", "n"}, false},
        {"unknown members", R"({"token":"t1","email":"e","name":"n","extra":[1]})", ZelmSession{"t1", "e", "n"}, false},
        {"not JSON", "zelm", {}, true},
        {"a JSON array", "[]", {}, true},
        {"a token that is no text", R"({"token":5,"email":"e","name":"n"})", {}, true},
        {"empty", "", {}, true},
    };
    ZelmAuthService auth = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        crashes.clear();
        // Puts the raw bytes straight into the keychain, so shapes that persistSession() would not
        // write can be tried too.
        keychain->setItem(sessionKey, c.data);
        if (c.session) {
            EXPECT_EQ(auth.loadCachedSession(), *c.session);
        } else {
            const std::optional<KeychainError> failure = loadFailure(auth);
            ASSERT_TRUE(failure);
            // An item that is there but holds no usable session looks the same to the caller as no
            // item at all.
            EXPECT_TRUE(failure->isItemNotFound());
        }
        const auto decodeLogs = logs.keychainFailures(QStringLiteral("decode_blob"));
        ASSERT_EQ(decodeLogs.size(), c.undecodable ? 1u : 0u);
        if (c.undecodable) {
            EXPECT_EQ(decodeLogs[0].level, Logger::Level::Error);
            // The keychain itself worked, so there is no status to log: the error is named
            // noSession and os_status reads n/a.
            EXPECT_EQ(decodeLogs[0].metadata.value("error_case"), QStringLiteral("ZelmAuthError.noSession"));
            EXPECT_EQ(decodeLogs[0].metadata.value("os_status"), QStringLiteral("n/a"));
        }
        // A signed-out item is no failure: no "load" log and no report.
        EXPECT_TRUE(logs.keychainFailures(QStringLiteral("load")).empty());
        EXPECT_TRUE(crashes.captures().empty());
        EXPECT_EQ(keychain->item(sessionKey), c.data); // never repaired here
    }
}

TEST_F(KeychainSession, EmptyKeychainIsAQuietMiss)
{
    const std::optional<KeychainError> failure = loadFailure(service());
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isItemNotFound());
    // The helper takes an exception_ptr, so the copied failure is wrapped again. Callers use it to
    // tell "not signed in" from a real failure.
    EXPECT_TRUE(ZelmAuthError::isKeychainItemMissing(std::make_exception_ptr(*failure)));

    const auto loads = logs.keychainFailures(QStringLiteral("load"));
    ASSERT_EQ(loads.size(), 1u);
    // An empty keychain is normal before the first sign-in, hence the Debug level and no crash
    // report.
    EXPECT_EQ(loads[0].level, Logger::Level::Debug);
    // has_blob stands for the session item, the other three has_ members for the legacy token,
    // e-mail and name. The full map is compared, so a new member in the log has to be added here.
    EXPECT_EQ(loads[0].metadata, (Metadata{{"op", "load"},
                                            {"os_status", "-25300"},
                                            {"error_case", "KeychainError(status: -25300)"},
                                            {"keychain_item_count", "0"},
                                            {"bundle_id", "com.zelm.ZelmAssistant"},
                                            {"build_number", zelm::telemetry::AppVersion::buildNumber()},
                                            {"has_blob", "false"},
                                            {"has_session", "false"},
                                            {"has_email", "false"},
                                            {"has_name", "false"}}));
    EXPECT_TRUE(crashes.captures().empty());
}

TEST_F(KeychainSession, IncompleteLegacyItemsFailAndAreReported)
{
    // Token and e-mail without the name: the legacy items count only as a complete set, so the
    // load still ends as not found. What is left over lifts the log from Debug to Error and adds a
    // crash report.
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    keychain->setItem(emailKey, "old@zelm.test");
    const std::optional<KeychainError> failure = loadFailure(service());
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isItemNotFound());

    const auto loads = logs.keychainFailures(QStringLiteral("load"));
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].level, Logger::Level::Error);
    EXPECT_EQ(loads[0].metadata.value("has_blob"), QStringLiteral("false"));
    EXPECT_EQ(loads[0].metadata.value("has_session"), QStringLiteral("true"));
    EXPECT_EQ(loads[0].metadata.value("has_email"), QStringLiteral("true"));
    EXPECT_EQ(loads[0].metadata.value("has_name"), QStringLiteral("false"));
    EXPECT_EQ(loads[0].metadata.value("keychain_item_count"), QStringLiteral("2"));

    const auto captures = crashes.captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].tags,
              (zelm::telemetry::CrashReporter::Tags{{"subsystem", "auth"}, {"phase", "load_session"}}));
    // The report keeps the status and the count as numbers, -25300 and 2, where the log carries
    // them as text.
    EXPECT_EQ(captures[0].extras, (QVariantMap{{"os_status", -25300},
                                               {"has_blob", "false"},
                                               {"has_session", "true"},
                                               {"has_email", "true"},
                                               {"has_name", "false"},
                                               {"keychain_item_count", 2}}));
    // The legacy items are kept for a later, complete read.
    EXPECT_TRUE(keychain->item(tokenKey));
}

// Signed out with other items of the app in the keychain (sessions still to
// revoke): no session is the normal case, never an error record or report.
TEST_F(KeychainSession, NoSessionBesideOtherItemsIsStillAQuietMiss)
{
    // Makes the item count more than zero. The quiet miss must depend on the session's own items,
    // not on an empty keychain.
    keychain->setItem(QStringLiteral("zelm_pending_session_revocations"), "[]");
    const std::optional<KeychainError> failure = loadFailure(service());
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isItemNotFound());
    for (const AppLog &log : logs.appLogs())
        EXPECT_LT(log.level, Logger::Level::Warning) << log.message.toStdString();
    EXPECT_TRUE(crashes.captures().empty());

    // A half-stored older session is worth the error.
    keychain->setItem(tokenKey, "sess-s3cr3t-half");
    // Drops the Debug line of the first load, so that loads[0] below belongs to the second.
    logs.clear();
    EXPECT_TRUE(loadFailure(service()));
    const auto loads = logs.keychainFailures(QStringLiteral("load"));
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads[0].level, Logger::Level::Error);
}

TEST_F(KeychainSession, ReadFailureIsPassedOnAndReported)
{
    // The stored session is valid, so the failure can only come from the refused read.
    keychain->setItem(sessionKey, R"({"token":"t","email":"","name":""})");
    keychain->failReads(sessionKey, refused());
    // Counting the items fails too. It is recorded as -1 and must not hide the read failure that
    // the caller needs to see.
    keychain->failItemCount(refused());
    const std::optional<KeychainError> failure = loadFailure(service());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), KeychainError::Kind::Refused);
    EXPECT_EQ(failure->status(), 7);

    const auto loads = logs.keychainFailures(QStringLiteral("load"));
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].level, Logger::Level::Error);
    EXPECT_EQ(loads[0].metadata.value("os_status"), QStringLiteral("7"));
    // True although the item could not be read: the member tells that the item is there, not that
    // its content is usable.
    EXPECT_EQ(loads[0].metadata.value("has_blob"), QStringLiteral("true"));
    EXPECT_EQ(loads[0].metadata.value("keychain_item_count"), QStringLiteral("-1"));
    const auto captures = crashes.captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].tags.value("phase"), QStringLiteral("load_session"));
    EXPECT_EQ(captures[0].extras.value("os_status"), QVariant(7));
    EXPECT_EQ(captures[0].extras.value("keychain_item_count"), QVariant(-1));
    EXPECT_EQ(captures[0].description, QStringLiteral("The keyring is locked."));
}

TEST_F(KeychainSession, SaveFailureIsLoggedReportedAndThrown)
{
    keychain->failWrites(sessionKey, unavailable());
    ZelmAuthService auth = service();
    EXPECT_THROW(auth.persistSession(aSession), KeychainError);
    const auto saves = logs.keychainFailures(QStringLiteral("save"));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].level, Logger::Level::Error);
    EXPECT_EQ(saves[0].metadata.value("os_status"), QStringLiteral("2"));
    // The has_ members describe what a load found, so a failed save does not carry them.
    EXPECT_FALSE(saves[0].metadata.contains("has_blob"));
    const auto captures = crashes.captures();
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].tags.value("phase"), QStringLiteral("save_session"));
    EXPECT_EQ(captures[0].tags.value("subsystem"), QStringLiteral("auth"));
    // For a save the report holds nothing but the status, 2 from unavailable().
    EXPECT_EQ(captures[0].extras, (QVariantMap{{"os_status", 2}}));
}

TEST_F(KeychainSession, FailureRecordsReachAnalyticsFromTheMainThread)
{
    zelm::telemetry::AnalyticsAxiomForwarder &forwarder = analytics->forwarder();
    // Getting the service queues a record of its own, so it is fetched and the events are drained
    // before the count is taken.
    ZelmAuthService auth = service(); // start-up snapshot
    drainEvents();
    const int before = forwarder.pendingCount();
    loadFailure(auth);
    // Sent as a task of its own: not there until the event loop runs it.
    EXPECT_EQ(forwarder.pendingCount(), before);
    drainEvents();
    // One failed load adds exactly one record.
    EXPECT_EQ(forwarder.pendingCount(), before + 1);
}

TEST_F(KeychainSession, SignOutWritesTheMarkerAndLoadFailsQuietly)
{
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    ZelmAuthService auth = service();
    auth.persistSession(aSession);
    // Filled by hand, so that the sign-out has a token to drop from memory.
    SessionTokenCache::shared().set(aSession.sessionToken);
    // Read after set(), so the + 1 expected below is the sign-out's change alone.
    const auto revision = SessionTokenCache::shared().revision();

    EXPECT_TRUE(auth.clearSession());
    // The session item is overwritten with a marker, not deleted. A later load stops at the
    // marker, and the legacy token goes as well, so an old session cannot come back through the
    // fold-in.
    EXPECT_EQ(keychain->item(sessionKey), QByteArray(R"({"state":"signedOut"})"));
    EXPECT_FALSE(keychain->item(tokenKey));
    EXPECT_EQ(SessionTokenCache::shared().current(), std::nullopt);
    EXPECT_EQ(SessionTokenCache::shared().revision(), revision + 1);

    // The sign-out is over; from here on the test looks at what the load after it logs.
    logs.clear();
    const std::optional<KeychainError> failure = loadFailure(auth);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->isItemNotFound());
    EXPECT_TRUE(logs.allKeychainFailures().empty());
    EXPECT_TRUE(crashes.captures().empty());
}

TEST_F(KeychainSession, SignOutWhenTheMarkerCannotBeWritten)
{
    struct Case {
        const char *name;
        std::function<void(MemoryKeychain &)> setUp;
        bool result;
        QStringList ops;          // logged, in order
        QString capturedPhase;    // empty: nothing captured
        bool sessionItemRemains;
    };
    // The marker cannot be written in any row, so the sentinel entry comes first each time and the
    // sign-out falls back to deleting the item. The result is false as soon as something may be
    // left: the delete is refused, the legacy token survives, or nobody can tell whether it does.
    // The refused delete is the one row that is also reported, as clear_session.
    const Case cases[] = {
        {"the delete works", [](MemoryKeychain &) {}, true, {"clear_session_sentinel"}, {}, false},
        {"the delete is refused",
         [](MemoryKeychain &k) { k.failRemoves(sessionKey, refused()); },
         false,
         {"clear_session_sentinel", "clear_session_delete"},
         "clear_session",
         true},
        {"the legacy token survives its delete",
         [](MemoryKeychain &k) {
             k.setItem(tokenKey, "sess-s3cr3t-legacy");
             k.failRemoves(tokenKey, refused());
         },
         false,
         {"clear_session_sentinel", "clear_session_legacy_survivor"},
         {},
         false},
        {"the legacy token cannot be looked for",
         [](MemoryKeychain &k) { k.failContains(tokenKey, unavailable()); },
         false,
         {"clear_session_sentinel", "clear_session_legacy_survivor"},
         {},
         false},
    };
    ZelmAuthService auth = service();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: failures of the last row go first, then the item is stored and its
        // writes are refused. The row's own set-up comes last, since clearFailures() would wipe
        // it.
        keychain->clearFailures();
        keychain->setItem(sessionKey, R"({"state":"active","token":"t","email":"","name":""})");
        keychain->failWrites(sessionKey, refused());
        c.setUp(*keychain);
        // Filled again for each row, because the sign-out of the row before emptied it.
        SessionTokenCache::shared().set(QStringLiteral("sess-s3cr3t-1"));
        logs.clear();
        crashes.clear();

        EXPECT_EQ(auth.clearSession(), c.result);
        // The in-memory copy goes whatever the keychain did.
        EXPECT_EQ(SessionTokenCache::shared().current(), std::nullopt);
        QStringList ops;
        for (const AppLog &log : logs.allKeychainFailures())
            ops << log.metadata.value("op");
        EXPECT_EQ(ops, c.ops);
        const auto survivor = logs.keychainFailures(QStringLiteral("clear_session_legacy_survivor"));
        if (!survivor.empty()) {
            // Both survivor rows log the same error without a status, even the one where looking
            // for the token was what failed.
            EXPECT_EQ(survivor[0].metadata.value("error_case"), QStringLiteral("ZelmAuthError.noSession"));
            EXPECT_EQ(survivor[0].metadata.value("os_status"), QStringLiteral("n/a"));
        }
        const auto captures = crashes.captures();
        // At most one report per row: a failed marker write is logged but not reported, so the
        // rows in which the delete works have none.
        ASSERT_EQ(captures.size(), c.capturedPhase.isEmpty() ? 0u : 1u);
        if (!captures.empty()) {
            EXPECT_EQ(captures[0].tags.value("phase"), c.capturedPhase);
            EXPECT_EQ(captures[0].extras.value("os_status"), QVariant(7));
        }
        // The item stays only where its own delete was refused; trouble with the legacy token does
        // not keep it.
        EXPECT_EQ(keychain->item(sessionKey).has_value(), c.sessionItemRemains);
    }
}

TEST_F(KeychainSession, LegacyItemsFoldIntoTheSessionItem)
{
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    keychain->setItem(emailKey, "old@zelm.test");
    keychain->setItem(nameKey, "Old Name");
    const ZelmSession legacy{"sess-s3cr3t-legacy", "old@zelm.test", "Old Name"};

    ZelmAuthService auth = service();
    // The first load finds no session item, so it builds the session from the three legacy items,
    // stores it as one item and deletes the three.
    EXPECT_EQ(auth.loadCachedSession(), legacy);
    EXPECT_EQ(storedObject(*keychain, sessionKey).value("token").toString(), legacy.sessionToken);
    EXPECT_EQ(keychain->keys(), QStringList{sessionKey});

    // Forgets the calls of the first load, so the check below sees the second load alone.
    keychain->clearCalls();
    EXPECT_EQ(auth.loadCachedSession(), legacy);
    // The session came back without a single text read, so the second load used the session item
    // and did not go to the legacy items for their values.
    EXPECT_TRUE(keychain->callKeys(Op::ReadText).isEmpty());
    EXPECT_TRUE(logs.allKeychainFailures().empty());
}

TEST_F(KeychainSession, LegacyItemsStayWhenTheFoldInCannotBeWritten)
{
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    keychain->setItem(emailKey, "old@zelm.test");
    keychain->setItem(nameKey, "Old Name");
    keychain->failWrites(sessionKey, refused());
    // A failed write does not fail the load. The user stays signed in from the legacy items, which
    // are then the only copy and must not be deleted.
    EXPECT_EQ(service().loadCachedSession().sessionToken, QStringLiteral("sess-s3cr3t-legacy"));
    // The three legacy items and no session item.
    EXPECT_EQ(keychain->keys().size(), 3);
    EXPECT_EQ(logs.keychainFailures(QStringLiteral("save")).size(), 1u);
    ASSERT_EQ(crashes.captures().size(), 1u);
    EXPECT_EQ(crashes.captures()[0].tags.value("phase"), QStringLiteral("save_session"));
}

TEST_F(KeychainSession, SessionItemWinsAndLegacyItemsGoOncePerProcess)
{
    keychain->setItem(sessionKey, R"({"state":"active","token":"sess-s3cr3t-1","email":"a","name":"b"})");
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    keychain->setItem(emailKey, "old@zelm.test");
    keychain->setItem(nameKey, "Old Name");
    ZelmAuthService auth = service();
    EXPECT_EQ(auth.loadCachedSession().sessionToken, QStringLiteral("sess-s3cr3t-1"));
    // The legacy values lose against the session item and are removed, although the load did not
    // need them.
    EXPECT_EQ(keychain->keys(), QStringList{sessionKey});

    // Put back after the purge, to show that the next load, through another service() call, leaves
    // it where it is.
    keychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    EXPECT_EQ(service().loadCachedSession().sessionToken, QStringLiteral("sess-s3cr3t-1"));
    EXPECT_TRUE(keychain->item(tokenKey)); // purged once, not on every load
}

TEST_F(KeychainSession, EnvironmentSnapshotOncePerContext)
{
    // One item of any content will do: it makes keychain_item_count 1, which tells a real count
    // from a default of zero.
    keychain->setItem(sessionKey, "{}");
    // Asked for twice on purpose; the second call must not log another snapshot.
    service();
    service();
    const auto snapshots = logs.appLogs(QStringLiteral("Auth environment snapshot"));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].level, Logger::Level::Info);
    // The names are listed in alphabetical order, as keys() returns them, so a new member has to
    // go into its sorted place.
    EXPECT_EQ(snapshots[0].metadata.keys(), (QStringList{"access_group", "app_version", "build_number", "bundle_id",
                                                          "keychain_item_count", "os_version"}));
    EXPECT_EQ(snapshots[0].metadata.value("access_group"), QStringLiteral("com.zelm.ZelmAssistantMac"));
    EXPECT_EQ(snapshots[0].metadata.value("bundle_id"), QStringLiteral("com.zelm.ZelmAssistant"));
    EXPECT_EQ(snapshots[0].metadata.value("keychain_item_count"), QStringLiteral("1"));
    // The value depends on the machine that runs the test, so only its presence is checked.
    EXPECT_FALSE(snapshots[0].metadata.value("os_version").isEmpty());
}

class AccessGroupMigration : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // Takes away the flag that would stop the migration. It has to come after the base SetUp()
        // and before the first service() call, which is where the migration runs.
        defaults->remove(QStringLiteral("keychainAccessGroupMigrated"));
    }
    bool migrated() const { return defaults->boolValue(QStringLiteral("keychainAccessGroupMigrated"), false); }
};

TEST_F(AccessGroupMigration, MovesTheLegacyItemsThenFoldsThemIn)
{
    legacyKeychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    legacyKeychain->setItem(emailKey, "old@zelm.test");
    legacyKeychain->setItem(nameKey, "Old Name");

    // Fetching the service runs the migration. It moves the three items under their old keys; they
    // become one session item only at the first load, further down.
    ZelmAuthService auth = service();
    EXPECT_TRUE(migrated());
    EXPECT_TRUE(legacyKeychain->keys().isEmpty());
    EXPECT_EQ(keychain->keys(), (QStringList{emailKey, nameKey, tokenKey}));
    const auto done = logs.appLogs(QStringLiteral("Keychain migrated to access group"));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].level, Logger::Level::Info);

    EXPECT_EQ(auth.loadCachedSession(), (ZelmSession{"sess-s3cr3t-legacy", "old@zelm.test", "Old Name"}));
    EXPECT_EQ(keychain->keys(), QStringList{sessionKey});
}

TEST_F(AccessGroupMigration, TakesWhatThereIs)
{
    // A token alone is enough to be moved. The migration does not ask for the complete set that a
    // load needs.
    legacyKeychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    service();
    EXPECT_EQ(keychain->keys(), QStringList{tokenKey});
    EXPECT_TRUE(legacyKeychain->keys().isEmpty());
}

TEST_F(AccessGroupMigration, RunsOncePerInstallation)
{
    struct Case {
        const char *name;
        bool alreadyMigrated;
        QString inAppLocation; // an item that stops the migration
    };
    // Two things stop the migration: the flag, or a session item or token already in the new
    // place. In the second case nothing is copied, but the flag is still set, so later launches
    // skip it too.
    const Case cases[] = {
        {"already migrated", true, {}},
        {"a session item in the access group", false, sessionKey},
        {"a legacy token in the access group", false, tokenKey},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh keychains for each row, with appLocation and legacyLocation pointed at them, so
        // items and recorded calls of one row do not reach the next.
        keychain = std::make_shared<MemoryKeychain>();
        legacyKeychain = std::make_shared<MemoryKeychain>();
        appLocation = keychain;
        legacyLocation = legacyKeychain;
        legacyKeychain->setItem(tokenKey, "sess-s3cr3t-legacy");
        if (!c.inAppLocation.isEmpty())
            keychain->setItem(c.inAppLocation, "x");
        defaults->set(QStringLiteral("keychainAccessGroupMigrated"), c.alreadyMigrated);
        // Created once the keychains and the flag are ready, because service() below does its
        // start-up work within this context.
        zelm::ServiceRoot launch; // a fresh context, as on the next launch
        service();
        EXPECT_TRUE(migrated());
        // The old token is still in its place, and the two checks after it show that no text was
        // written to either keychain.
        EXPECT_TRUE(legacyKeychain->item(tokenKey));
        EXPECT_TRUE(legacyKeychain->callKeys(Op::WriteText).isEmpty());
        EXPECT_EQ(keychain->callKeys(Op::WriteText), QStringList());
    }
}

TEST_F(AccessGroupMigration, AFailedWriteIsNotRetried)
{
    legacyKeychain->setItem(tokenKey, "sess-s3cr3t-legacy");
    legacyKeychain->setItem(emailKey, "old@zelm.test");
    // The token can be written but the e-mail cannot, so the migration breaks off partway. Both
    // originals must still be there afterwards: they may go only when the writes have worked.
    keychain->failWrites(emailKey, refused());
    service();
    // The flag is set despite the failure, and this is what keeps the next launch from trying
    // again.
    EXPECT_TRUE(migrated());
    EXPECT_EQ(legacyKeychain->keys().size(), 2); // left in place
    const auto failed = logs.appLogs(QStringLiteral("Keychain migration failed: The keyring is locked."));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, Logger::Level::Error);

    // The next launch, with the same defaults, leaves it alone.
    keychain->clearFailures();
    keychain->clearCalls();
    // Without this the calls of the failed attempt would still be listed and the last check could
    // not hold.
    legacyKeychain->clearCalls();
    {
        // Stands for the next start of the app: a new context over the same defaults, so the flag
        // is still set.
        zelm::ServiceRoot nextLaunch;
        service();
    }
    // Not even a look-up: with the flag set the old keychain is not touched, although writes would
    // work now.
    EXPECT_TRUE(legacyKeychain->calls().empty());
}

} // namespace
} // namespace sessiontest
