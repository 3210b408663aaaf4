// WAV header repair against files laid out byte by byte, and against real
// files from ffmpeg and espeak-ng checked with ffprobe.
#include "WavFixtures.h"

#include "recording/store/WavHeaderRepair.h"
#include "RecordingCrashReporter.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zelm::recording;
using namespace zelm::recording::test;

namespace {

class WavHeaderRepairTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    std::int64_t repair(const QString &file)
    {
        return WAVHeaderRepair::repair(file, QFileInfo(file).size(), &reporter);
    }

    QTemporaryDir dir;
    zelm::test::RecordingCrashReporter reporter;
};

// A header with other chunks before "data" so that the data header begins
// at `dataAt`; `audio` bytes follow it.
QByteArray laidOut(qsizetype dataAt, qsizetype audio)
{
    QByteArray out("RIFF\0\0\0\0WAVE", 12);
    out.append(fmtChunk(48000));
    if (dataAt > out.size())
        out.append(chunk("JUNK", QByteArray(dataAt - out.size() - 8, 'x')));
    out.append(QByteArray("data\0\0\0\0", 8));
    out.append(QByteArray(audio, '\x11'));
    return out;
}

struct LayoutCase {
    const char *name;
    qsizetype dataAt;
    qsizetype audio;
    std::int64_t expectedStart;
};

TEST_F(WavHeaderRepairTest, RewritesBothSizesFromTheFileLength)
{
    const LayoutCase cases[] = {
        {"data right after fmt", 36, 1'000'000, 44},
        {"larger header", 4088, 5000, 4096},
        {"data id in the window's last four bytes", 8188, 3000, 8196},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        QByteArray bytes = laidOut(c.dataAt, c.audio);
        ASSERT_EQ(bytes.mid(c.dataAt, 4), "data");
        ASSERT_TRUE(writeFile(file, bytes));
        const auto size = bytes.size();

        EXPECT_EQ(repair(file), c.expectedStart);
        const QByteArray after = readFile(file);
        ASSERT_EQ(after.size(), size);
        EXPECT_EQ(le32(after, 4), std::uint32_t(size - 8));
        EXPECT_EQ(le32(after, c.dataAt + 4), std::uint32_t(size - c.expectedStart));
        // Nothing but the two size fields changed.
        putLE32(bytes, 4, std::uint32_t(size - 8));
        putLE32(bytes, c.dataAt + 4, std::uint32_t(size - c.expectedStart));
        EXPECT_EQ(after, bytes);
    }
}

TEST_F(WavHeaderRepairTest, TakesTheDataChunkNotADataWordInsideAnotherChunk)
{
    // A LIST chunk whose text holds "data" stands before the real chunk.
    QByteArray list("INFOICMT\x05\0\0\0data\0", 17);
    const QByteArray bytes = crashedWav(16000, tone(16000, 0.5), chunk("LIST", list));
    const qsizetype realData = bytes.lastIndexOf("data\0\0\0\0");
    ASSERT_GT(realData, bytes.indexOf("data"));
    const QString file = path(QStringLiteral("list.wav"));
    ASSERT_TRUE(writeFile(file, bytes));

    EXPECT_EQ(repair(file), realData + 8);
    const QByteArray after = readFile(file);
    EXPECT_EQ(le32(after, realData + 4), std::uint32_t(bytes.size() - realData - 8));
    EXPECT_EQ(after.mid(12, realData - 12), bytes.mid(12, realData - 12)) << "the LIST chunk is left alone";
}

TEST_F(WavHeaderRepairTest, FindsDataAfterAnOddChunkWrittenWithoutItsPadByte)
{
    QByteArray odd = chunk("note", QByteArray("abc", 3));
    odd.chop(1); // no pad byte
    const QByteArray bytes = crashedWav(16000, tone(16000, 0.1), odd);
    const qsizetype dataAt = 36 + odd.size();
    ASSERT_EQ(bytes.mid(dataAt, 4), "data");
    const QString file = path(QStringLiteral("odd.wav"));
    ASSERT_TRUE(writeFile(file, bytes));
    EXPECT_EQ(repair(file), dataAt + 8);
    EXPECT_EQ(le32(readFile(file), dataAt + 4), std::uint32_t(bytes.size() - dataAt - 8));
}

TEST_F(WavHeaderRepairTest, PlacesAMissingMarkerWhereTheChunkChainEnds)
{
    // "fmt " then zeros: the walk steps 8 bytes at a time from 36 and stops
    // at 8188, the first header that would not fit in the window.
    QByteArray bytes("RIFF\0\0\0\0WAVE", 12);
    bytes.append(fmtChunk(16000));
    bytes.append(QByteArray(20000, '\0'));
    const QString file = path(QStringLiteral("zeros.wav"));
    ASSERT_TRUE(writeFile(file, bytes));

    EXPECT_EQ(repair(file), 8196);
    const QByteArray after = readFile(file);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_EQ(after.mid(8188, 4), "data");
    EXPECT_EQ(le32(after, 8192), std::uint32_t(bytes.size() - 8196));

    // Idempotent: a second run finds the marker and writes the same bytes.
    EXPECT_EQ(repair(file), 8196);
    EXPECT_EQ(readFile(file), after);
}

