/*
 * Checks the WAV player without a sound output: how it works out the duration, moves its position
 * and refuses files it cannot play. Each test writes or generates its file in a temporary
 * directory and opens it through openWavRecordingAudio, whose result is false when the file is
 * refused. Playback itself is not started here, so position changes come from seeking and stopping
 * alone.
 */
#include "recording/playback/WavRecordingAudio.h"

#include "WavFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::recording {
namespace {

using namespace test;

// Speech from espeak-ng, measured with ffprobe: the player's duration must
// agree with what other tools read from the same file.
TEST(RecordingAudio, DurationOfARealWavAgreesWithFfprobe)
{
    // Both tools come from the system, so a machine without them skips the test.
    if (!haveTool("espeak-ng") || !haveTool("ffprobe"))
        GTEST_SKIP() << "espeak-ng and ffprobe are needed";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, QStringLiteral("listen to this recording")}));
    const auto seconds = runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                             QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                                                             QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    ASSERT_TRUE(seconds);
    const QByteArray before = readFile(path);
    auto audio = openWavRecordingAudio(path);
    ASSERT_TRUE(audio);
    // One millisecond of tolerance covers the rounding in the printed seconds.
    EXPECT_NEAR(audio->duration(), seconds->toDouble(), 0.001);
    EXPECT_EQ(audio->currentTime(), 0);
    audio->setCurrentTime(0.5);
    EXPECT_NEAR(audio->currentTime(), 0.5, 0.001);
    audio->setCurrentTime(1e9); // clamped to the end
    EXPECT_NEAR(audio->currentTime(), audio->duration(), 0.001);
    audio->stop();
    EXPECT_EQ(audio->currentTime(), 0);
    audio.reset();
    // Playing only reads the file.
    EXPECT_EQ(readFile(path), before);
}

TEST(RecordingAudio, HeaderClaimingMoreThanTheFileHoldsPlaysWhatIsThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.wav"));
    QByteArray bytes = crashedWav(8000, tone(8000, 0.25));
    // In a plain 44-byte WAV header, offset 40 holds the size of the audio data. The value claims
    // about 2 GB, while 0.25 s at 8000 Hz is 2000 frames, so the duration has to come from the
    // bytes present.
    putLE32(bytes, 40, 0x7fffffff);
    ASSERT_TRUE(writeFile(path, bytes));
    auto audio = openWavRecordingAudio(path);
    ASSERT_TRUE(audio);
    EXPECT_NEAR(audio->duration(), 0.25, 0.001);
}

TEST(RecordingAudio, FilesThatAreNotPcmWavDoNotOpen)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.wav"));
    // Longer than a 44-byte header, so it is refused for its content and not for its length.
    ASSERT_TRUE(writeFile(junk, QByteArray(100, 'z')));
    EXPECT_FALSE(openWavRecordingAudio(junk));
    // A path with no file gives the same empty result as bad content.
    EXPECT_FALSE(openWavRecordingAudio(dir.filePath(QStringLiteral("missing.wav"))));
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    ASSERT_TRUE(writeFile(empty, QByteArray()));
    EXPECT_FALSE(openWavRecordingAudio(empty));
}

} // namespace
} // namespace zelm::recording
