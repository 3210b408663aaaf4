// Test entry for the design tests: as tests/support/TestMain.cpp (private home
// and XDG folders, the service root, the log audit), with a QApplication
// because the views are widgets. Offscreen and without a session bus unless
// the environment says otherwise, also when CTest lists the tests.
#include <QApplication>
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
        const QByteArray entry(sub);
        const int eq = entry.indexOf('=');
        const QByteArray dir = root + entry.mid(eq + 1);
        QDir().mkpath(QString::fromUtf8(dir));
        QFile::setPermissions(QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv(entry.left(eq).constData(), dir.constData(), 1);
    }
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    QApplication app(argc, argv);
    int result = 0;
    {
        // Owns the shared services; they go before the application object.
        zelm::ServiceRoot serviceRoot;
        ::testing::InitGoogleTest(&argc, argv);
        zelm::test::installLogAudit();
        result = RUN_ALL_TESTS();
    }
    return result;
}
