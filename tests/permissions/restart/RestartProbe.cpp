// An application reduced to its restart: `zelm_restart_probe <log> <mode>
// [arguments...]` appends one JSON line (its pid and arguments) to <log>.
// On its first run (a log with no line yet) it asks the real coordinator
// to restart it through a small quit path that answers "now" (mode "quit")
// or refuses (mode "refuse"), prints the coordinator's phase and exits.
// Relaunched, it only writes its line.
#include "core/ServiceRoot.h"
#include "permissions/restart/OnboardingRestartCoordinator.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

using zelm::permissions::OnboardingRestartCoordinator;
using zelm::permissions::TerminationReply;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    zelm::ServiceRoot root;
    if (argc < 3)
        return 2;
    const QString logPath = QString::fromLocal8Bit(argv[1]);
    const QByteArray mode(argv[2]);
    QFile log(logPath);
    const bool firstRun = !log.exists() || log.size() == 0;
    QJsonArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!log.open(QIODevice::Append))
        return 3;
    log.write(QJsonDocument(QJsonObject{{QStringLiteral("pid"), qint64(::getpid())}, {QStringLiteral("arguments"), arguments}})
                  .toJson(QJsonDocument::Compact) +
              '\n');
    log.close();
    if (!firstRun)
        return 0;

    // Read now, as the app does at start.
    const std::optional<zelm::RelaunchCommand> relaunch = zelm::RelaunchCommand::ofThisProcess();
    if (!relaunch)
        return 4;
    QString failure;
    OnboardingRestartCoordinator coordinator(
        OnboardingRestartCoordinator::defaultFactory(*relaunch, zelm::Scheduler::system()),
        [&failure](const zelm::RestartHelperError &error) { failure = error.description(); });
    bool quitting = false;
    coordinator.requestRestart([&] {
        const TerminationReply own = mode == "refuse" ? TerminationReply::cancel : TerminationReply::now;
        if (coordinator.didDecideTermination(own) != TerminationReply::now)
            return;
        quitting = true;
        coordinator.applicationWillTerminate();
    });
    std::printf("%s%s\n", qPrintable(zelm::permissions::name(coordinator.phase())),
                failure.isEmpty() ? "" : qPrintable(QStringLiteral(" ") + failure));
    std::fflush(stdout);
    return quitting ? 0 : 5;
}