TEST_F(WavHeaderRepairTest, OddAndShortFilesNeverGrowOrCrash)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool riffSizeWritten;
    };
    QByteArray nineteen("RIFF\0\0\0\0WAVEabcdefg", 19);
    QByteArray markerAtEnd("RIFF\0\0\0\0WAVE", 12);
    markerAtEnd.append(chunk("JUNK", QByteArray(30, 'j')));
    markerAtEnd.append("data\x01\x02", 6); // header cut off by the end of the file
    QByteArray pastTheEnd("RIFF\0\0\0\0WAVE", 12);
    pastTheEnd.append(QByteArray("JUNK\xff\xff\x00\x00", 8));
    pastTheEnd.append(QByteArray(9000, 'j'));
    QByteArray notWav("MThd\0\0\0\x06\0\x01\0\x02 some other file with data in it", 44);
    const Case cases[] = {
        {"19 bytes without a marker", nineteen, true},
        {"data header in the last bytes", markerAtEnd, true},
        {"chunk size past the end", pastTheEnd, true},
        {"not a RIFF file", notWav, false},
        {"header only, shorter than RIFF", QByteArray("RIFF\0\0", 6), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(file, c.bytes));
        EXPECT_EQ(repair(file), 44);
        QByteArray expected = c.bytes;
        if (c.riffSizeWritten)
            putLE32(expected, 4, std::uint32_t(c.bytes.size() - 8));
        EXPECT_EQ(readFile(file), expected);
    }
    EXPECT_EQ(WAVHeaderRepair::repair(path(QStringLiteral("missing.wav")), 1000, &reporter), 44);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing.wav"))));
}

TEST_F(WavHeaderRepairTest, LeavesABreadcrumbWithTheSizes)
{
    const QString file = path(QStringLiteral("crumb.wav"));
    const QByteArray bytes = crashedWav(16000, tone(16000, 0.1));
    ASSERT_TRUE(writeFile(file, bytes));
    repair(file);
    const auto crumbs = reporter.breadcrumbs();
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0].level, zelm::telemetry::Breadcrumb::Level::Warning);
    EXPECT_EQ(crumbs[0].category, "recording");
    EXPECT_EQ(crumbs[0].message, "Repaired WAV header");
    EXPECT_EQ(crumbs[0].data.value("fileSize").toLongLong(), bytes.size());
    EXPECT_EQ(crumbs[0].data.value("audioDataStart").toLongLong(), 44);
}

// Real files cut short mid-data, as a crash leaves them: after the repair
// ffprobe reads exactly the audio that is on disk.
TEST_F(WavHeaderRepairTest, RealFilesCutShortReadBackWholeInFfprobe)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe") || !haveTool("espeak-ng"))
        GTEST_SKIP() << "ffmpeg, ffprobe and espeak-ng are needed";
    const QString withList = path(QStringLiteral("ffmpeg.wav"));
    // The comment "data" lands inside the LIST chunk ahead of the audio.
    ASSERT_TRUE(runTool(QStringLiteral("ffmpeg"),
                        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=16000:duration=2", "-ac", "1", "-c:a", "pcm_s16le",
                         "-metadata", "comment=data", withList}));
    const QString speech = path(QStringLiteral("espeak.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"), {"-w", speech, "recording saved after a crash"}));

    for (const QString &file : {withList, speech}) {
        SCOPED_TRACE(file.toStdString());
        QByteArray bytes = readFile(file);
        const qsizetype dataAt = bytes.lastIndexOf("data", bytes.size() / 4);
        ASSERT_GT(dataAt, 12);
        if (file == withList) {
            ASSERT_LT(bytes.indexOf("data"), dataAt) << "ffmpeg should have written \"data\" inside LIST";
        }
        // Cut mid-data (an odd length: half a sample at the end) and make
        // the sizes stale the way an open writer leaves them.
        const qsizetype cut = dataAt + 8 + (bytes.size() - dataAt - 8) / 2 + 1;
        bytes.truncate(cut);
        putLE32(bytes, 4, 0);
        putLE32(bytes, dataAt + 4, 0);
        ASSERT_TRUE(writeFile(file, bytes));

        EXPECT_EQ(repair(file), dataAt + 8);
        auto probed = probe(file);
        ASSERT_TRUE(probed);
        EXPECT_EQ(probed->samples, (cut - dataAt - 8) / 2);
        EXPECT_EQ(probed->sampleRate, file == withList ? 16000 : 22050);
    }
}

} // namespace
