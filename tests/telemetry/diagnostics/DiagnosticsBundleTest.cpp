// The diagnostics bundle: a real zip (reopened with libzip, checked with
// unzip and zipinfo), crash reports and log files copied from the state
// folder, and the journal extract taken slice by slice with journalctl or
// a fake tool.
#include "DiagnosticsFixture.h"

#include "core/ServiceRoot.h"
#include "telemetry/crash/CrashReporterConfig.h"
#include "telemetry/crash/CrashStorage.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>
#include <future>
#include <cmath>
#include <limits>
#include <map>

namespace zelm::test {
namespace {

using telemetry::DiagnosticsReporter;
using telemetry::DiagnosticsSources;
using telemetry::DiagnosticsZipResult;
using telemetry::collectDiagnosticsZip;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t eightMiB = 8388608;

// Every entry of the archive, name → bytes, read back with libzip.
std::map<QString, QByteArray> readZip(const QByteArray &data)
{
    std::map<QString, QByteArray> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_CHECKCONS | ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        ADD_FAILURE() << "not a zip: " << zip_error_strerror(&error);
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray bytes(qsizetype(stat.size), '\0');
        if (stat.size > 0) {
            zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
            EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), zip_int64_t(stat.size));
            zip_fclose(file);
        }
        entries[QString::fromUtf8(stat.name)] = bytes;
    }
    zip_close(archive);
    zip_error_fini(&error);
    return entries;
}

QStringList names(const std::map<QString, QByteArray> &entries)
{
    QStringList out;
    for (const auto &entry : entries)
        out << entry.first;
    return out;
}

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class DiagnosticsBundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_sources.crashReportsDir = m_dir.filePath(QStringLiteral("state/crash-reports"));
        m_sources.appLogsDir = m_dir.filePath(QStringLiteral("state/logs"));
        m_sources.tempDir = m_dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(m_sources.tempDir);
        // A tool that only names its time window.
        m_sources.logToolPath = writeScript(m_dir.path(), QStringLiteral("echo-tool"),
                                            "for a in \"$@\"; do case \"$a\" in --since=*|--until=*) echo \"$a\";; esac; done\n");
    }

    // The bundle's folder is gone whatever happened.
    void expectNoLeftovers() const
    {
        EXPECT_THAT(QDir(m_sources.tempDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                    ::testing::IsEmpty());
    }

    QTemporaryDir m_dir;
    DiagnosticsSources m_sources;
};

