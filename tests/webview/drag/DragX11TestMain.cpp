// Test entry for drags onto the web view on a real X display: Xvfb and a
// private session bus start before the QApplication (Qt and the D-Bus
// clients read their addresses once), the stand-ins of the documents portal
// and of Ark once the application exists.
#include "PrivateBus.h"
#include "TestRun.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/prctl.h>

namespace {

// Xvfb picks a free display and writes its number.
QString startXvfb(QProcess &xvfb)
{
    // Gone with this process, even when it crashes.
    xvfb.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    xvfb.start(QStringLiteral(ZELM_XVFB), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                           QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(10000))
        return {};
    QDeadlineTimer deadline(15000);
    while (!xvfb.canReadLine()) {
        if (deadline.hasExpired() || xvfb.state() == QProcess::NotRunning)
            return {};
        xvfb.waitForReadyRead(100);
    }
    const QString number = QString::fromUtf8(xvfb.readLine()).trimmed();
    return number.isEmpty() ? QString() : QLatin1Char(':') + number;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");

    QProcess xvfb;
    auto bus = std::make_unique<zelm::test::PrivateBus>();
    if (listing) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    } else {
        const QString display = startXvfb(xvfb);
        QString error;
        if (display.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start (package xvfb)\n");
            return 2;
        }
        if (!bus->start(error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
        ::setenv("DISPLAY", qPrintable(display), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable(bus->address()), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    // Mesa's GLX driver, loaded and unloaded at exit, leaves an allocation
    // the leak check reports with no module left to suppress it by: the
    // view draws through Qt Quick's software renderer instead.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (!listing
        && (!bus->startMock(QStringLiteral(ZELM_FILE_TRANSFER_PORTAL), QStringLiteral("org.freedesktop.portal.Documents"))
            || !bus->startMock(QStringLiteral(ZELM_ARK_STAND_IN), QStringLiteral("com.zelm.test.Ark")))) {
        std::fprintf(stderr, "the D-Bus stand-ins did not start (package python3-dbusmock)\n");
        return 2;
    }
    const int result = zelm::test::runAllTests(argc, argv);
    bus.reset();
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return result;
}
