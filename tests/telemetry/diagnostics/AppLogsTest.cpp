// The app-log export reads this process's own lines from real journal files
// written by systemd's journal writer.
#include "DiagnosticsFixture.h"

#include "telemetry/diagnostics/DiagnosticsBundle.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelm::test {
namespace {

using telemetry::AppLogsResult;
using telemetry::DiagnosticsSources;
using telemetry::collectAppLogs;

class AppLogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QString::fromLatin1(journalRemote())))
            GTEST_SKIP() << "systemd-journal-remote is not installed";
        ASSERT_TRUE(m_dir.isValid());
    }

    DiagnosticsSources sourcesFor(const std::vector<JournalEntry> &entries)
    {
        const QString journal = writeJournal(m_dir.path(), entries);
        EXPECT_FALSE(journal.isEmpty());
        DiagnosticsSources sources;
        sources.journalFiles = {journal};
        return sources;
    }

    static QStringList lines(const AppLogsResult &result)
    {
        EXPECT_FALSE(result.error) << result.error.value_or(QString()).toStdString();
        return result.logs.value_or(QString()).split(QLatin1Char('\n'));
    }

    QTemporaryDir m_dir;
};

TEST_F(AppLogsTest, KeepsOnlyThisProcesssSubsystemLinesInsideTheWindowFormatted)
{
    const qint64 at = (QDateTime::currentMSecsSinceEpoch() - 3600 * 1000) / 1000 * 1000 * 1000 + 123000;
    JournalEntry outside{usecAgo(3), QStringLiteral("too old")};
    JournalEntry info{at, QStringLiteral("Launched"), 6, QStringLiteral("lifecycle")};
    JournalEntry warning{at + 1000, QStringLiteral("Token refresh failed"), 4, QStringLiteral("auth")};
    JournalEntry fault{at + 2000, QStringLiteral("Store corrupt"), 2, QStringLiteral("store")};
    JournalEntry notice{at + 3000, QStringLiteral("Resumed"), 5, QStringLiteral("lifecycle")};
    JournalEntry debug{at + 4000, QStringLiteral("tick"), 7, QStringLiteral("push")};
    JournalEntry noLevel{at + 5000, QStringLiteral("no level"), std::nullopt, QStringLiteral("push")};
    JournalEntry otherProcess{at + 6000, QStringLiteral("another copy of us")};
    otherProcess.pid = ::getpid() + 100000;
    JournalEntry otherSubsystem{at + 7000, QStringLiteral("a library's line")};
    otherSubsystem.subsystem = QStringLiteral("org.example.Other");
    JournalEntry noSubsystem{at + 8000, QStringLiteral("stray line")};
    noSubsystem.subsystem.clear();

    const AppLogsResult result = collectAppLogs(
        2, sourcesFor({outside, info, warning, fault, notice, debug, noLevel, otherProcess, otherSubsystem, noSubsystem}));
    const QString stamp = QDateTime::fromMSecsSinceEpoch(at / 1000, Qt::UTC).toString(Qt::ISODateWithMs);
    ASSERT_TRUE(stamp.endsWith(QStringLiteral(".123Z"))) << stamp.toStdString();
    const auto when = [&](int ms) {
        return QDateTime::fromMSecsSinceEpoch(at / 1000 + ms, Qt::UTC).toString(Qt::ISODateWithMs);
    };
    EXPECT_EQ(lines(result), QStringList({
                                 QStringLiteral("Zelm Assistant logs — subsystem=com.zelm.ZelmAssistant window=2.0h entries=6"),
                                 when(0) + QStringLiteral(" [info] lifecycle: Launched"),
                                 when(1) + QStringLiteral(" [error] auth: Token refresh failed"),
                                 when(2) + QStringLiteral(" [fault] store: Store corrupt"),
                                 when(3) + QStringLiteral(" [notice] lifecycle: Resumed"),
                                 when(4) + QStringLiteral(" [debug] push: tick"),
                                 when(5) + QStringLiteral(" [undefined] push: no level"),
                             }));
}