TEST_F(DiagnosticsBundleTest, TheZipHoldsSummaryCrashReportsLogFilesAndTheJournalExtract)
{
    if (!QFile::exists(QString::fromLatin1(journalRemote())))
        GTEST_SKIP() << "systemd-journal-remote is not installed";
    // Crash reports: two of ours (any case), one of another app, a hidden
    // file, a folder, and links to a secret outside the folder.
    writeFile(m_dir.filePath(QStringLiteral("secret.txt")), "SECRET-OUTSIDE");
    writeFile(m_sources.crashReportsDir + QStringLiteral("/zelm-crash-1.txt"), "crash one");
    writeFile(m_sources.crashReportsDir + QStringLiteral("/ZELM-event-2.json"), "{\"kind\":\"error\"}");
    writeFile(m_sources.crashReportsDir + QStringLiteral("/other-app.txt"), "not ours");
    writeFile(m_sources.crashReportsDir + QStringLiteral("/.zelm-hidden"), "hidden");
    writeFile(m_sources.crashReportsDir + QStringLiteral("/zelm-folder/inside.txt"), "nested");
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("secret.txt")), m_sources.crashReportsDir + QStringLiteral("/zelm-link.txt")));
    ASSERT_TRUE(QFile::link(m_dir.path(), m_sources.crashReportsDir + QStringLiteral("/zelm-dirlink")));
    writeFile(m_sources.appLogsDir + QStringLiteral("/zelm.log"), "app log file");
    ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("secret.txt")), m_sources.appLogsDir + QStringLiteral("/zelm-old.log")));

    // The journal extract, through the real journalctl over a journal file.
    const QString journal = writeJournal(m_dir.path(), {
        {usecAgo(2.5), QStringLiteral("third hour line")},
        {usecAgo(0.5), QStringLiteral("newest hour line")},
        {usecAgo(0.4), QStringLiteral("from someone else"), 6, QStringLiteral("x"), 1, QString(), QStringLiteral("other-app")},
    });
    ASSERT_FALSE(journal.isEmpty());
    m_sources.logToolPath = QStandardPaths::findExecutable(QStringLiteral("journalctl"));
    ASSERT_FALSE(m_sources.logToolPath.isEmpty());
    m_sources.logToolLeadingArgs = {QStringLiteral("--file=") + journal};

    const DiagnosticsZipResult result = collectDiagnosticsZip(
        DiagnosticsReporter{QStringLiteral("user_123"), QString(), QStringLiteral("Ada")}, 6, 1, 30, eightMiB, m_sources);
    ASSERT_FALSE(result.error) << result.error->toStdString();
    ASSERT_TRUE(result.zipData);
    EXPECT_EQ(result.fileName, QStringLiteral("zelm-diagnostics.zip"));
    expectNoLeftovers();

    const auto entries = readZip(*result.zipData);
    EXPECT_THAT(names(entries), ElementsAre(QStringLiteral("app-logs/"), QStringLiteral("app-logs/zelm.log"),
                                            QStringLiteral("crash-reports/"), QStringLiteral("crash-reports/ZELM-event-2.json"),
                                            QStringLiteral("crash-reports/zelm-crash-1.txt"), QStringLiteral("summary.txt"),
                                            QStringLiteral("unified-6h.log")));
    EXPECT_EQ(entries.at(QStringLiteral("crash-reports/zelm-crash-1.txt")), "crash one");
    EXPECT_EQ(entries.at(QStringLiteral("app-logs/zelm.log")), "app log file");
    for (const auto &entry : entries)
        EXPECT_FALSE(entry.second.contains("SECRET-OUTSIDE")) << entry.first.toStdString();
    EXPECT_EQ(QString::fromUtf8(entries.at(QStringLiteral("summary.txt"))), result.summary);

    const QStringList summary = result.summary.split(QLatin1Char('\n'));
    ASSERT_EQ(summary.size(), 9) << result.summary.toStdString();
    EXPECT_EQ(summary[0], QStringLiteral("Zelm Assistant diagnostics bundle"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^generatedAt=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(summary[1]).hasMatch())
        << summary[1].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^appVersion=\\S+ \\(\\S+\\)$")).match(summary[2]).hasMatch()) << summary[2].toStdString();
    EXPECT_TRUE(summary[3].startsWith(QStringLiteral("os=")));
    EXPECT_EQ(summary[4], QStringLiteral("userId=user_123"));
    EXPECT_EQ(summary[5], QStringLiteral("userName=Ada"));
    EXPECT_EQ(summary[6], QStringLiteral("crashReports=2"));
    EXPECT_EQ(summary[7], QStringLiteral("appLogEntries=1"));
    const QString extract = QString::fromUtf8(entries.at(QStringLiteral("unified-6h.log")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^unifiedLog\\(6h\\)=ok in \\d+\\.\\ds, 6/6 slices, %1 bytes$")
                                       .arg(entries.at(QStringLiteral("unified-6h.log")).size()))
                    .match(summary[8])
                    .hasMatch())
        << summary[8].toStdString();

    // Newest slice first; each slice holds its own hour only.
    EXPECT_TRUE(extract.startsWith(QStringLiteral("Slices ordered newest→oldest; entries within a slice are chronological.\n===== ")));
    const QStringList slices = extract.split(QStringLiteral("\n===== "));
    ASSERT_EQ(slices.size(), 7);
    EXPECT_THAT(slices[1].toStdString(), HasSubstr("newest hour line"));
    EXPECT_THAT(slices[3].toStdString(), HasSubstr("third hour line"));
    EXPECT_THAT(slices[1].toStdString(), HasSubstr("zelm-assistant["));
    EXPECT_FALSE(extract.contains(QStringLiteral("from someone else")));
    EXPECT_FALSE(extract.contains(QStringLiteral("slices dropped")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d → \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d =====\n"))
                    .match(slices[1])
                    .hasMatch())
        << slices[1].left(80).toStdString();

    // The same archive as unzip and zipinfo see it.
    const QString zipPath = m_dir.filePath(QStringLiteral("zelm-diagnostics.zip"));
    writeFile(zipPath, *result.zipData);
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    int code = -1;
    const QString tested = run(QStringLiteral("unzip"), {QStringLiteral("-t"), zipPath}, &code);
    EXPECT_EQ(code, 0) << tested.toStdString();
    EXPECT_THAT(tested.toStdString(), HasSubstr("No errors detected"));
    const QStringList listed = run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zipPath}, &code).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(code, 0);
    QStringList sorted = listed;
    sorted.sort();
    EXPECT_EQ(sorted, names(entries));
}

