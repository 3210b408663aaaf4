// The Secret Service keychain against a real gnome-keyring on a private bus.
#include "PrivateKeyring.h"
#include "platform/SecretServiceKeychain.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

using zelm::platform::Keychain;
using zelm::platform::KeychainError;
using zelm::platform::SecretServiceKeychain;
using zelm::test::PrivateKeyring;

namespace {

// The access group for the items of most tests. It equals the one of the app's own location, and
// secret-tool shows it as the schema name further down.
const QString group = QStringLiteral("com.zelm.ZelmAssistantMac");

// Each test has its own service name: the keyring lives as long as the
// process, and the tests must not see each other's items.
QString freshService()
{
    // Counts up before use, so the names run from keychain1 and do not repeat within the process.
    // No test has to clean up after another.
    static std::atomic<int> next{0};
    return QStringLiteral("com.zelm.test.keychain%1").arg(++next);
}

// Runs the operation and hands back the KeychainError it threw, so that a test can look at several
// of its properties. Without a throw the test is marked as failed and gets a placeholder.
// Exceptions of other types pass through.
template <class F>
KeychainError thrownBy(F &&operation)
{
    try {
        operation();
    } catch (const KeychainError &e) {
        return e;
    }
    ADD_FAILURE() << "no KeychainError was thrown";
    return KeychainError(KeychainError::Kind::Failed, 0, "none");
}

// All tests that use this fixture share one private keyring. If it did not start, the fatal
// failure in SetUp keeps the test body from running.
class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const PrivateKeyring &keyring = PrivateKeyring::shared();
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    }
};

TEST_F(SecretServiceKeychainTest, AnUnlockedKeyringIsWritableWithoutTouchingItsItems)
{
    SecretServiceKeychain keychain(freshService(), group);
    EXPECT_NO_THROW(keychain.checkWritable());
    // Whatever checkWritable() does to find out, it must leave no item behind under this service.
    EXPECT_EQ(keychain.itemCount(), 0);
}

TEST_F(SecretServiceKeychainTest, WritesReadsReplacesAndDeletes)
{
    SecretServiceKeychain keychain(freshService(), group);
    EXPECT_FALSE(keychain.contains(QStringLiteral("zelm_session")));

    keychain.writeText(QStringLiteral("zelm_session"), QStringLiteral("{\"state\":\"active\"}"));
    EXPECT_TRUE(keychain.contains(QStringLiteral("zelm_session")));
    EXPECT_EQ(keychain.readText(QStringLiteral("zelm_session")), QStringLiteral("{\"state\":\"active\"}"));

    // Writing again replaces the content; it adds no second item.
    keychain.writeData(QStringLiteral("zelm_session"), QByteArray("{\"state\":\"signedOut\"}"));
    EXPECT_EQ(keychain.readData(QStringLiteral("zelm_session")), QByteArray("{\"state\":\"signedOut\"}"));
    EXPECT_EQ(keychain.itemCount(), 1);

    // Removing takes the item itself away and does not just empty it: both the lookup and the
    // count have to show it gone.
    keychain.remove(QStringLiteral("zelm_session"));
    EXPECT_FALSE(keychain.contains(QStringLiteral("zelm_session")));
    EXPECT_EQ(keychain.itemCount(), 0);
}

TEST_F(SecretServiceKeychainTest, MissingItemIsItemNotFound)
{
    SecretServiceKeychain keychain(freshService(), group);
    // The operations that need an existing item. contains() is not among them, because for a
    // missing key it answers false and does not throw.
    const std::function<void()> operations[] = {
        [&] { keychain.readData(QStringLiteral("absent")); },
        [&] { keychain.readText(QStringLiteral("absent")); },
        [&] { keychain.remove(QStringLiteral("absent")); },
    };
    for (const auto &operation : operations) {
        const KeychainError error = thrownBy(operation);
        EXPECT_TRUE(error.isItemNotFound());
        // The status that Apple's Security framework uses for errSecItemNotFound, whose name the
        // message must carry too.
        EXPECT_EQ(error.status(), -25300);
        EXPECT_NE(std::string(error.what()).find("errSecItemNotFound"), std::string::npos);
    }
}

