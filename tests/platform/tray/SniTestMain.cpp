// Test entry for StatusNotifierItem tests: a private desktop (Xvfb, a
// private session bus, a fake StatusNotifierWatcher) is up before the
// QApplication, because Qt decides once per process whether there is a tray.
#include "SniSession.h"
#include "TestRun.h"

#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    // Listing the tests (CTest does it at build time) needs no desktop.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    zelm::test::SniSession session;
    QString error;
    if (listing) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else if (!session.start(error)) {
        std::fprintf(stderr, "no private desktop for the tray tests: %s\n", qPrintable(error));
        return 2;
    }
    // These widgets need no GL. Mesa's software driver, loaded for GLX and
    // unloaded at exit, leaves an allocation the leak check reports with no
    // module left to suppress it by.
    ::setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    QApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
