#include "TestRun.h"

#include "LogAudit.h"
#include "NetworkGuard.h"
#include "UserFilesGuard.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace zelm::test {

namespace {
QString &privateRoot()
{
    static QString root;
    return root;
}

// Before main, so that nothing a test runs starts without the guard: glibc
// hands the program's arguments to constructors.
__attribute__((constructor)) void preloadTheNetworkGuard(int, char **argv, char **) { NetworkGuard::enforce(argv); }

// Fails the running test for each connection or lookup the guard refused.
class NetworkGuardListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo &) override { report("before it started"); }
    void OnTestEnd(const ::testing::TestInfo &) override { report("while it ran"); }

    static void report(const char *when)
    {
        for (const QString &refusal : NetworkGuard::takeRefusals())
            ADD_FAILURE() << "reached for another host " << when << ": " << refusal.toStdString();
    }
};

} // namespace

bool usePrivateHome(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    UserFilesGuard::recordUserFolders();
    privateRoot() = home.path();
    const QByteArray root = home.path().toUtf8();
    ::setenv("HOME", root.constData(), 1);
    // Temporary files too: a death test's child re-runs main and ends with
    // _exit, so what it makes stays; inside this home it goes with the home.
    for (const char *sub : {"XDG_CONFIG_HOME=/config", "XDG_CACHE_HOME=/cache", "XDG_DATA_HOME=/data",
                            "XDG_STATE_HOME=/state", "XDG_RUNTIME_DIR=/runtime", "TMPDIR=/tmp"}) {
        const QByteArray entry(sub);
        const int eq = entry.indexOf('=');
        const QByteArray dir = root + entry.mid(eq + 1);
        QDir().mkpath(QString::fromUtf8(dir));
        QFile::setPermissions(QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv(entry.left(eq).constData(), dir.constData(), 1);
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    NetworkGuard::reportTo(home.path() + QStringLiteral("/network-guard.log"));
    return true;
}

int runAllTests(int &argc, char **argv)
{
    int status = 0;
    {
        ServiceRoot root;
        ::testing::InitGoogleTest(&argc, argv);
        installLogAudit();
        ::testing::UnitTest::GetInstance()->listeners().Append(new NetworkGuardListener);
        if (!privateRoot().isEmpty())
            UserFilesGuard::install(privateRoot());
        status = RUN_ALL_TESTS();
    }
    // Requests the root's services ended on their way out resume their tasks
    // from the event loop: let them finish before the process ends.
    if (QCoreApplication::instance()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // What the root's services sent on their way out (an analytics flush).
    for (const QString &refusal : NetworkGuard::takeRefusals()) {
        std::fprintf(stderr, "FAILED: reached for another host after the last test: %s\n",
                     qPrintable(refusal));
        status = 1;
    }
    return status;
}

} // namespace zelm::test
