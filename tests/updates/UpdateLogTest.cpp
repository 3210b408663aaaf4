// The updater's own log file: one line per message, written by one writer
// at a time from any thread, never larger than its cap.
#include "Wait.h"
#include "updates/UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelm::updates {
namespace {

// The 250 ms are there on purpose: the expected stamps read 09:30:00Z, so the fraction has to be
// dropped from the written line.
QDateTime fixedNow()
{
    return QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(UpdateLogFile, OneStampedLinePerMessageAndAnAppLogRecord)
{
    QTemporaryDir dir;
    // Declared before the log, so it is destroyed after it and the callback's reference stays
    // valid for the log's whole life.
    std::vector<std::tuple<QString, UpdateLog::Level, UpdateLog::Extra>> records;
    UpdateLog log(dir.filePath(QStringLiteral("updater.log")),
                  [&](const QString &m, UpdateLog::Level l, const UpdateLog::Extra &e) { records.emplace_back(m, l, e); },
                  UpdateLog::defaultCapBytes, fixedNow);
    log.write(QStringLiteral("Updater started. feedURL=https://updates.example/desktop/appcast.xml"));
    log.write(QStringLiteral("didAbortWithError: code=3001"), UpdateLog::Level::Error,
              {{QStringLiteral("code"), QStringLiteral("3001")}});
    EXPECT_EQ(readAll(log.filePath()),
              "[2025-03-01T09:30:00Z] Updater started. feedURL=https://updates.example/desktop/appcast.xml\n"
              "[2025-03-01T09:30:00Z] didAbortWithError: code=3001\n");
    // The analytics record goes from the main thread's next turn.
    EXPECT_TRUE(records.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return records.size() == 2; }));
    EXPECT_EQ(std::get<1>(records[1]), UpdateLog::Level::Error);
    EXPECT_EQ(std::get<2>(records[1]).value(QStringLiteral("code")), QStringLiteral("3001"));
}

TEST(UpdateLogFile, AMissingFolderIsNotCreatedAndLosesOnlyTheFileCopy)
{
    QTemporaryDir dir;
    int records = 0;
    const QString path = dir.filePath(QStringLiteral("missing/updater.log"));
    // The default cap and clock will do here, since no stamp is compared.
    UpdateLog log(path, [&](const QString &, UpdateLog::Level, const UpdateLog::Extra &) { ++records; });
    log.write(QStringLiteral("didNotFindUpdate: currentVersion=7"));
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("missing"))).exists());
    ASSERT_TRUE(test::pumpUntil([&] { return records == 1; }));
}

// A line such as "[2025-03-01T09:30:00Z] message 0000" takes 36 bytes with its newline, so 500
// messages come to 18000 bytes and at most 113 of them fit in 4096. The log must therefore drop
// old lines several times during the loop.
TEST(UpdateLogFile, NeverGrowsPastItsCapAndKeepsTheNewestWholeLines)
{
    QTemporaryDir dir;
    const qint64 cap = 4096;
    UpdateLog log(dir.filePath(QStringLiteral("updater.log")), {}, cap, fixedNow);
    for (int i = 0; i < 500; ++i) {
        log.write(QStringLiteral("message %1").arg(i, 4, 10, QLatin1Char('0')));
        // Checked after each write, because a file that overshoots and is trimmed later would
        // still look right at the end.
        ASSERT_LE(QFile(log.filePath()).size(), cap) << i;
    }
    const QByteArray content = readAll(log.filePath());
    EXPECT_TRUE(content.endsWith("message 0499\n"));
    EXPECT_TRUE(content.startsWith("[2025-03-01T09:30:00Z] message "));
    EXPECT_FALSE(content.contains("message 0000"));
    // A cut in the middle of a line would leave a piece without its stamp. The empty piece after
    // the last newline is skipped.
    for (const QByteArray &line : content.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("[2025-03-01T09:30:00Z] message ")) << line.toStdString();
        }
    }
}

TEST(UpdateLogFile, WritersOnManyThreadsNeverInterleave)
{
    QTemporaryDir dir;
    // The cap is far above the roughly 387 KB written (1600 lines of about 242 bytes), so no line
    // is trimmed and the count below can be exact.
    UpdateLog log(dir.filePath(QStringLiteral("updater.log")), {}, 8 * 1024 * 1024, fixedNow);
    const QString payload(200, QLatin1Char('x'));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is copied because the loop changes it. The log and payload are shared
        // by reference, which holds because the threads are joined before either goes away.
        threads.emplace_back([&log, &payload, t] {
            for (int i = 0; i < 200; ++i)
                log.write(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(payload));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const QList<QByteArray> lines = readAll(log.filePath()).split('\n');
    // 8 threads times 200 lines, plus the empty piece that split leaves after the last newline:
    // 1601.
    ASSERT_EQ(lines.size(), 8 * 200 + 1);
    for (const QByteArray &line : lines) {
        if (!line.isEmpty()) {
            ASSERT_TRUE(line.startsWith("[2025-03-01T09:30:00Z] thread ") && line.endsWith(payload.toLatin1()))
                << line.left(80).toStdString();
        }
    }
}

TEST(UpdateLogFile, SecretsInAMessageAreRedacted)
{
    QTemporaryDir dir;
    UpdateLog log(dir.filePath(QStringLiteral("updater.log")), {}, UpdateLog::defaultCapBytes, fixedNow);
    // The address is written as part of ordinary text, so the token has to be found inside the
    // message and not in a separate field.
    log.write(QStringLiteral("feedURL=https://updates.example/desktop/appcast.xml?token=abc123secret"));
    EXPECT_FALSE(readAll(log.filePath()).contains("abc123secret"));
}

} // namespace
} // namespace zelm::updates