TEST_F(DiagnosticsBundleTest, WithoutCrashReportsOrReporterTheirLinesAndFolderAreLeftOut)
{
    writeFile(m_sources.crashReportsDir + QStringLiteral("/other-app.txt"), "not ours");
    struct Case {
        std::optional<DiagnosticsReporter> reporter;
        QStringList userLines;
    };
    const Case cases[] = {
        {std::nullopt, {}},
        {DiagnosticsReporter{}, {}},
        {DiagnosticsReporter{QStringLiteral("u1"), QString(), QStringLiteral("Ada")},
         {QStringLiteral("userId=u1"), QStringLiteral("userName=Ada")}},
        {DiagnosticsReporter{QString(), QStringLiteral("ada@example.test"), std::nullopt},
         {QStringLiteral("userEmail=ada@example.test")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.userLines.join(QLatin1Char(',')).toStdString());
        const DiagnosticsZipResult result = collectDiagnosticsZip(c.reporter, 1, 1, 30, eightMiB, m_sources);
        ASSERT_TRUE(result.zipData);
        const QStringList summary = result.summary.split(QLatin1Char('\n'));
        ASSERT_EQ(summary.size(), 7 + c.userLines.size());
        EXPECT_EQ(summary.mid(4, c.userLines.size()), c.userLines);
        EXPECT_EQ(summary[4 + c.userLines.size()], QStringLiteral("crashReports=0"));
        EXPECT_EQ(summary[5 + c.userLines.size()], QStringLiteral("appLogEntries=0"));
        EXPECT_THAT(names(readZip(*result.zipData)), ElementsAre(QStringLiteral("summary.txt"), QStringLiteral("unified-1h.log")));
    }
    expectNoLeftovers();
}

TEST_F(DiagnosticsBundleTest, SlicesArePlannedFromClampedHoursAndRunNewestFirst)
{
    const WallTime wall = std::chrono::system_clock::time_point(std::chrono::seconds(1797264000));
    const SteppingClock clock(std::chrono::milliseconds(1), wall);
    m_sources.clock = &clock;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double hours;
        double sliceHours;
        double timeout;
        const char *file; // empty: refused
        int planned;
        qint64 sliceSeconds;
    };
    const Case cases[] = {
        {6, 4, 30, "unified-6h.log", 2, 4 * 3600},
        {0.5, 1, 30, "unified-0h.log", 1, 3600},
        {6, 1, 30, "unified-6h.log", 6, 3600},
        {0, 1, 30, "unified-0h.log", 1, 3600},
        {-3, 1, 30, "unified-0h.log", 1, 3600},
        {1, 0, 30, "unified-1h.log", 10, 360},     // slice hours at least 0.1
        {1, -2, 30, "unified-1h.log", 10, 360},
        {1e6, 200, 30, "unified-168h.log", 1, 168 * 3600},
        {std::nan(""), 1, 30, "", 0, 0},
        {inf, 1, 30, "", 0, 0},
        {6, std::nan(""), 30, "", 0, 0},
        {6, 1, inf, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.hours << "h / " << c.sliceHours << "h");
        const DiagnosticsZipResult result = collectDiagnosticsZip(std::nullopt, c.hours, c.sliceHours, c.timeout, eightMiB, m_sources);
        if (!*c.file) {
            EXPECT_FALSE(result.zipData);
            EXPECT_EQ(result.fileName, QStringLiteral("zelm-diagnostics.zip"));
            EXPECT_EQ(result.error, QStringLiteral("The log window, slice and time-out must be finite numbers."));
            EXPECT_TRUE(result.summary.isEmpty());
            continue;
        }
        ASSERT_TRUE(result.zipData) << result.error.value_or(QString()).toStdString();
        const auto entries = readZip(*result.zipData);
        ASSERT_EQ(entries.count(QString::fromLatin1(c.file)), 1u) << names(entries).join(QLatin1Char(' ')).toStdString();
        EXPECT_THAT(result.summary.toStdString(), HasSubstr(QStringLiteral("=ok in ").toStdString()));
        EXPECT_THAT(result.summary.toStdString(),
                    HasSubstr(QStringLiteral(", %1/%1 slices, ").arg(c.planned).toStdString()));
        // The tool was asked for back-to-back windows, newest first.
        const QString extract = QString::fromUtf8(entries.at(QString::fromLatin1(c.file)));
        const qint64 start = 1797264000;
        for (int i = 0; i < std::min(c.planned, 3); ++i) {
            const QString window = QStringLiteral("--since=@%1\n--until=@%2\n")
                                       .arg(start - (i + 1) * c.sliceSeconds)
                                       .arg(start - i * c.sliceSeconds);
            EXPECT_THAT(extract.section(QStringLiteral("\n===== "), i + 1, i + 1).toStdString(), HasSubstr(window.toStdString()));
        }
    }
    expectNoLeftovers();
}