TEST_F(AppLogsTest, SixHundredKibibytesKeepTheNewestLinesWithinTheCapAfterADropNotice)
{
    std::vector<JournalEntry> entries;
    const qint64 first = usecAgo(1);
    for (int i = 0; i < 600; ++i)
        entries.push_back({first + i * 1000, QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(1000, QLatin1Char('x'))});
    const QStringList got = lines(collectAppLogs(6, sourcesFor(entries)));
    ASSERT_GE(got.size(), 3);
    const QRegularExpression header(QStringLiteral("^Zelm Assistant logs — subsystem=com.zelm.ZelmAssistant window=6.0h entries=(\\d+)$"));
    const auto match = header.match(got.front());
    ASSERT_TRUE(match.hasMatch()) << got.front().toStdString();
    EXPECT_EQ(match.captured(1).toInt(), got.size() - 1);

    const QStringList kept = got.mid(2);
    const int dropped = 600 - int(kept.size());
    EXPECT_EQ(got.at(1), QStringLiteral("... (%1 earlier entries dropped to fit 512 KB cap)").arg(dropped));
    qint64 bytes = got.at(1).toUtf8().size() + 1;
    for (const QString &line : kept)
        bytes += line.toUtf8().size() + 1;
    // The notice comes on top of lines that fit the cap; one more line would not.
    EXPECT_LE(bytes - (got.at(1).toUtf8().size() + 1), 524288);
    EXPECT_GT(bytes - (got.at(1).toUtf8().size() + 1) + kept.front().toUtf8().size() + 1, 524288);
    EXPECT_TRUE(kept.back().contains(QStringLiteral("line 0599 "))) << kept.back().left(60).toStdString();
    EXPECT_TRUE(kept.front().contains(QStringLiteral("line %1 ").arg(dropped, 4, 10, QLatin1Char('0'))));
}

TEST_F(AppLogsTest, AnOverlongLineIsCutOnACharacterBoundaryWithAMarker)
{
    // Two-byte characters, so a byte cut could fall inside one.
    const QString message = QStringLiteral("A") + QString(20000, QChar(0x00E9));
    const QStringList got = lines(collectAppLogs(1, sourcesFor({{usecAgo(0.5), message}})));
    ASSERT_EQ(got.size(), 2);
    const QByteArray line = got.at(1).toUtf8();
    EXPECT_LE(line.size(), 32768);
    EXPECT_GE(line.size(), 32768 - 21);
    EXPECT_TRUE(got.at(1).endsWith(QStringLiteral("… (line truncated)")));
    EXPECT_FALSE(got.at(1).contains(QChar::ReplacementCharacter));
}

TEST_F(AppLogsTest, HoursMustBeFiniteAndAreClampedToAWeek)
{
    const DiagnosticsSources sources = sourcesFor({
        {usecAgo(200), QStringLiteral("nine days ago")},
        {usecAgo(100), QStringLiteral("four days ago")},
        {usecAgo(0.25), QStringLiteral("a moment ago")},
    });
    struct Case {
        double hours;
        const char *window; // empty: an error
        int entries;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {std::nan(""), "", 0},
        {inf, "", 0},
        {-inf, "", 0},
        {-5, "0.0", 0},
        {0, "0.0", 0},
        {0.5, "0.5", 1},
        {6, "6.0", 1},
        {120, "120.0", 2},
        {1e9, "168.0", 2},
        {std::numeric_limits<double>::max(), "168.0", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hours);
        const AppLogsResult result = collectAppLogs(c.hours, sources);
        EXPECT_NE(result.logs.has_value(), result.error.has_value());
        if (!*c.window) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(*result.error, QStringLiteral("The log window must be a finite number of hours."));
            continue;
        }
        ASSERT_TRUE(result.logs);
        EXPECT_TRUE(result.logs->startsWith(
            QStringLiteral("Zelm Assistant logs — subsystem=com.zelm.ZelmAssistant window=%1h entries=%2\n")
                .arg(QLatin1String(c.window))
                .arg(c.entries)))
            << result.logs->left(120).toStdString();
        EXPECT_FALSE(result.logs->contains(QStringLiteral("nine days ago")));
    }
}

TEST_F(AppLogsTest, AJournalThatCannotBeOpenedIsAnError)
{
    DiagnosticsSources sources;
    sources.journalFiles = {m_dir.filePath(QStringLiteral("missing.journal"))};
    const AppLogsResult result = collectAppLogs(6, sources);
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.logs);
    EXPECT_TRUE(result.error->startsWith(QStringLiteral("The journal could not be opened: "))) << result.error->toStdString();
}

} // namespace
} // namespace zelm::test
