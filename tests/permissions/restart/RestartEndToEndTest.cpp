// A whole restart: a program asks the real coordinator to restart it and
// quits; a new process of the same program starts with the same arguments.
#include "Wait.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Starts a probe program as a separate process and follows it through a log to which each run adds
// one JSON line with its pid and arguments. The first process is awaited directly; the relaunched
// one is no child of the test, so it is noticed only by its line, read back here. A log that
// cannot be opened counts as no runs, which lets a test poll before the file exists.
QList<QJsonObject> linesOf(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

} // namespace

TEST(RestartEndToEnd, TheProgramComesBackWithTheSameArguments)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("runs.jsonl"));
    // The first two are the probe's log and mode; the rest would change if a shell split, expanded
    // or dropped them, the empty one included.
    const QStringList arguments{log,
                                QStringLiteral("quit"),
                                QStringLiteral("two words"),
                                QStringLiteral("\"double\" and 'single'"),
                                QStringLiteral("$(touch %1)").arg(dir.filePath(QStringLiteral("injected"))),
                                QStringLiteral("line one\nline two"),
                                QString(),
                                QStringLiteral("--flag=*")};
    QProcess first;
    first.start(QStringLiteral(ZELM_RESTART_PROBE), arguments);
    ASSERT_TRUE(first.waitForFinished(20000));
    // The streamed output is read only if this check fails, so it is still there for the next
    // line.
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardOutput().constData();
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), QByteArrayLiteral("terminating"));

    ASSERT_TRUE(zelm::test::pumpUntil([&] { return linesOf(log).size() >= 2; }, 20s));
    const QList<QJsonObject> runs = linesOf(log);
    ASSERT_EQ(runs.size(), 2);
    // Different pids show a new process and not a second line from the first.
    EXPECT_NE(runs[0][QStringLiteral("pid")], runs[1][QStringLiteral("pid")]);
    EXPECT_EQ(runs[1][QStringLiteral("arguments")].toArray(), QJsonArray::fromStringList(arguments));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("injected"))));
}

TEST(RestartEndToEnd, ARefusedQuitArmsNothing)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("runs.jsonl"));
    QProcess first;
    first.start(QStringLiteral(ZELM_RESTART_PROBE), {log, QStringLiteral("refuse")});
    ASSERT_TRUE(first.waitForFinished(20000));
    // The probe returns 5 when it was not allowed to quit.
    EXPECT_EQ(first.exitCode(), 5);
    EXPECT_EQ(first.readAllStandardOutput().trimmed(), QByteArrayLiteral("idle"));
    // No helper was started for a refused quit, so nothing can come back.
    EXPECT_EQ(linesOf(log).size(), 1);
}
