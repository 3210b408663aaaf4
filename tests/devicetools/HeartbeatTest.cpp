#include "DeviceToolFixture.h"

#include "auth/ZelmAuthError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <unistd.h>

using namespace zelm;
using namespace zelm::devicetools;
using namespace zelm::devicetools::testing;
using namespace std::chrono_literals;

namespace {

class HeartbeatTest : public DeviceToolFixture {};

// Returns -1 when the field is missing or not a number, so a malformed beat fails the comparison
// instead of dereferencing nothing.
double beatSequence(const AnyCodable &beat)
{
    const AnyCodable *v = beat.find("beatSequence");
    return v && v->number() ? *v->number() : -1;
}


// The gate is given the last number used, so with 5 the first beat gets 6.
TEST(DeviceHeartbeatGateTest, HandsOutGrowingNumbersOneAtATime)
{
    DeviceHeartbeatGate gate(5);
    EXPECT_FALSE(gate.beginHeartbeat()); // not signed in
    gate.recordAuthentication(true);
    EXPECT_EQ(gate.beginHeartbeat(), 6);
    EXPECT_FALSE(gate.beginHeartbeat()); // one in flight
    // Expiry frees the slot but does not give the number back: the next beat is 7, not a second 6.
    gate.expireHeartbeat(6);
    EXPECT_EQ(gate.beginHeartbeat(), 7);
    // Retiring frees the slot and reserves the next number; the late beat
    // changes nothing, even when it says "Not authenticated".
    EXPECT_EQ(gate.retireHeartbeats(), 8);
    gate.recordAuthentication(true);
    gate.finishHeartbeat(7, DeviceHeartbeatOutcome::authenticationRequired);
    EXPECT_TRUE(gate.isAuthenticated);
    // 8 went to the retirement, so the next beat skips it.
    EXPECT_EQ(gate.beginHeartbeat(), 9);
    // The same outcome that was ignored for beat 7 counts here, because 9 is the attempt in
    // flight: it clears the sign-in and frees the slot.
    gate.finishHeartbeat(9, DeviceHeartbeatOutcome::authenticationRequired);
    EXPECT_FALSE(gate.isAuthenticated);
    EXPECT_FALSE(gate.inFlightAttemptId);
    gate.reset();
    // A reset keeps the counter; starting again from a lower number would repeat numbers already
    // sent.
    EXPECT_EQ(gate.nextAttemptId, 9);
}

TEST(DeviceHeartbeatPolicyTest, Decisions)
{
    // Of the three cases only the one with all flags set is refused; clearing the first or the
    // last flag lets the loop start.
    EXPECT_FALSE(DeviceHeartbeatLoopPolicy::shouldStart(true, true, true));
    EXPECT_TRUE(DeviceHeartbeatLoopPolicy::shouldStart(true, true, false));
    EXPECT_TRUE(DeviceHeartbeatLoopPolicy::shouldStart(false, true, true));
    EXPECT_TRUE(DeviceHeartbeatAuthAttemptPolicy::shouldPublish(true, 3, 3, false));
    // The two numbers must match: an attempt numbered 2 may not publish once 3 is the current one.
    // The next two lines flip one flag each from the accepted case.
    EXPECT_FALSE(DeviceHeartbeatAuthAttemptPolicy::shouldPublish(true, 2, 3, false));
    EXPECT_FALSE(DeviceHeartbeatAuthAttemptPolicy::shouldPublish(false, 3, 3, false));
    EXPECT_FALSE(DeviceHeartbeatAuthAttemptPolicy::shouldPublish(true, 3, 3, true));
    // A cancelled sign-in is no failure, and with the flag set an ordinary error is not recorded
    // either.
    EXPECT_FALSE(DeviceHeartbeatAuthFailurePolicy::shouldRecord(std::make_exception_ptr(Cancelled()), false));
    EXPECT_FALSE(DeviceHeartbeatAuthFailurePolicy::shouldRecord(std::make_exception_ptr(std::runtime_error("x")), true));
    EXPECT_TRUE(DeviceHeartbeatAuthFailurePolicy::shouldRecord(std::make_exception_ptr(std::runtime_error("x")), false));

    // The first connection is not a reconnection. The sequence down, up, down, up therefore asks
    // for a restart only at the second up.
    WebSocketReconnectGate gate;
    EXPECT_FALSE(gate.shouldRestartSubscription(false));
    EXPECT_FALSE(gate.shouldRestartSubscription(true));
    EXPECT_FALSE(gate.shouldRestartSubscription(false));
    EXPECT_TRUE(gate.shouldRestartSubscription(true));
}

TEST_F(HeartbeatTest, BeatsAtOnceThenEverySixtySecondsWithAPersistedSequence)
{
    makeService();
    startAndRegister();
    ASSERT_EQ(standIn.heartbeats.size(), 1u);
    // Comparing the whole text also catches an extra or missing field. The sequence is 1 because
    // nothing was stored before.
    EXPECT_EQ(standIn.heartbeats[0].toJson(),
              R"({"appVersion":"1.4.0","beatSequence":1,"capabilities":["native_permission_capabilities_v1","imessage","contacts"],"deviceId":"device-1","platform":"macos"})");
    EXPECT_EQ(storedSequence(), 1);
    ASSERT_TRUE(waitFor([&] { return standIn.presenceHeartbeats().size() == 1; }));
    // Only the seven characters of the scheme are compared, since the token after them depends on
    // the time it was made.
    EXPECT_EQ(standIn.presenceHeartbeats()[0].header("authorization").left(7), "Bearer ");
    EXPECT_EQ(countSystemLogs(QStringLiteral("Heartbeat ok")), 1);
    EXPECT_EQ(countSystemLogs(QStringLiteral("Registration confirmed \u2014 switching to capability-filtered subscription")), 1);

    // 59 seconds and then one more pin the interval from both sides: no beat early, and one at 60.
    advance(59s);
    EXPECT_EQ(standIn.heartbeats.size(), 1u);
    advance(1s);
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 2; })) << dumpLogs();
    EXPECT_EQ(beatSequence(standIn.heartbeats[1]), 2.0);
    EXPECT_EQ(storedSequence(), 2);
    // Still one: a later successful beat must not switch the subscription again.
    EXPECT_EQ(countSystemLogs(QStringLiteral("Registration confirmed \u2014 switching to capability-filtered subscription")), 1);
}

