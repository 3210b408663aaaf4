// Test entry for the main window's chrome on a real X11 desktop: Xvfb and a
// tray host start before the QApplication (Qt decides once whether a tray
// exists); each test starts a window manager when it needs one.
#include "TestRun.h"
#include "X11Desktop.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    zelm::test::X11Desktop desktop;
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    if (listing) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        QString error;
        if (!desktop.start(error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 2;
        }
    }
    // These widgets need no GL. Mesa's software driver, loaded for GLX and
    // unloaded at exit, leaves an allocation the leak check reports with no
    // module left to suppress it by.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    QApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
