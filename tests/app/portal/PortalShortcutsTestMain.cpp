// Test entry for the app's global shortcuts in a Wayland session: a private
// session bus (no service folders) is up, and named in the environment,
// before the QApplication, so the app's services find the desktop portal
// stand-in each test starts there. Offscreen; the session only says Wayland.
#include "TestRun.h"

#include <QApplication>
#include <QDir>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-zelm-test", 1);
    ::unsetenv("DISPLAY");
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    QProcess bus;
    if (listing) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    } else {
        bus.setProgram(QStringLiteral(ZELM_DBUS_DAEMON));
        bus.setArguments({QStringLiteral("--config-file=" ZELM_TEST_BUS_CONFIG), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
        bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus.start();
        if (!bus.waitForStarted(10000) || !bus.waitForReadyRead(10000)) {
            std::fprintf(stderr, "dbus-daemon did not start; run scripts/setup\n");
            return 2;
        }
        const QByteArray address = bus.readLine().trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        status = zelm::test::runAllTests(argc, argv);
    }
    if (bus.state() != QProcess::NotRunning) {
        bus.terminate();
        bus.waitForFinished(10000);
    }
    return status;
}
