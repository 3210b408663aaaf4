// Test entry for the call page in a real page: as the web view tests' entry,
// with Chromium's fake microphone, so a page can capture audio on a machine
// without a sound card. The permission still goes through the page's own
// request, as in the app.
#include "TestRun.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --use-fake-device-for-media-stream", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
