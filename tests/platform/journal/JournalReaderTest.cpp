// The journal reader over real journal files written by systemd's journal
// writer: which entries it hands over, with which fields, and its errors.
#include "DiagnosticsFixture.h"

#include "platform/journal/JournalReader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace zelm::test {
namespace {

// Writes known entries into a real journal file, reads them back through JournalReader and
// compares what arrives. The reader filters by this subsystem, by process id and by a start time,
// and hands each match to a callback. Inside this namespace JournalEntry is the fixture's type for
// writing, while zelm::JournalEntry is what the reader returns. The tests need
// systemd-journal-remote to write the files and are skipped without it.
const QByteArray subsystem("com.zelm.ZelmAssistant");

class JournalReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QString::fromLatin1(journalRemote())))
            GTEST_SKIP() << "systemd-journal-remote is not installed";
        ASSERT_TRUE(m_dir.isValid());
    }

    // Writes the entries to a journal file and collects what the reader hands over for this
    // process from fromUsec on. A caller that passes error gets the reader's failure to judge
    // itself; without it a failure fails the test.
    std::vector<zelm::JournalEntry> read(const std::vector<JournalEntry> &written, qint64 fromUsec,
                                         std::optional<JournalError> *error = nullptr)
    {
        JournalLocation where;
        where.files = {writeJournal(m_dir.path(), written)};
        // An empty path means the journal was not written, which would otherwise look like a fault
        // of the reader.
        EXPECT_FALSE(where.files.front().isEmpty());
        std::vector<zelm::JournalEntry> entries;
        const auto failed = JournalReader::read(where, subsystem, ::getpid(), fromUsec,
                                                [&](const zelm::JournalEntry &entry) { entries.push_back(entry); });
        if (error)
            *error = failed;
        else
            EXPECT_FALSE(failed) << failed->reason.toStdString();
        return entries;
    }

    QTemporaryDir m_dir;
};

TEST_F(JournalReaderTest, OnlyThisProcesssSubsystemFromTheStartTimeOnWithTheirFields)
{
    const qint64 at = usecAgo(1);
    // 1000 microseconds too early; the entry written exactly at the start time has to be included.
    JournalEntry before{at - 1000, QStringLiteral("before the start")};
    JournalEntry first{at, QStringLiteral("Launched"), 6, QStringLiteral("lifecycle")};
    JournalEntry noLevel{at + 1000, QStringLiteral("no level"), std::nullopt, QStringLiteral("push")};
    JournalEntry otherProcess{at + 2000, QStringLiteral("another copy of us")};
    // Differs from this process only in its id, so the process filter alone has to drop it.
    otherProcess.pid = ::getpid() + 100000;
    JournalEntry otherSubsystem{at + 3000, QStringLiteral("not ours")};
    otherSubsystem.subsystem = QStringLiteral("org.example.Other");
    JournalEntry last{at + 4000, QStringLiteral("Quit"), 3, QStringLiteral("quit")};

    const auto entries = read({before, first, noLevel, otherProcess, otherSubsystem, last}, at);
    // Of the six entries three remain: one is too early, one has another process id and one
    // another subsystem. Fatal, because the checks below index into the result.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].realtimeUsec, at);
    // The level was written as the number 6 and is read back as the text the journal stores.
    EXPECT_EQ(entries[0].priority, QByteArray("6"));
    EXPECT_EQ(entries[0].category, QStringLiteral("lifecycle"));
    EXPECT_EQ(entries[0].message, QStringLiteral("Launched"));
    // A missing level stays missing instead of turning into some default.
    EXPECT_EQ(entries[1].priority, std::nullopt);
    EXPECT_EQ(entries[1].message, QStringLiteral("no level"));
    EXPECT_EQ(entries[2].priority, QByteArray("3"));
    EXPECT_EQ(entries[2].category, QStringLiteral("quit"));
}

TEST_F(JournalReaderTest, AJournalThatCannotBeOpenedIsAnOpenError)
{
    JournalLocation where;
    where.files = {m_dir.filePath(QStringLiteral("missing.journal"))};
    int calls = 0;
    // The failure comes back as the return value, and the callback must not have run before it.
    const auto failed = JournalReader::read(where, subsystem, ::getpid(), 0, [&](const zelm::JournalEntry &) { ++calls; });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, JournalError::Kind::open);
    EXPECT_FALSE(failed->reason.isEmpty());
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace zelm::test
