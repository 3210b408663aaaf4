// The "moov" check walks top-level MPEG-4 boxes.
#include "AudioFixtures.h"

#include "recording/encoder/AacEncoder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <ostream>

namespace zelm::recording {
namespace {

// The size field takes whatever the caller gives and is not checked against the payload, so a case
// can declare too much, too little, 0 or 1. An honest size is 8 plus the payload length.
QByteArray box(const char type[4], quint32 size, const QByteArray &payload = {})
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(size, out.data());
    out.append(type, 4);
    out.append(payload);
    return out;
}

// A box of exactly its declared size.
QByteArray fullBox(const char type[4], int payloadSize)
{
    return box(type, quint32(8 + payloadSize), QByteArray(payloadSize, '\x11'));
}

// A size field of 1 says that the real size follows the type as 64 bits. The header is then 16
// bytes long and counts towards `size`, so an honest value is 16 + payloadSize.
QByteArray largeBox(const char type[4], quint64 size, int payloadSize)
{
    QByteArray out = box(type, 1);
    QByteArray large(8, '\0');
    qToBigEndian<quint64>(size, large.data());
    return out + large + QByteArray(payloadSize, '\x22');
}

// `valid` is the answer expected from both forms of the check, the one on bytes and the one on a
// path.
struct MoovCase {
    const char *name;
    QByteArray file;
    bool valid;
};
// GoogleTest finds this by its argument type and prints the name instead of the raw bytes of the
// file.
void PrintTo(const MoovCase &c, std::ostream *os)
{
    *os << c.name;
}

class MoovWalk : public ::testing::TestWithParam<MoovCase> {};

TEST_P(MoovWalk, FindsMoovOnlyAmongTopLevelBoxes)
{
    const MoovCase c = GetParam();
    EXPECT_EQ(AudioEncoder::validateMoovAtom(c.file), c.valid);
    // The file-based walk (seeking, not reading it all) agrees.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("f.m4a"));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(c.file);
    // Closing flushes the buffered bytes; without it the walk by path could see a shorter file
    // than the walk in memory.
    out.close();
    EXPECT_EQ(AudioEncoder::validateMoovAtom(path), c.valid);
}

// The leading "ftyp" box takes 32 bytes, so the second box starts at offset 32. In
// moovOnlyInsidePayload the "mdat" box is 24 bytes long and the walk steps from 32 to 56, the end,
// past the inner "moov". In largeSizeBeyondFile adding the size to 32 would wrap round to 27 in 64
// bits, so a plain sum would look as if it were inside the file. The last argument turns each name
// into a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boxes, MoovWalk,
    ::testing::Values(
        MoovCase{"ftypThenMoov", fullBox("ftyp", 24) + fullBox("moov", 100), true},
        MoovCase{"moovAfterMdat", fullBox("ftyp", 24) + fullBox("free", 0) + fullBox("mdat", 5000) + fullBox("moov", 40),
                 true},
        MoovCase{"boxesEndWithoutMoov", fullBox("ftyp", 24) + fullBox("mdat", 300), false},
        // "moov" inside another box's payload is not a top-level box.
        MoovCase{"moovOnlyInsidePayload", fullBox("ftyp", 24) + box("mdat", 8 + 16, fullBox("moov", 8)), false},
        MoovCase{"moovHeaderWithSizeZero", fullBox("ftyp", 24) + box("moov", 0), true},
        MoovCase{"moovTruncatedHeaderStillCounts", fullBox("ftyp", 24) + box("moov", 5000), true},
        // A 64-bit size (an mdat over 4 GiB is written so) is followed.
        MoovCase{"largeSizeThenMoov", fullBox("ftyp", 24) + largeBox("mdat", 16 + 64, 64) + fullBox("moov", 8), true},
        MoovCase{"largeSizeTooSmall", fullBox("ftyp", 24) + largeBox("mdat", 12, 64) + fullBox("moov", 8), false},
        MoovCase{"largeSizeCutShort", fullBox("ftyp", 24) + box("mdat", 1, QByteArray(4, '\0')), false},
        MoovCase{"largeSizeBeyondFile", fullBox("ftyp", 24) + largeBox("mdat", ~quint64(0) - 4, 8) + fullBox("moov", 8),
                 false},
        // Size 0: the box runs to the end of the file, so nothing follows it.
        MoovCase{"sizeZeroBeforeMoov", fullBox("ftyp", 24) + box("mdat", 0, QByteArray(40, '\0')) + fullBox("moov", 8),
                 false},
        MoovCase{"sizeBelowHeader", fullBox("ftyp", 24) + box("free", 4) + fullBox("moov", 8), false},
        MoovCase{"lastBoxClaimsTooMuch", fullBox("ftyp", 24) + box("mdat", 1000, QByteArray(20, '\0')), false},
        MoovCase{"sevenBytes", QByteArray("\0\0\0\x08moo", 7), false},
        MoovCase{"empty", QByteArray(), false},
        MoovCase{"trailingBytesShorterThanAHeader", fullBox("ftyp", 24) + QByteArray("moov", 4), false}),
    [](const auto &info) { return std::string(info.param.name); });

