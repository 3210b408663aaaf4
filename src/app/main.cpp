// The process entry: the Qt application object, then the application root
// that owns every service; both end when the event loop does.
#include "app/AppRoot.h"
#include "app/CommandLine.h"
#include "app/WebEngineProcessModel.h"
#include "app/WebEngineSandbox.h"
#include "core/QtMessageRouting.h"
#include "design/AppIconArt.h"
#include "platform/shell/GlShareContext.h"
#include "telemetry/LaunchSignposts.h"

#include <QApplication>

#include <cstdio>
#include <memory>

namespace {

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    // Answered without a display and without touching the running instance.
    if (const auto answer = zelm::CommandLine::informationalAnswer(argumentsOf(argc, argv))) {
        std::fputs(answer->toLocal8Bit().constData(), stdout);
        return 0;
    }
    zelm::routeQtMessages();
    // The cold launch begins before the root exists; the root takes its
    // signposts over once it does.
    auto signposts = std::make_unique<zelm::LaunchSignposts>();
    signposts->begin(zelm::LaunchSignposts::Interval::ColdLaunch, QString());
    // A later launch hands over to the running instance before Qt's GUI (its
    // display connection, fonts and OpenGL) starts.
    {
        QCoreApplication handOver(argc, argv);
        if (zelm::AppRoot::handOverToRunningInstance(
                zelm::CommandLine::withoutQtOptions(QCoreApplication::arguments().mid(1))))
            return 0;
    }
    // As root with the web engine's sandbox on, the first web view would
    // take the app down: say so and how to run it, before the app starts.
    if (zelm::WebEngineSandbox::verdict(zelm::WebEngineSandbox::Environment::current())
        == zelm::WebEngineSandbox::Verdict::refuseAsRoot)
        return zelm::WebEngineSandbox::refuse(argc, argv);
    // Before the web engine reads its flags.
    zelm::WebEngineProcessModel::apply();
    // The web views share one GL context with the widgets; it is made with
    // the first web profile, so the sign-in screen starts without a GL driver.
    zelm::platform::deferGlShareContext();
    QCoreApplication::setApplicationName(QStringLiteral("ZelmAssistant"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zelm"));
    // Matches the installed desktop entry, so the desktop groups our windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("zelm-assistant"));
    QApplication application(argc, argv);
    // The installed theme icon wins where there is one (see ApplicationIcon).
    QGuiApplication::setWindowIcon(zelm::AppIconArt::icon());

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