TEST_F(DiagnosticsBundleTest, AToolThatHangsYieldsOnePartialSliceAndStopsAtTheDeadline)
{
    const QString pidFile = m_dir.filePath(QStringLiteral("tool.pid"));
    m_sources.logToolPath = writeScript(m_dir.path(), QStringLiteral("hanging-tool"),
                                        "echo $$ > '" + pidFile.toUtf8() + "'\necho 'Dec 14 10:00:00 zelm-assistant[7]: before the hang'\nexec sleep 600\n");
    // Every look at the clock moves it on 2 s: the 30 s deadline passes
    // after a few 0.1 s polls.
    const SteppingClock clock(std::chrono::seconds(2));
    m_sources.clock = &clock;

    // Off the main thread, as the callers run it.
    auto work = std::async(std::launch::async, [this] { return collectDiagnosticsZip(std::nullopt, 6, 1, 30, eightMiB, m_sources); });
    const DiagnosticsZipResult result = work.get();
    ASSERT_TRUE(result.zipData) << result.error.value_or(QString()).toStdString();
    const auto entries = readZip(*result.zipData);
    const QByteArray extract = entries.at(QStringLiteral("unified-6h.log"));
    const QString status = result.summary.split(QLatin1Char('\n')).last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^unifiedLog\\(6h\\)=stopped at deadline \\(30s\\) in \\d+\\.\\ds, 1/6 slices, %1 bytes$")
                                       .arg(extract.size()))
                    .match(status)
                    .hasMatch())
        << status.toStdString();

    const QStringList slices = QString::fromUtf8(extract).split(QStringLiteral("\n===== "));
    ASSERT_EQ(slices.size(), 2);
    EXPECT_THAT(slices[1].toStdString(), HasSubstr(" (partial: capture hit the deadline) =====\n"));
    EXPECT_THAT(slices[1].toStdString(), HasSubstr("zelm-assistant[7]: before the hang\n"));
    EXPECT_TRUE(extract.endsWith("\n… (older slices dropped: deadline (30s))\n")) << extract.right(80).toStdString();

    // The tool was stopped, not left behind.
    QFile pid(pidFile);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const int toolPid = pid.readAll().trimmed().toInt();
    ASSERT_GT(toolPid, 0);
    EXPECT_NE(::kill(toolPid, 0), 0);
    expectNoLeftovers();
}