TEST_F(HeartbeatTest, ABeatThatHangsIsRetiredAtItsDeadlineAndAStopRetiresItToo)
{
    makeService();
    startAndRegister();
    auto *session = currentSession();
    // Creates a signal that is not set, so the next beats stop inside the forwarding client and
    // never reach the backend.
    session->holding.holdHeartbeats.emplace();
    advance(60s);
    // Beat 1 went out at the start, so the hung one holds number 2.
    ASSERT_EQ(service->heartbeatGate().inFlightAttemptId, 2);
    // The deadline falls within 15 seconds of the beat. Reaching it empties the slot, without
    // which no later beat could begin.
    advance(15s);
    EXPECT_EQ(countSystemLogs(QStringLiteral("Heartbeat deadline hit \u2014 retiring the in-flight attempt")), 1);
    EXPECT_FALSE(service->heartbeatGate().inFlightAttemptId);

    // The next beat hangs too; the stop retires it and reserves the next number.
    advance(60s);
    ASSERT_EQ(service->heartbeatGate().inFlightAttemptId, 3);
    service->stop();
    // Beat 3 was in flight, so the stop reserves 4 and has stored it by the time it returns.
    EXPECT_EQ(storedSequence(), 4);
    EXPECT_FALSE(service->heartbeatGate().inFlightAttemptId);
    ASSERT_TRUE(waitFor([&] { return standIn.deregistrations.size() == 1; }));
    // The retirement carries a higher number than either hung beat, 2 or 3, so it can be told
    // apart as the later word from this device.
    EXPECT_EQ(beatSequence(*standIn.deregistrations[0].find("retirement")), 4.0);
    // The late beats complete and change nothing.
    session->holding.holdHeartbeats->set(true);
    settle();
    EXPECT_FALSE(service->heartbeatGate().isAuthenticated);
    EXPECT_FALSE(service->heartbeatGate().inFlightAttemptId);
    EXPECT_EQ(service->heartbeatGate().nextAttemptId, 4);
    EXPECT_EQ(storedSequence(), 4);
}

TEST_F(HeartbeatTest, NotAuthenticatedDropsTheTokenAndSignsInAgain)
{
    makeService();
    startAndRegister();
    auto *session = currentSession();
    // Taken after the first sign-in, so that only a new one satisfies the wait at the end.
    const int logins = session->provider.logins;
    standIn.heartbeatErrorData = AnyCodable("Not authenticated");
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return session->invalidations == 1; }));
    EXPECT_FALSE(service->heartbeatGate().isAuthenticated);
    standIn.heartbeatErrorData.reset();
    advance(60s);
    // The refused beat is not in the list: the two entries are the one from the start and the one
    // after the new sign-in.
    ASSERT_TRUE(waitFor([&] { return session->provider.logins > logins && standIn.heartbeats.size() == 2; }));
}

