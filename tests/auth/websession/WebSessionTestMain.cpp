// Test entry for the web-session tests: as tests/support/TestMain.cpp, with
// a QApplication that Qt WebEngine can run in: offscreen, without GPU, and
// without Chromium's sandbox (which refuses to run as root), unless the
// environment says otherwise, also when CTest lists the tests.
#include "TestRun.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>

#ifdef ZELM_SANITIZED
#include "WebEngineLsanSuppressions.h"

// Qt WebEngine's Chromium frees some of its objects with a sized delete of
// another type (seen in ~WebContentsAdapter); that check cannot be
// suppressed by location, so this executable turns it off. Everything else
// stays on, and the environment's ASAN_OPTIONS still apply.
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

// Chromium's leaks at exit: see webengine.lsan.supp.
extern "C" const char *__lsan_default_suppressions()
{
    return webEngineLsanSuppressions;
}
#endif

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
