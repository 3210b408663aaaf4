/*
 * Checks the steps sound goes through on its way into a recording: float samples are mixed down
 * and turned into 16-bit ones, system audio is resampled and added to a mix, and WavWriter puts
 * samples on disk. The WAV tests write through the writer and read the file back with WavFile, so
 * header and samples are judged as a separate reader finds them. All input is made up in the
 * tests, with values whose results can be worked out by hand. The fixture gives each WAV test a
 * fresh folder; the one test that lowers the process's file size limit puts it back itself.
 */
#include "WavFile.h"

#include "recording/capture/PcmConversion.h"
#include "recording/capture/RecordingInputGainPreference.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/capture/WavWriter.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <limits>

#include <sys/resource.h>

namespace zelm::recording::test {
namespace {

struct SampleCase {
    float in;
    qint16 out;
};

TEST(PcmConversionTest, FloatToInt16RoundsAndSaturates)
{
    // The scale is 32768 and the result goes to the nearest step: 0.5 gives 16384, 0.00001 is 0.33
    // of a step and gives 0, 0.00002 is 0.66 of a step and gives 1.
    const SampleCase cases[] = {
        {0.0f, 0},
        {0.5f, 16384},
        {-0.5f, -16384},
        {1.0f, 32767},     // full scale clips to the largest positive value
        {-1.0f, -32768},
        {1.7f, 32767},     // over full scale saturates, never wraps
        {-3.0f, -32768},
        {1e9f, 32767},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {0.00001f, 0},
        {0.00002f, 1},
    };
    for (const SampleCase &c : cases) {
        // No case expects 123, so an output left unwritten fails the check.
        qint16 out = 123;
        floatToInt16(&c.in, 1, &out);
        EXPECT_EQ(out, c.out) << "input " << c.in;
    }
}

TEST(PcmConversionTest, DownmixAveragesChannelsAndAppliesGain)
{
    // Three interleaved frames of two channels. With gain 2 the first gives (0.5 + 0.1) / 2 * 2 =
    // 0.6.
    const float stereo[] = {0.5f, 0.1f, -0.2f, -0.4f, 1.0f, 1.0f};
    float mono[3];
    downmixToMono(stereo, 3, 2, 2.0f, mono);
    EXPECT_FLOAT_EQ(mono[0], 0.6f);
    EXPECT_FLOAT_EQ(mono[1], -0.6f);
    EXPECT_FLOAT_EQ(mono[2], 2.0f) << "gain can push past full scale; conversion saturates later";

    // One frame of six channels: the sum 1.8 is divided by 6, which gives 0.3.
    const float six[] = {0.6f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f};
    downmixToMono(six, 1, 6, 1.0f, mono);
    EXPECT_FLOAT_EQ(mono[0], 0.3f);
}

TEST(RecordingInputGainPreferenceTest, ClampKeepsTheGainBetweenOneAndFour)
{
    // NaN compares false with both bounds, so its result of 1.0 is pinned here beside the ordinary
    // cases.
    const std::pair<float, float> cases[] = {
        {-2.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f},  {1.5f, 1.5f},
        {4.0f, 4.0f},  {4.01f, 4.0f}, {std::numeric_limits<float>::infinity(), 4.0f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(RecordingInputGainPreference::clamp(in), out) << in;
}

class WavWriterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + QStringLiteral("/out.wav"); }
};

// After every append the file on disk is a complete WAV: a process killed
// at any point between appends leaves a file every reader can open.
TEST_F(WavWriterTest, FileIsConsistentAfterEveryAppend)
{
    QString error;
    auto writer = WavWriter::create(path(), 44100, &error);
    ASSERT_TRUE(writer) << error.toStdString();
    WavFile wav = WavFile::read(path());
    ASSERT_EQ(wav.bytes.size(), 44);
    EXPECT_EQ(wav.bytes.left(4), "RIFF");
    EXPECT_EQ(wav.bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.bytes.mid(36, 4), "data");
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36 while there is no audio.
    EXPECT_EQ(wav.riffSize(), 36u);
    EXPECT_EQ(wav.dataSize(), 0u);
    EXPECT_EQ(wav.sampleRate(), 44100u);
    EXPECT_EQ(wav.channels(), 1u);
    EXPECT_EQ(wav.bits(), 16u);
    // Bytes per second, at offset 28: 44100 samples * 1 channel * 2 bytes = 88200.
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(wav.bytes.constData() + 28), 88200u);