TEST_F(DiagnosticsBundleTest, AFirstSliceThatFillsTheBudgetStopsAtTheByteCap)
{
    // 9,000,000 bytes of output for the first slice.
    m_sources.logToolPath = writeScript(m_dir.path(), QStringLiteral("loud-tool"),
                                        "head -c 8999999 /dev/zero | tr '\\000' 'x'\necho\n");
    const DiagnosticsZipResult result = collectDiagnosticsZip(std::nullopt, 6, 1, 30, eightMiB, m_sources);
    ASSERT_TRUE(result.zipData) << result.error.value_or(QString()).toStdString();
    EXPECT_LT(result.zipData->size(), 1024 * 1024);
    const QByteArray extract = readZip(*result.zipData).at(QStringLiteral("unified-6h.log"));
    const QString status = result.summary.split(QLatin1Char('\n')).last();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^unifiedLog\\(6h\\)=stopped at byte cap \\(8MB\\) in \\d+\\.\\ds, 1/6 slices, %1 bytes$")
                                       .arg(extract.size()))
                    .match(status)
                    .hasMatch())
        << status.toStdString();
    EXPECT_THAT(extract.left(300).toStdString(), HasSubstr(" (oldest entries trimmed to fit byte budget) =====\n"
                                                          "… (older entries trimmed to fit remaining 8388608-byte budget)\nxxx"));
    EXPECT_TRUE(extract.endsWith("x\n\n… (older slices dropped: byte cap (8MB))\n")) << extract.right(80).toStdString();
    // The budget plus one notice and the headers.
    EXPECT_LT(extract.size(), eightMiB + 400);
    EXPECT_GT(extract.size(), eightMiB);
}

TEST_F(DiagnosticsBundleTest, AToolThatCannotStartGivesAnEmptySliceAndTheBundleStillComes)
{
    m_sources.logToolPath = m_dir.filePath(QStringLiteral("no-such-tool"));
    const DiagnosticsZipResult result = collectDiagnosticsZip(std::nullopt, 2, 1, 30, eightMiB, m_sources);
    ASSERT_TRUE(result.zipData);
    const QByteArray extract = readZip(*result.zipData).at(QStringLiteral("unified-2h.log"));
    EXPECT_EQ(extract.count("\n===== "), 2);
    EXPECT_FALSE(extract.contains("partial"));
    EXPECT_THAT(result.summary.toStdString(), HasSubstr("unifiedLog(2h)=ok in "));
}

TEST_F(DiagnosticsBundleTest, AFolderThatCannotBeMadeFailsWithNoDataAndEmptySummary)
{
    // The temporary folder's parent is a file.
    writeFile(m_dir.filePath(QStringLiteral("not-a-folder")), "x");
    m_sources.tempDir = m_dir.filePath(QStringLiteral("not-a-folder"));
    const DiagnosticsZipResult result = collectDiagnosticsZip(std::nullopt, 6, 1, 30, eightMiB, m_sources);
    EXPECT_FALSE(result.zipData);
    ASSERT_TRUE(result.error);
    EXPECT_THAT(result.error->toStdString(), HasSubstr("could not be created"));
    EXPECT_TRUE(result.summary.isEmpty());
    EXPECT_EQ(result.fileName, QStringLiteral("zelm-diagnostics.zip"));
}

TEST(DiagnosticsDefaultsTest, WhatTheStartedCrashReporterKeepsLandsInTheBundle)
{
    if (QStandardPaths::findExecutable(QStringLiteral("journalctl")).isEmpty())
        GTEST_SKIP() << "journalctl is not installed";
    ServiceRoot root;
    ASSERT_TRUE(telemetry::CrashReporterConfig::start(telemetry::crashReportsDirectory(), false));
    telemetry::CrashReporter::shared().captureError(QStringLiteral("The store could not be opened."), {}, {});
    writeFile(telemetry::appLogsDirectory() + QStringLiteral("/zelm-assistant.log"), "a log file");

    const DiagnosticsZipResult result = collectDiagnosticsZip(std::nullopt, 1, 1, 30, eightMiB);
    ASSERT_TRUE(result.zipData) << result.error.value_or(QString()).toStdString();
    QStringList reports;
    for (const auto &entry : readZip(*result.zipData)) {
        if (entry.first.startsWith(QStringLiteral("crash-reports/zelm-event-"))) {
            reports << entry.first;
            EXPECT_TRUE(entry.second.contains("The store could not be opened."));
        }
    }
    EXPECT_EQ(reports.size(), 1);
    EXPECT_THAT(result.summary.toStdString(), HasSubstr("\ncrashReports=1\nappLogEntries=1\nunifiedLog(1h)=ok in "));
    QDir(telemetry::applicationStateDirectory()).removeRecursively();
}

} // namespace
} // namespace zelm::test
