#include "TestRun.h"

#include "LogAudit.h"
#include "core/ServiceRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zelm::test {

bool usePrivateHome(const QTemporaryDir &home)
{
    if (!home.isValid())
        return false;
    const QByteArray root = home.path().toUtf8();
    ::setenv("HOME", root.constData(), 1);
    for (const char *sub : {"XDG_CONFIG_HOME=/config", "XDG_CACHE_HOME=/cache", "XDG_DATA_HOME=/data",
                            "XDG_RUNTIME_DIR=/runtime"}) {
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
    ServiceRoot root;
    ::testing::InitGoogleTest(&argc, argv);
    installLogAudit();
    return RUN_ALL_TESTS();
}

} // namespace zelm::test
