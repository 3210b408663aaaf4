// Test entry: a Qt application object, the service root and a private home,
// so no test reads or writes the user's own files; the log is audited for
// secrets.
#include "TestRun.h"

#include <QCoreApplication>
#include <QDir>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zelm-test-XXXXXX"));
    if (!zelm::test::usePrivateHome(home))
        return 2;
    QCoreApplication app(argc, argv);
    return zelm::test::runAllTests(argc, argv);
}
