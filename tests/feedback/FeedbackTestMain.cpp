// Test entry for the feedback window's tests: a QApplication because the
// view is a widget; offscreen and without a session bus.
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
    QApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
