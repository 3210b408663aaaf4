// The one RIFF chunk walk the store, the header repair and the encoder use.
#include "recording/wav/RiffChunkWalk.h"

#include <QByteArray>

#include <cstring>

#include <gtest/gtest.h>

namespace zelm::recording {
namespace {

// The size field holds the body length without the pad byte, low byte first. With "odd" it reads
// 3, while the chunk takes 8 + 3 + 1 = 12 bytes, so a walk has to add the pad itself to find the
// next header.
QByteArray riffChunk(const char *id, QByteArray body, bool pad = true)
{
    QByteArray out(id, 4);
    const auto size = quint32(body.size());
    for (int i = 0; i < 4; ++i)
        out.append(char((size >> (8 * i)) & 0xff));
    out += body;
    if (pad && (body.size() & 1))
        out.append('\0');
    return out;
}

const QByteArray head = QByteArray("RIFF\xff\xff\xff\xffWAVE", 12);

TEST(RiffChunkWalk, FollowsTheChainWithPadBytesUpToTheEnd)
{
    // Chunks start at 12, at 12 + 8 + 16 = 36 and at 36 + 8 + 3 + 1 = 48, and the last one ends at
    // 60, the file size. Without the pad step the third offset would be 47.
    const QByteArray file = head + riffChunk("fmt ", QByteArray(16, 'f')) + riffChunk("LIST", "odd") + riffChunk("data", "abcd");
    ASSERT_TRUE(RiffChunkWalk::isRiffWave(file));
    RiffChunkWalk walk(file);
    std::vector<std::pair<QByteArray, std::int64_t>> seen;
    while (const auto c = walk.next())
        seen.emplace_back(QByteArray(c->id, 4), c->offset);
    EXPECT_EQ(seen, (std::vector<std::pair<QByteArray, std::int64_t>>{{"fmt ", 12}, {"LIST", 36}, {"data", 48}}));
    EXPECT_EQ(walk.position(), file.size());
    EXPECT_FALSE(walk.failed());
}

TEST(RiffChunkWalk, StopsWhereAHeaderNoLongerFitsAndWhenAReadFails)
{
    // Seven bytes of a header after the first chunk: not a chunk.
    const QByteArray cut = head + riffChunk("fmt ", QByteArray(16, 'f')) + QByteArray("data\x10\x00\x00", 7);
    RiffChunkWalk walk(cut);
    ASSERT_TRUE(walk.next());
    EXPECT_FALSE(walk.next());
    // The position stays at the start of the header that did not fit, 12 + 24, so the seven stray
    // bytes are not counted as walked.
    EXPECT_EQ(walk.position(), 36);

    int reads = 0;
    // A length of 1000 leaves room for many more headers, so the second stop can only come from
    // the failed read.
    RiffChunkWalk failing(1000, [&](std::int64_t, char *header) {
        std::memset(header, 0, 8); // an empty chunk, then the disk fails
        return ++reads == 1;
    });
    ASSERT_TRUE(failing.next());
    EXPECT_FALSE(failing.next());
    EXPECT_TRUE(failing.failed());

    for (const QByteArray &bad : {QByteArray("RIFX\0\0\0\0WAVE", 12), QByteArray("RIFF\0\0\0\0AVI ", 12),
                                  QByteArray("RIFF")})
        EXPECT_FALSE(RiffChunkWalk::isRiffWave(bad)) << bad.toStdString();
}

} // namespace
} // namespace zelm::recording