// Neither path can be read as a file, and the check has to answer false for both.
TEST(MoovWalkFiles, MissingOrUnreadableFileIsInvalid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(AudioEncoder::validateMoovAtom(dir.filePath(QStringLiteral("none.m4a"))));
    EXPECT_FALSE(AudioEncoder::validateMoovAtom(dir.path())) << "a folder";
}

// Files from ffmpeg itself, with "moov" at the end and moved to the front,
// and the same file cut before its "moov" (an encode that died mid-way).
TEST(MoovWalkFiles, AgreesWithFilesMadeByFfmpeg)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tail = dir.filePath(QStringLiteral("tail.m4a"));
    const QString front = dir.filePath(QStringLiteral("front.m4a"));
    QString error;
    for (const QString &out : {tail, front}) {
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                         QStringLiteral("-i"), QStringLiteral("sine=frequency=300:sample_rate=44100:duration=2"),
                         QStringLiteral("-c:a"), QStringLiteral("aac")};
        // Both encodes are the same but for this flag, which makes ffmpeg move "moov" ahead of the
        // audio data. It has to come before the output path, since ffmpeg applies options to the
        // file named after them.
        if (out == front)
            args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
        args << out;
        ASSERT_TRUE(test::runTool(QStringLiteral("ffmpeg"), args, &error)) << error.toStdString();
    }
    EXPECT_TRUE(AudioEncoder::validateMoovAtom(tail));
    EXPECT_TRUE(AudioEncoder::validateMoovAtom(front));

    QFile file(tail);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The type stands 4 bytes into the box, after the size, so stepping back 4 gives the start of
    // the box. The search runs from the end because "moov" comes last in this file and the audio
    // data before it could hold the same letters by chance.
    const qsizetype moovAt = bytes.lastIndexOf("moov") - 4;
    ASSERT_GT(moovAt, 0);
    // Cut right before the box, or inside its header: no "moov" any more.
    EXPECT_TRUE(AudioEncoder::validateMoovAtom(bytes));
    EXPECT_FALSE(AudioEncoder::validateMoovAtom(bytes.left(moovAt)));
    // Six bytes leave the size and "mo", less than the 8 bytes of a whole header.
    EXPECT_FALSE(AudioEncoder::validateMoovAtom(bytes.left(moovAt + 6)));

    QFile faststart(front);
    ASSERT_TRUE(faststart.open(QIODevice::ReadOnly));
    const QByteArray fs = faststart.readAll();
    EXPECT_LT(fs.indexOf("moov"), fs.indexOf("mdat")) << "faststart puts moov first";
}

} // namespace
} // namespace zelm::recording
