// Test entry: a Qt application object, the service root and a private home,
// so no test reads or writes the user's own files; the log is audited for
// secrets.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "LogAudit.h"
#include "core/ServiceRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!home.isValid())
        return 2;
    const QByteArray root = home.path().toUtf8();
    ::setenv("HOME", root.constData(), 1);
    for (const char *sub : {"XDG_CONFIG_HOME=/config", "XDG_CACHE_HOME=/cache", "XDG_DATA_HOME=/data",
                            "XDG_RUNTIME_DIR=/runtime"}) {
        const QByteArray spec(sub);
        const int eq = spec.indexOf('=');
        const QByteArray dir = root + spec.mid(eq + 1);
        QDir().mkpath(QString::fromUtf8(dir));
        QFile::setPermissions(QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv(spec.left(eq).constData(), dir.constData(), 1);
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    QCoreApplication app(argc, argv);
    int result = 0;
    {
        // Owns the shared services; they go before the application object.
        zelm::ServiceRoot root;
        ::testing::InitGoogleTest(&argc, argv);
        zelm::test::installLogAudit();
        result = RUN_ALL_TESTS();
    }
    return result;
}
