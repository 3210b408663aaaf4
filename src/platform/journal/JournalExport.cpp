/*
 * Runs the journal's command-line tool with its output sent straight to a file, and stops it once
 * the deadline passes. False covers a run that ended by itself as well as one that could not
 * start.
 */
#include "platform/journal/JournalExport.h"

#include <QFile>
#include <QProcess>

namespace zelm {

bool JournalExport::writeSpan(const JournalTool &tool, const QByteArray &identifier, std::int64_t startSecs,
                              std::int64_t endSecs, MonotonicTime deadline, const Clock &clock, const QString &file)
{
    {
        // Creates or empties the file first and closes it at the end of the block, before the
        // tool's output is directed to it.
        QFile work(file);
        if (!work.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
    }
    const QString name = QString::fromLatin1(identifier);
    QStringList arguments = tool.leadingArgs;
    // Matches are joined by AND, and "+" is an OR between the groups, so either field may carry
    // the name.
    arguments << QStringLiteral("--no-pager") << QStringLiteral("--quiet") << QStringLiteral("--output=short")
              << QStringLiteral("--since=@%1").arg(qint64(startSecs)) << QStringLiteral("--until=@%1").arg(qint64(endSecs))
              << QStringLiteral("SYSLOG_IDENTIFIER=%1").arg(name) << QStringLiteral("+")
              << QStringLiteral("_COMM=%1").arg(name);
    QProcess process;
    process.setStandardOutputFile(file, QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool.path, arguments);
    if (!process.waitForStarted(5000))
        return false;
    // Waits in steps of 100 ms so that the deadline is checked on the given clock.
    while (process.state() != QProcess::NotRunning && clock.now() < deadline)
        process.waitForFinished(100);
    if (process.state() == QProcess::NotRunning)
        return false;
    // The tool gets 300 ms to end by itself before it is killed.
    process.terminate();
    if (!process.waitForFinished(300)) {
        process.kill();
        process.waitForFinished(1000);
    }
    return true;
}

} // namespace zelm
