// The shared test entry keeps every test out of the user's own folders.
#include "UserFilesGuard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelm::test {
namespace {

// The probes below misbehave on purpose; they run only as the child of the
// test that checks they fail, with "user" folders it made up.
bool isProbe() { return qEnvironmentVariable("ZELM_USER_FILES_PROBE") == QLatin1String("1"); }

// Nothing in the body fails by itself; the stray file is left for the guard to find, and that has
// to turn the child's run into a failure. The DISABLED_ prefix keeps the probe out of normal runs,
// and isProbe() skips it when someone runs the disabled tests by hand.
TEST(UserFilesGuardProbe, DISABLED_WritesIntoTheUserStateFolder)
{
    if (!isProbe())
        GTEST_SKIP();
    // userFolder() gives the folder the user had, while the environment variable by now names the
    // one in the test's home.
    const QString folder = UserFilesGuard::userFolder("XDG_STATE_HOME") + QStringLiteral("/zelm-assistant");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/written-by-a-test.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Writes no file: leaving the variable at the user's folder has to be enough to fail.
TEST(UserFilesGuardProbe, DISABLED_LeavesStateHomeAtTheUserFolder)
{
    if (!isProbe())
        GTEST_SKIP();
    ::setenv("XDG_STATE_HOME", UserFilesGuard::userFolder("XDG_STATE_HOME").toUtf8().constData(), 1);
}

// The counterpart that must pass: the same kind of write, but through the redirected variable.
// Without it a guard that fails every test would look right.
TEST(UserFilesGuardProbe, DISABLED_WritesOnlyInItsOwnHome)
{
    if (!isProbe())
        GTEST_SKIP();
    const QString folder = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/zelm-assistant");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/own.log"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(UserFilesGuardTest, EveryFolderTheAppWritesIsInsideTheTestsHome)
{
    const QString home = QDir::homePath();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
        const QString value = qEnvironmentVariable(name);
        // The slash keeps a sibling out: with a home of /tmp/a, the folder /tmp/ab does not count
        // as inside.
        EXPECT_TRUE(value.startsWith(home + QLatin1Char('/'))) << name << "=" << value.toStdString();
        EXPECT_TRUE(QDir(value).exists()) << name;
    }
    EXPECT_NE(UserFilesGuard::userFolder("HOME"), home);
}

// Runs this same executable again, once per probe, with a made-up user home, and judges the guard
// by the child's exit code and output.
TEST(UserFilesGuardTest, ATestThatReachesTheUserFoldersFails)
{
    struct Case
    {
        const char *probe;
        bool fails;
        const char *says;
    };
    const Case cases[] = {
        {"DISABLED_WritesIntoTheUserStateFolder", true, "zelm-assistant/written-by-a-test.log was created"},
        {"DISABLED_LeavesStateHomeAtTheUserFolder", true, "XDG_STATE_HOME points outside the test's home"},
        {"DISABLED_WritesOnlyInItsOwnHome", false, ""},
    };
    for (const Case &c : cases) {
        // A user's home as a desktop has it, with the app's state in it.
        QTemporaryDir user;
        ASSERT_TRUE(user.isValid());
        const QString state = user.path() + QStringLiteral("/state");
        QDir().mkpath(state + QStringLiteral("/zelm-assistant"));
        QFile report(state + QStringLiteral("/zelm-assistant/report.json"));
        ASSERT_TRUE(report.open(QIODevice::WriteOnly));
        report.write("{}");
        report.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These become the user's folders as the child's guard sees them at its start.
        env.insert(QStringLiteral("HOME"), user.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state);
        env.insert(QStringLiteral("TMPDIR"), QDir::tempPath());
        // Inherited values point into this process's own test home, and the child would take them
        // for the user's.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("ZELM_USER_FILES_PROBE"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        // Brings standard error into the same output, so the message is found whichever stream it
        // went to.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Both arguments are needed: the filter picks the probe, but a DISABLED_ test still does
        // not run without the first.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=UserFilesGuardProbe.") + QLatin1String(c.probe)});
        ASSERT_TRUE(child.waitForFinished(60000)) << c.probe;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode() != 0, c.fails) << c.probe << "\n" << output.toStdString();
        if (c.fails) {
            EXPECT_TRUE(output.contains(QLatin1String(c.says))) << c.probe << "\n" << output.toStdString();
        }
        // What the user had is still there.
        EXPECT_TRUE(QFile::exists(report.fileName())) << c.probe;
    }
}

} // namespace
} // namespace zelm::test