TEST_F(HeartbeatTest, SignInFailuresAreLoggedQuietlyThenLoudly)
{
    // Set before the service is made, so the very first sign-in already fails.
    prepareSession = [](TestDeviceToolSession &session) {
        session.provider.failure = std::make_exception_ptr(auth::ZelmAuthError::tokenFetchFailed(503, std::nullopt));
    };
    makeService();
    service->start();
    const QString message = QStringLiteral("Client auth failed \u2014 retrying next beat");
    // The first failure comes from the start itself and four more from the beats that follow. The
    // clock is not moved after the fifth, so no sixth attempt mixes in.
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(waitFor([&] { return countLogs(message) == i; })) << i;
        if (i < 5)
            advance(60s);
    }
    std::vector<DeviceToolService::LogLevel> levels;
    // Points into `appLogs`, so it is read before the clock moves again and more records can
    // arrive.
    const AppLogRecord *last = nullptr;
    for (const auto &r : appLogs)
        if (r.message == message) {
            levels.push_back(r.level);
            last = &r;
        }
    using L = DeviceToolService::LogLevel;
    // Four failures stay at debug level; the fifth in a row raises the same message to a warning.
    EXPECT_EQ(levels, (std::vector<L>{L::Debug, L::Debug, L::Debug, L::Debug, L::Warn}));
    EXPECT_EQ(last->metadata.value(QStringLiteral("failure_class")), QStringLiteral("http"));
    EXPECT_EQ(last->metadata.value(QStringLiteral("status_code")), QStringLiteral("503"));
    EXPECT_EQ(last->metadata.value(QStringLiteral("consecutive_failures")), QStringLiteral("5"));
    EXPECT_TRUE(standIn.heartbeats.empty());

    // An unusable session cannot be cured by retrying, so it is logged as an error at once,
    // whatever the count.
    currentSession()->provider.failure = std::make_exception_ptr(auth::ZelmAuthError::sessionUnusable());
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return countLogs(message) == 6; }));
    EXPECT_EQ(appLogs.back().level, L::Error);
    EXPECT_EQ(appLogs.back().metadata.value(QStringLiteral("terminal")), QStringLiteral("true"));
    // The sign-in library reports the refused session's 401.
    EXPECT_EQ(appLogs.back().metadata.value(QStringLiteral("failure_class")), QStringLiteral("terminal_session"));

    currentSession()->provider.failure.reset();
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return countLogs(QStringLiteral("Client auth recovered")) == 1; }));
    // Five failed fetches and one unusable session make 6: the count runs on across different
    // kinds of failure.
    EXPECT_EQ(appLogs.back().metadata.value(QStringLiteral("failed_attempts")), QStringLiteral("6"));
    // No beat was sent while sign-in failed, so the first one arrives only now.
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 1; }));
}

TEST_F(HeartbeatTest, CodexIsAdvertisedOnlyForTheAccountThatOwnsTheReceiver)
{
    makeService();
    startAndRegister();
    // Without a receiver no token is asked for.
    EXPECT_EQ(currentSession()->tokenRequests, 0);
    QDir().mkpath(codex->root());
    QFile enabled(codex->root() + QStringLiteral("/enabled"));
    ASSERT_TRUE(enabled.open(QIODevice::WriteOnly));
    // An empty file is enough to enable the receiver. With no owner file yet, the next beat
    // advertises it.
    enabled.close();
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 2; }));
    EXPECT_NE(standIn.heartbeats[1].find("capabilities")->toJson().find("codex"), std::string::npos);

    QFile owner(codex->root() + QStringLiteral("/owner"));
    ASSERT_TRUE(owner.open(QIODevice::WriteOnly));
    owner.write("user-2");
    // Closing writes out the buffered name before the service reads the file on the next beat.
    owner.close();
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 3; }));
    // The owner file now names an account other than the signed-in one, so the capability is
    // withdrawn although the receiver is still enabled.
    EXPECT_EQ(standIn.heartbeats[2].find("capabilities")->toJson().find("codex"), std::string::npos);
}

TEST(LocalSourcePermissionsTest, GrantsOnlySourcesThatAreThereAndReadable)
{
    QTemporaryDir home;
    UserDefaults defaults(home.path() + QStringLiteral("/d.json"));
    EmptyContactStore store;
    const QString contactsFolder = home.path() + QStringLiteral("/contacts");
    LocalSourcePermissions permissions(defaults, home.path(), store, contactsFolder);
    // Nothing exists yet, and a missing source reads as denied. The same object is asked again
    // below, so each answer must come from the files as they are at that moment.
    EXPECT_EQ(permissions.checkFullDiskAccess(), PermissionStatus::denied);
    EXPECT_EQ(permissions.checkContacts(), PermissionStatus::denied);

    zelm::test::MessagesFixture messages(home.path());
    messages.close();
    EXPECT_EQ(permissions.checkFullDiskAccess(), PermissionStatus::granted);
    // Leaves the file in place but takes away read access, to show that existing is not enough.
    QFile::setPermissions(zelm::test::MessagesFixture::databasePath(home.path()), QFileDevice::WriteOwner);
    if (::geteuid() != 0) { // root reads everything
        EXPECT_EQ(permissions.checkFullDiskAccess(), PermissionStatus::denied);
    }

    // An empty folder is enough for contacts, unlike the Messages file, whose contents matter.
    QDir().mkpath(contactsFolder);
    EXPECT_EQ(permissions.checkContacts(), PermissionStatus::granted);
}

