#include "TestRun.h"

#include "LogAudit.h"
#include "UserFilesGuard.h"
#include "core/ServiceRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelm::test {

namespace {
QString &privateRoot()
{
    static QString root;
    return root;
}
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
    return true;
}

int runAllTests(int &argc, char **argv)
{
    int status = 0;
    {
        ServiceRoot root;
        ::testing::InitGoogleTest(&argc, argv);
        installLogAudit();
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
    return status;
}

} // namespace zelm::test
