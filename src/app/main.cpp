// The process entry: the Qt application object, then the application root
// that owns every service; both end when the event loop does.
#include "app/AppRoot.h"
#include "app/LaunchSignposts.h"

#include <QApplication>

#include <memory>

int main(int argc, char **argv)
{
    // The cold launch begins before the root exists; the root takes its
    // signposts over once it does.
    auto signposts = std::make_unique<zelm::LaunchSignposts>();
    signposts->begin(zelm::LaunchSignposts::Interval::ColdLaunch, QString());
    // The web views share one GL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setApplicationName(QStringLiteral("ZelmAssistant"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zelm"));
    // Matches the installed desktop entry, so the desktop groups our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("zelm-assistant"));
    QApplication application(argc, argv);

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    int status = 0;
    {
        zelm::AppRoot root;
        zelm::LaunchSignposts::install(std::move(signposts));
        if (root.forwardToRunningInstance(arguments))
            return 0;
        root.start();
        root.openArguments(arguments);
        status = QApplication::exec();
    }
    return status;
}