TEST_F(SecretServiceKeychainTest, ContentsSurviveAsWritten)
{
    SecretServiceKeychain keychain(freshService(), group);
    // The length is given because the data begins with a null byte and would be empty if measured
    // as a C string. 0xff cannot occur in UTF-8, so the bytes would not survive being treated as
    // text.
    const QByteArray binary("\x00\x01\xff{\"a\":1}\x00", 10);
    const QString unicode = QStringLiteral("Zoë Ångström — 名前 😀");
    keychain.writeData(QStringLiteral("binary"), binary);
    // An empty value is still an item: it reads back as empty, and contains() must say true,
    // unlike for a key that was never written.
    keychain.writeData(QStringLiteral("empty"), QByteArray());
    keychain.writeText(QStringLiteral("unicode"), unicode);
    EXPECT_EQ(keychain.readData(QStringLiteral("binary")), binary);
    EXPECT_EQ(keychain.readData(QStringLiteral("empty")), QByteArray());
    EXPECT_TRUE(keychain.contains(QStringLiteral("empty")));
    EXPECT_EQ(keychain.readText(QStringLiteral("unicode")), unicode);
    // Text is stored as its UTF-8 bytes, so an item written as text can be read as data.
    EXPECT_EQ(keychain.readData(QStringLiteral("unicode")), unicode.toUtf8());
}

TEST_F(SecretServiceKeychainTest, LocationsKeepTheirItemsApart)
{
    const QString service = freshService();
    SecretServiceKeychain withGroup(service, group);
    // Has the same service as `withGroup` but no access group, so the group alone must keep the
    // two apart. `otherService` is the reverse, with the same group and another service.
    SecretServiceKeychain legacy(service);
    SecretServiceKeychain otherService(freshService(), group);

    withGroup.writeText(QStringLiteral("zelm_session_token"), QStringLiteral("in the group"));
    withGroup.writeText(QStringLiteral("zelm_session"), QStringLiteral("blob"));
    legacy.writeText(QStringLiteral("zelm_session_token"), QStringLiteral("legacy"));
    otherService.writeText(QStringLiteral("zelm_session"), QStringLiteral("another app"));

    EXPECT_EQ(withGroup.itemCount(), 2);
    EXPECT_EQ(legacy.itemCount(), 1);
    EXPECT_EQ(otherService.itemCount(), 1);
    EXPECT_EQ(withGroup.readText(QStringLiteral("zelm_session_token")), QStringLiteral("in the group"));
    EXPECT_EQ(legacy.readText(QStringLiteral("zelm_session_token")), QStringLiteral("legacy"));
    EXPECT_FALSE(legacy.contains(QStringLiteral("zelm_session")));
    // The same service does hold this key, but within the group. Reading without a group must not
    // fall back to it.
    EXPECT_TRUE(thrownBy([&] { legacy.readData(QStringLiteral("zelm_session")); }).isItemNotFound());

    // Deleting in one location leaves the other's item of the same key.
    legacy.remove(QStringLiteral("zelm_session_token"));
    EXPECT_EQ(withGroup.readText(QStringLiteral("zelm_session_token")), QStringLiteral("in the group"));
    // Removal is just as confined: it reports a missing item and leaves the group's two in place.
    EXPECT_TRUE(thrownBy([&] { legacy.remove(QStringLiteral("zelm_session")); }).isItemNotFound());
    EXPECT_EQ(withGroup.itemCount(), 2);
}