    std::vector<std::int16_t> expected;
    // The 0 is an append of nothing, which must succeed and leave the file as it is.
    for (int count : {1, 4096, 17, 0, 3000}) {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
        // A ramp from -32768 in steps of 37 that wraps after 1772 samples: it covers both signs,
        // and a lost or shifted sample shows.
        for (int i = 0; i < count; ++i)
            samples[std::size_t(i)] = std::int16_t((i * 37) % 65536 - 32768);
        ASSERT_TRUE(writer->append(samples.data(), count, &error)) << error.toStdString();
        expected.insert(expected.end(), samples.begin(), samples.end());
        wav = WavFile::read(path());
        EXPECT_EQ(wav.bytes.size(), 44 + qsizetype(expected.size()) * 2);
        EXPECT_EQ(wav.dataSize(), expected.size() * 2);
        EXPECT_EQ(wav.riffSize(), std::uint32_t(wav.bytes.size() - 8));
    }
    writer->close();
    EXPECT_EQ(WavFile::read(path()).samples(), expected);
    EXPECT_FALSE(writer->append(expected.data(), 1, &error));
}

TEST_F(WavWriterTest, CreateFailsWithAReason)
{
    QString error;
    EXPECT_FALSE(WavWriter::create(dir.path() + QStringLiteral("/no/such/dir/a.wav"), 48000, &error));
    EXPECT_FALSE(error.isEmpty());
    // A sample rate of 0 is refused without leaving a file behind.
    EXPECT_FALSE(WavWriter::create(path(), 0, &error));
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// A write that hits a file size limit (a full disk behaves alike) fails
// without breaking the file: the header keeps describing the audio written
// before, and the next append goes where the failed one started.
TEST_F(WavWriterTest, FailedAppendLeavesTheFileConsistent)
{
    QString error;
    auto writer = WavWriter::create(path(), 48000, &error);
    ASSERT_TRUE(writer);
    const std::vector<std::int16_t> first(40, 1000);
    ASSERT_TRUE(writer->append(first.data(), 40, &error));

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default. Ignored, it lets the write fail with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The file has 124 bytes by now, so 50 of the next append's 200 bytes fit: the write breaks
    // off midway, not at its start. Only the soft limit is lowered, so it can be raised again.
    limited.rlim_cur = 44 + 80 + 50;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<std::int16_t> tooMuch(100, 2000);
    // The result is kept and checked later: an ASSERT failing here would return with the lowered
    // limit still in force for the tests that follow.
    const bool appended = writer->append(tooMuch.data(), 100, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(appended);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(writer->dataBytes(), 80);
    EXPECT_EQ(WavFile::read(path()).dataSize(), 80u);

    const std::vector<std::int16_t> after(10, 3000);
    ASSERT_TRUE(writer->append(after.data(), 10, &error)) << error.toStdString();
    writer->close();
    const WavFile wav = WavFile::read(path());
    // 80 bytes from the first append and 20 from the last. The size also shows that nothing of the
    // failed append remains past the end.
    EXPECT_EQ(wav.bytes.size(), 44 + 100);
    EXPECT_EQ(wav.dataSize(), 100u);
    const auto samples = wav.samples();
    EXPECT_EQ(samples[39], 1000);
    EXPECT_EQ(samples[40], 3000);
    EXPECT_EQ(samples[49], 3000);
}

TEST_F(WavWriterTest, NeverOverwritesAnExistingFile)
{
    QFile existing(path());
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    QString error;
    EXPECT_FALSE(WavWriter::create(path(), 48000, &error));
    EXPECT_EQ(WavFile::read(path()).bytes, "keep me");
}

TEST(SystemAudioPlayerTest, SameRatePassesSamplesThrough)
{
    SystemAudioPlayer player;
    const float in[] = {0.1f, 0.2f, 0.3f, 0.4f};
    player.scheduleBuffer(in, 4);
    float mix[6] = {1, 1, 1, 1, 1, 1};
    // Frames scheduled before play() stay queued: they are neither mixed nor dropped, and the next
    // call finds all four.
    EXPECT_EQ(player.mixInto(mix, 6, 48000), 0) << "nothing before play";
    player.play();
    EXPECT_EQ(player.mixInto(mix, 6, 48000), 4) << "starved: the rest stays silent";
    EXPECT_FLOAT_EQ(mix[0], 1.1f);
    EXPECT_FLOAT_EQ(mix[3], 1.4f);
    EXPECT_FLOAT_EQ(mix[4], 1.0f);
    EXPECT_EQ(player.queuedFrames(), 0);
}

// A ramp resampled in several calls comes out as the same ramp at the new
// rate, with no seam at the call boundaries.
TEST(SystemAudioPlayerTest, ResamplesAcrossCallsWithoutSeams)
{
    struct Case {
        int outputRate;
        double step;
    };
    // The step is how many queued frames one output frame covers: 48000 / 16000 = 3, so output
    // frame 100 must equal ramp frame 300, or 0.00625.
    for (const Case c : {Case{24000, 2.0}, Case{16000, 3.0}, Case{44100, 48000.0 / 44100.0}, Case{96000, 0.5}}) {
        SystemAudioPlayer player;
        player.play();
        std::vector<float> ramp(48000);
        for (std::size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = float(i) / 48000.0f;
        player.scheduleBuffer(ramp.data(), qsizetype(ramp.size()));
        std::vector<float> out(2000, 0.0f);
        qsizetype at = 0;
        // The pieces add up to 2000 frames, which take at most 6000 of the 48000 queued, so the
        // player never starves. The odd sizes make calls end between two input frames at some
        // rates.
        for (qsizetype piece : {333, 1, 700, 966})
            at += player.mixInto(out.data() + at, piece, c.outputRate);
        ASSERT_EQ(at, 2000) << c.outputRate;
        // The tolerance is under half a ramp step (1 / 48000 is about 2.1e-5). At 96000 every
        // other output frame lies midway between two input frames, so taking the nearest one would
        // fail.
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], float(double(i) * c.step / 48000.0), 1e-5) << c.outputRate << " at " << i;
    }
}

TEST(SystemAudioPlayerTest, QueueIsBoundedAndStopDropsIt)
{
    SystemAudioPlayer player;
    player.play();
    std::vector<float> second(48000, 0.5f);
    // Ten seconds of audio are offered, 480000 frames, and the queue must stop at its bound.
    for (int i = 0; i < 10; ++i)
        player.scheduleBuffer(second.data(), qsizetype(second.size()));
    EXPECT_EQ(player.queuedFrames(), SystemAudioPlayer::maxQueued);
    player.stop();
    EXPECT_EQ(player.queuedFrames(), 0);
    EXPECT_FALSE(player.isPlaying());
}

} // namespace
} // namespace zelm::recording::test
