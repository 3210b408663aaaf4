#include "platform/XdgBrowserOpener.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/ServiceRoot.h"

#include <QProcess>
#include <QSet>

#include <memory>

namespace zelm::platform {

namespace {
const Logger logger("XdgBrowserOpener");

// Openers still running. Never freed: one still running at quit is left to
// finish (it may be the browser itself), and it stays reachable rather than
// leaked.
QSet<QProcess *> &runningOpeners()
{
    static auto *running = new QSet<QProcess *>();
    return *running;
}
} // namespace

bool XdgBrowserOpener::isWebAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps schemes in lower case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool XdgBrowserOpener::open(const QUrl &url) { return openReportingFailure(url, {}); }

bool XdgBrowserOpener::openReportingFailure(const QUrl &url, std::function<void()> failedLater)
{
    if (!isWebAddress(url)) {
        // The scheme only: the rest of an address may carry a credential.
        logger.warning(QStringLiteral("Refused to open an address with the scheme \"%1\"").arg(url.scheme()));
        return false;
    }
    return start(url, std::move(failedLater));
}

bool XdgBrowserOpener::start(const QUrl &url, std::function<void()> failedLater)
{
    // Not detached: its output is ours to route, and a failing exit status
    // says the address went nowhere. The object is not owned, so a quit
    // never kills a browser xdg-open is still waiting on.
    auto *process = new QProcess();
    process->setProgram(m_program);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    const QString program = m_program;
    connectGuarded(process, &QProcess::readyReadStandardOutput, process, logger, "XdgBrowserOpener::output",
                   [process, program] {
                       const QList<QByteArray> lines = process->readAllStandardOutput().split('\n');
                       for (const QByteArray &line : lines) {
                           if (!line.trimmed().isEmpty())
                               logger.info(QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(line)));
                       }
                   });
    connectGuarded(process, &QProcess::finished, process, logger, "XdgBrowserOpener::finished",
                   [process, program, failedLater](int exitCode, QProcess::ExitStatus status) {
                       runningOpeners().remove(process);
                       process->deleteLater();
                       if (status == QProcess::NormalExit && exitCode == 0)
                           return;
                       logger.warning(QStringLiteral("%1 could not open an address (exit status %2%3)")
                                          .arg(program)
                                          .arg(exitCode)
                                          .arg(status == QProcess::CrashExit ? QStringLiteral(", crashed") : QString()));
                       if (failedLater)
                           failedLater();
                   });
    process->start();
    if (!process->waitForStarted(5000)) {
        logger.error(QStringLiteral("Could not start %1 for a %2: address").arg(m_program, url.scheme()));
        delete process;
        return false;
    }
    runningOpeners().insert(process);
    return true;
}

bool XdgBrowserOpener::isDesktopHandlerAddress(const QUrl &url)
{
    if (!url.isValid() || url.path().isEmpty())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("mailto") || scheme == QLatin1String("tel");
}

bool XdgBrowserOpener::openWithDesktopHandler(const QUrl &url)
{
    if (!isDesktopHandlerAddress(url)) {
        logger.warning(
            QStringLiteral("Refused to hand an address with the scheme \"%1\" to the desktop").arg(url.scheme()));
        return false;
    }
    return start(url, {});
}

BrowserOpener &BrowserOpener::shared()
{
    return ServiceRoot::current().instance<BrowserOpener>(
        [] { return std::unique_ptr<BrowserOpener>(std::make_unique<XdgBrowserOpener>()); });
}

} // namespace zelm::platform