// What other Secret Service clients see: the label, the attributes and the
// schema name that keeps the locations apart.
TEST_F(SecretServiceKeychainTest, ItemsCarryLabelAndAttributes)
{
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (secretTool.isEmpty())
        GTEST_SKIP() << "secret-tool is not installed: run scripts/setup";
    const QString service = freshService();
    // The keychain object is gone after this statement, while its item stays in the keyring for
    // the tool to find.
    SecretServiceKeychain(service, group).writeText(QStringLiteral("zelm_session"), QStringLiteral("x"));

    QProcess tool;
    // Searches by the service attribute. The name is new for this test, so only the item just
    // written can match.
    tool.start(secretTool, {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), service});
    ASSERT_TRUE(tool.waitForFinished(10000));
    // Both streams are joined, so the checks do not depend on which of them the tool prints a line
    // to.
    const QString out = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    EXPECT_TRUE(out.contains(QStringLiteral("label = Zelm Assistant: zelm_session"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("attribute.account = zelm_session"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("schema = com.zelm.ZelmAssistantMac"))) << out.toStdString();
}

// Needs no keyring, hence no fixture: only the names of the two locations are read. The service is
// the same in both, and the legacy one is told apart by having no access group.
TEST(SecretServiceKeychainLocations, AppValues)
{
    const auto app = std::dynamic_pointer_cast<SecretServiceKeychain>(SecretServiceKeychain::appLocation());
    const auto legacy = std::dynamic_pointer_cast<SecretServiceKeychain>(SecretServiceKeychain::legacyLocation());
    ASSERT_TRUE(app && legacy);
    EXPECT_EQ(app->service(), QStringLiteral("com.zelm.ZelmAssistant"));
    EXPECT_EQ(app->accessGroup(), QStringLiteral("com.zelm.ZelmAssistantMac"));
    EXPECT_EQ(legacy->service(), QStringLiteral("com.zelm.ZelmAssistant"));
    EXPECT_EQ(legacy->accessGroup(), std::nullopt);
}

// Every operation fails as Unavailable, and nothing is kept anywhere else;
// the number of operations that did otherwise. Runs in a child process of
// its own: libsecret keeps the first bus it reached for the life of the
// process.
int operationsNotUnavailable()
{
    SecretServiceKeychain keychain(QStringLiteral("com.zelm.test.unavailable"), group);
    // contains() and itemCount() belong here as well. Without a keyring they must throw, because
    // false or 0 would look like a keyring that holds nothing.
    const std::function<void()> operations[] = {
        [&] { keychain.writeText(QStringLiteral("k"), QStringLiteral("v")); },
        [&] { keychain.readData(QStringLiteral("k")); },
        [&] { keychain.readText(QStringLiteral("k")); },
        [&] { keychain.remove(QStringLiteral("k")); },
        [&] { keychain.contains(QStringLiteral("k")); },
        [&] { keychain.itemCount(); },
        [&] { keychain.checkWritable(); },
    };
    int wrong = 0;
    for (const auto &operation : operations) {
        try {
            operation();
            std::fprintf(stderr, "an operation succeeded\n");
            ++wrong;
        } catch (const KeychainError &e) {
            // Another kind counts as wrong too: a caller has to be able to tell an unreachable
            // keyring from a missing item.
            if (e.kind() != KeychainError::Kind::Unavailable) {
                std::fprintf(stderr, "kind %d status %d: %s\n", int(e.kind()), e.status(), e.what());
                ++wrong;
            }
        }
    }
    // The callers leave through _exit(), which does not flush stdio.
    std::fflush(stderr);
    return wrong;
}

TEST(SecretServiceKeychainUnavailable, WithoutABus)
{
    // In this style the child starts the test program afresh and runs only this test, so it does
    // not inherit a bus connection that libsecret made earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment is changed in the child alone, so later tests keep theirs. The exit code is
    // the number of wrong operations, and 0 means that all seven failed as Unavailable.
    EXPECT_EXIT(
        {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            ::_exit(operationsNotUnavailable());
        },
        ::testing::ExitedWithCode(0), "");
    // DISPLAY goes as well, since D-Bus can use the X display to find or start a session bus when
    // no address is set.
    EXPECT_EXIT(
        {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::unsetenv("DISPLAY");
            ::_exit(operationsNotUnavailable());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceKeychainUnavailable, OnABusWithoutSecretService)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count starts at 100, so a bus that did not start cannot pass for success or for one of
    // the counts from 0 to 7. The inner block ends the private bus before _exit(), which runs no
    // destructors.
    EXPECT_EXIT(
        {
            int wrong = 100;
            {
                PrivateKeyring bare(PrivateKeyring::Service::None);
                if (bare.isRunning())
                    wrong = operationsNotUnavailable();
                else
                    std::fprintf(stderr, "%s\n", qPrintable(bare.failure()));
            }
            ::_exit(wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
