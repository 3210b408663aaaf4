/*
 * Decides whether the app may start under the current user and explains a refusal.
 * Environment::current() takes a snapshot of the process, and verdict() judges that snapshot
 * alone, so it can be given any combination of values. On refuseAsRoot the caller is expected to
 * run refuse() and exit with the status it returns.
 */
#include "app/WebEngineSandbox.h"

#include "core/Logger.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>

#include <cstdio>

#include <unistd.h>

namespace zelm {

namespace {

const Logger logger("lifecycle");

// Chromium reads "--switch" and "-switch", with or without "=value".
bool isNoSandboxSwitch(QByteArray token)
{
    if (const qsizetype equals = token.indexOf('='); equals >= 0)
        token.truncate(equals);
    return token == "--no-sandbox" || token == "-no-sandbox";
}

// A display the dialog can show on: not the offscreen or minimal platform
// (where it would wait for ever), chosen by "-platform" or QT_QPA_PLATFORM.
bool hasDisplay(int argc, char **argv)
{
    // The command line overrides the variable, and the last option wins. The loop stops one short
    // of the end because the option needs a value after it.
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray option(argv[i]);
        if (option == "-platform" || option == "--platform")
            platform = argv[i + 1];
    }
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

WebEngineSandbox::Environment WebEngineSandbox::Environment::current()
{
    Environment environment;
    environment.runsAsRoot = ::geteuid() == 0;
    // Tested separately so that a variable set to nothing stays distinct from one not set: the
    // first already counts as sandbox off.
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        environment.disableSandbox = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    environment.chromiumFlags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return environment;
}

bool WebEngineSandbox::sandboxDisabled(const Environment &environment)
{
    if (environment.disableSandbox)
        return true;
    const QList<QByteArray> tokens = environment.chromiumFlags.simplified().split(' ');
    for (const QByteArray &token : tokens) {
        if (isNoSandboxSwitch(token))
            return true;
    }
    return false;
}

WebEngineSandbox::Verdict WebEngineSandbox::verdict(const Environment &environment)
{
    // Both conditions are needed: a normal user starts either way, and root starts once the
    // sandbox is off.
    return environment.runsAsRoot && !sandboxDisabled(environment) ? Verdict::refuseAsRoot : Verdict::start;
}

QString WebEngineSandbox::refusalText()
{
    return QStringLiteral(
        "Zelm Assistant cannot start as root: the web engine that shows the Zelm web app does not run its "
        "sandbox for the root user. Run Zelm Assistant as your own user, or, on a machine where only root "
        "is available (a container or a test machine), start it with QTWEBENGINE_DISABLE_SANDBOX=1 set in "
        "its environment.");
}

int WebEngineSandbox::refuse(int &argc, char **argv)
{
    const QString text = refusalText();
    logger.error(QStringLiteral("not starting: running as root with the web engine's sandbox on"));
    // Written before the dialog is tried, since QApplication ends the process if it cannot connect
    // to the display.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    if (hasDisplay(argc, argv)) {
        // Lives only in this block, so it is gone before the function returns.
        QApplication application(argc, argv);
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Zelm"), QStringLiteral("Zelm Assistant cannot start as root"),
                        QMessageBox::Ok);
        box.setInformativeText(text);
        box.exec();
    }
    return refusalExitStatus;
}

} // namespace zelm