// Readable files that are no Messages database: each tool would fail on
// them, so none is granted.
TEST(LocalSourcePermissionsTest, OnlyAFileThatOpensAsAMessagesDatabaseIsGranted)
{
    QTemporaryDir home;
    UserDefaults defaults(home.path() + QStringLiteral("/d.json"));
    EmptyContactStore store;
    LocalSourcePermissions permissions(defaults, home.path(), store, home.path() + QStringLiteral("/contacts"));
    const QString path = home.path() + QStringLiteral("/copy/chat.db");
    // Points the check at a copy outside the default place, so the cases below can replace that
    // one file freely.
    ASSERT_TRUE(defaults.set(QLatin1String(ReaderLocations::messagesDatabaseKey), path));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));

    const auto writeFile = [&](const QByteArray &bytes) {
        // Each maker starts from no file, so a case never inherits the bytes or tables of the one
        // before.
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    const auto sqliteFile = [&](const char *sql) {
        QFile::remove(path);
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    struct Case {
        const char *name;
        std::function<void()> make;
        PermissionStatus expected;
    };
    const Case cases[] = {
        {"text", [&] { writeFile("these are my notes, not a database\n"); }, PermissionStatus::denied},
        {"empty", [&] { writeFile({}); }, PermissionStatus::denied},
        {"another database", [&] { sqliteFile("CREATE TABLE notes(id INTEGER, body TEXT)"); },
         PermissionStatus::denied},
        {"some of the tables",
         [&] {
             // A valid database with two of the expected table names is still refused: matching in
             // part does not count.
             sqliteFile("CREATE TABLE message(ROWID INTEGER PRIMARY KEY); "
                        "CREATE TABLE chat(ROWID INTEGER PRIMARY KEY)");
         },
         PermissionStatus::denied},
        {"a Messages database",
         [&] {
             // `QFile::copy` does not overwrite, so the previous case's file has to go first.
             QFile::remove(path);
             zelm::test::MessagesFixture messages(home.path() + QStringLiteral("/mac"));
             // Closed before copying, so that the copy is taken from a finished database.
             messages.close();
             ASSERT_TRUE(QFile::copy(zelm::test::MessagesFixture::databasePath(home.path() + QStringLiteral("/mac")),
                                     path));
         },
         PermissionStatus::granted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An `ASSERT` inside a lambda leaves only that lambda; this wrapper ends the test when
        // building the file failed.
        ASSERT_NO_FATAL_FAILURE(c.make());
        // Shows that a denial comes from the contents and not from missing read access.
        ASSERT_TRUE(QFileInfo(path).isReadable());
        EXPECT_EQ(permissions.checkFullDiskAccess(), c.expected);
    }
}

// The service over the app's own check: a readable file that is not a
// Messages database advertises no Messages tools; once it is one, the next
// heartbeat does.
TEST_F(HeartbeatTest, TheMessagesToolsFollowWhetherTheFileIsAMessagesDatabase)
{
    EmptyContactStore store;
    LocalSourcePermissions sources(*defaults, home.path(), store, home.path() + QStringLiteral("/contacts"));
    const QString path = zelm::test::MessagesFixture::databasePath(home.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        // The block closes the file, and so writes it out, before the service looks at it.
        QFile notes(path);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a database");
    }
    DeviceToolService::Dependencies deps = dependencies();
    deps.permissions = &sources;
    // Built by hand rather than with `makeService`, because the permission source has been
    // exchanged for the real check.
    service = std::make_unique<DeviceToolService>(std::move(deps));
    startAndRegister();
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 1; }));
    const auto capabilities = [&](std::size_t beat) { return standIn.heartbeats[beat].find("capabilities")->toJson(); };
    // Neither source is granted: the file is no database, and the contacts folder was never made.
    EXPECT_EQ(capabilities(0), R"(["native_permission_capabilities_v1"])");

    QFile::remove(path);
    zelm::test::MessagesFixture messages(home.path());
    messages.close();
    advance(60s);
    ASSERT_TRUE(waitFor([&] { return standIn.heartbeats.size() == 2; }));
    EXPECT_EQ(capabilities(1), R"(["native_permission_capabilities_v1","imessage"])");
}

} // namespace
