/*
 * Gives diagnostics tests inputs they control: a clock that advances by being read, real journal
 * files with chosen entries, and executable shell scripts. JournalEntry values are turned into
 * journal export text, which writeJournal pipes to an external tool that builds the binary file.
 * Both writers return the path of the new file, or an empty string on failure, so a caller has to
 * check the result before using it.
 */
#pragma once

#include "core/Clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <atomic>
#include <optional>
#include <vector>

#include <unistd.h>

namespace zelm::test {

// Wall time fixed (or real), monotonic time moving on by `step` every time
// it is read: a capture deadline passes after a few polls, in virtual time.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(Duration step, std::optional<WallTime> wall = std::nullopt) : m_step(step), m_wall(wall) {}
    MonotonicTime now() const override
    {
        // The count starts at 1 and fetch_add returns the old value, so a step of 100 ms gives
        // 100, 200, 300 ms on successive reads.
        return MonotonicTime{} + m_step * m_reads.fetch_add(1);
    }
    WallTime wallNow() const override { return m_wall ? *m_wall : std::chrono::system_clock::now(); }

private:
    Duration m_step;
    std::optional<WallTime> m_wall;
    mutable std::atomic<std::int64_t> m_reads{1};
};

struct JournalEntry {
    qint64 usecSinceEpoch = 0;
    QString message;
    // 6 is the syslog level for informational messages; nullopt leaves the PRIORITY field out of
    // the entry.
    std::optional<int> priority = 6;
    QString category = QStringLiteral("lifecycle");
    qint64 pid = ::getpid();
    QString subsystem = QStringLiteral("com.zelm.ZelmAssistant");
    QString identifier = QStringLiteral("zelm-assistant");
};

inline const char *journalRemote() { return "/lib/systemd/systemd-journal-remote"; }

inline qint64 usecAgo(double hours)
{
    // One hour is 3600e6 microseconds, so usecAgo(0.5) lies 1,800,000,000 before now.
    return QDateTime::currentMSecsSinceEpoch() * 1000 - qint64(hours * 3600e6);
}

// Writes the entries into a real journal file with systemd's own writer,
// as our logger's lines look in the journal. Empty on failure.
inline QString writeJournal(const QString &dir, const std::vector<JournalEntry> &entries)
{
    QByteArray exported;
    // Rises by one per entry (1000, 1001, ...), so the order within the boot follows the vector
    // whatever the wall times are.
    qint64 monotonic = 1000;
    for (const JournalEntry &entry : entries) {
        exported += "__REALTIME_TIMESTAMP=" + QByteArray::number(entry.usecSinceEpoch) + '\n';
        exported += "__MONOTONIC_TIMESTAMP=" + QByteArray::number(monotonic++) + '\n';
        exported += "_BOOT_ID=0123456789abcdef0123456789abcdef\n";
        // In this text form a newline ends the field, so a message has to be a single line.
        exported += "MESSAGE=" + entry.message.toUtf8() + '\n';
        if (entry.priority)
            exported += "PRIORITY=" + QByteArray::number(*entry.priority) + '\n';
        exported += "SYSLOG_IDENTIFIER=" + entry.identifier.toUtf8() + '\n';
        if (!entry.subsystem.isEmpty())
            exported += "ZELM_SUBSYSTEM=" + entry.subsystem.toUtf8() + '\n';
        exported += "ZELM_CATEGORY=" + entry.category.toUtf8() + '\n';
        // The blank line closes the entry; without it the next entry's fields would join this one.
        exported += "_PID=" + QByteArray::number(entry.pid) + "\n\n";
    }
    const QString path = QDir(dir).filePath(QStringLiteral("app.journal"));
    QFile::remove(path);
    QProcess writer;
    writer.start(QString::fromLatin1(journalRemote()), {QStringLiteral("--output=") + path, QStringLiteral("-")});
    if (!writer.waitForStarted(10000))
        return {};
    writer.write(exported);
    // The tool reads standard input until it ends, so without this the wait below would run into
    // its timeout.
    writer.closeWriteChannel();
    if (!writer.waitForFinished(60000) || writer.exitCode() != 0)
        return {};
    return path;
}

// An executable shell script in `dir`.
inline QString writeScript(const QString &dir, const QString &name, const QByteArray &body)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace zelm::test
