// Encoding recordings to AAC-LC .m4a, checked with ffprobe and libavformat.
#include "AudioFixtures.h"

#include "core/Logger.h"
#include "core/ServiceRoot.h"
#include "recording/encoder/AacEncoder.h"
#include "recording/encoder/FfmpegLibraries.h"
#include "telemetry/CrashReporter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace zelm::recording {
namespace {

using test::WavBuilder;

// Keeps breadcrumbs with the thread that left them; can cancel an encode
// when a given step is reached.
class StepReporter : public telemetry::CrashReporter {
public:
    // The thread pointer is kept for comparison with the main thread's and is not dereferenced by
    // the tests.
    struct Step {
        telemetry::Breadcrumb crumb;
        QThread *thread = nullptr;
    };

    // Runs on whichever thread leaves the step. A matching step cancels the token before this call
    // returns, so the encoder sees the cancel at a known point and the cancel tests don't depend
    // on timing.
    void addBreadcrumb(const telemetry::Breadcrumb &breadcrumb) override
    {
        {
            // The lock ends with this inner block, before the cancel below. The mutex is not
            // recursive, so code run by cancel() that came back to this reporter would otherwise
            // deadlock.
            std::lock_guard lock(m_lock);
            m_steps.push_back({breadcrumb, QThread::currentThread()});
        }
        if (breadcrumb.message == m_cancelAt)
            m_cancel.cancel();
    }
    void captureError(const QString &, const Tags &, const QVariantMap &) override {}
    void captureMessage(const QString &message, const Tags &, const QVariantMap &) override
    {
        // Kept because a successful encode is expected to send no message; captured errors are
        // dropped.
        std::lock_guard lock(m_lock);
        m_messages.push_back(message);
    }

    // Must be called before the encode starts: these two fields are written here and read in
    // addBreadcrumb without the lock.
    void cancelAt(const QString &step, CancellationToken token)
    {
        m_cancelAt = step;
        m_cancel = std::move(token);
    }
    // Returns a copy made under the lock, so callers can walk it while a worker may still be
    // adding steps.
    std::vector<Step> steps() const
    {
        std::lock_guard lock(m_lock);
        return m_steps;
    }
    QStringList stepNames() const
    {
        QStringList names;
        for (const Step &step : steps())
            names << step.crumb.message;
        return names;
    }
    QVariantMap dataOf(const QString &name) const
    {
        // The first step with this name wins. A name that was never left gives an empty map, whose
        // values read as null variants.
        for (const Step &step : steps()) {
            if (step.crumb.message == name)
                return step.crumb.data;
        }
        return {};
    }
    QStringList messages() const
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }

private:
    // Guards m_steps and m_messages only. It is mutable so that the const readers can take it.
    mutable std::mutex m_lock;
    std::vector<Step> m_steps;
    QStringList m_messages;
    QString m_cancelAt;
    CancellationToken m_cancel;
};

// Result of one encode carried out of the coroutine: path is set when it succeeded, error when it
// threw. Tests check error first, and only then dereference path.
struct Outcome {
    std::optional<QString> path;
    std::exception_ptr error;
};

// QCoro::waitFor never returns from a task that throws: catch inside.
QCoro::Task<Outcome> encodeCatching(QString wav, CancellationToken cancel)
{
    Outcome outcome;
    try {
        // The task is a named local, so it lives in the coroutine frame for the whole wait, as do
        // wav and cancel, which are taken by value.
        auto task = AudioEncoder::encodeToAAC(wav, cancel);
        outcome.path = co_await task;
    } catch (...) {
        // Holding the exception as a pointer keeps its real type, so a test can rethrow it and
        // tell EncodingError from Cancelled.
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

QByteArray sha(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives an empty array, while an empty file gives a 32-byte hash.
    // The before and after comparisons can therefore also show that a missing WAV was not created.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Root-mean-square and zero-crossing frequency of a stretch of samples.
struct Tone {
    double rms = 0;
    double hz = 0;
};
Tone measure(const std::vector<float> &samples, std::size_t from, std::size_t to, int rate)
{
    // Both figures stay 0 for a range of fewer than two samples. This also keeps the unsigned to -
    // from below from wrapping or being zero, and a test then fails on its tone check instead of
    // dividing by zero.
    Tone tone;
    if (to <= from + 1)
        return tone;
    double sum = 0;
    int crossings = 0;
    for (std::size_t i = from; i < to; ++i) {
        sum += double(samples[i]) * samples[i];
        // Zero counts as positive, so a wave that lands exactly on 0 while changing sign is
        // counted once, not twice. The first sample has no predecessor inside the range and is
        // skipped.
        if (i > from && (samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    tone.rms = std::sqrt(sum / double(to - from));
    // A sine crosses zero twice per cycle, hence the division by 2. For 8000 samples at 16000 Hz
    // the range lasts 0.5 s; 440 crossings are 220 cycles, and 220 / 0.5 gives 440 Hz.
    tone.hz = crossings / 2.0 / (double(to - from) / rate);
    return tone;
}

// Shared ground for the encoder tests. GoogleTest builds a new fixture for each test and each
// parameter, so files and recorded steps don't carry over from one case to the next.
class AacEncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Requested before any encode so that the reporter is made by this factory. If the root
        // already held another kind, the cast below would give null and the test would stop in
        // SetUp.
        m_reporter = &ServiceRoot::current().instance<telemetry::CrashReporter>(
            [] { return std::make_unique<StepReporter>(); });
        m_steps = dynamic_cast<StepReporter *>(m_reporter);
        ASSERT_NE(m_steps, nullptr);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Blocks the test while QCoro::waitFor runs a nested event loop, so a result coming back from
    // a worker can still be delivered to this thread. A default token is one nobody cancels.
    Outcome encode(const QString &wav, CancellationToken cancel = {})
    {
        return QCoro::waitFor(encodeCatching(wav, std::move(cancel)));
    }

    // The folder holds exactly these names.
    void expectFolder(const QStringList &names)
    {
        // The whole listing is compared, so a leftover partial file fails a test just as a missing
        // file does. Both sides are sorted, which lets callers give the names in any order.
        QStringList found = QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
        QStringList expected = names;
        expected.sort();
        EXPECT_EQ(found, expected);
    }

    // Nested so the reporter and the worker pool are this test's own.
    ServiceRoot m_root;
    QTemporaryDir m_dir;
    // Both pointers refer to the same object, which the fixture does not own. The base type is
    // what encodeToAACSync takes; m_steps gives access to the recorded steps.
    telemetry::CrashReporter *m_reporter = nullptr;
    StepReporter *m_steps = nullptr;
};

// One input format and the rate expected in the M4A. The name becomes part of the GoogleTest test
// name, so it must be unique in its suite and hold only letters, digits or underscores.
struct FormatCase {
    const char *name;
    int rate;
    int channels;
    double seconds;
    // Equal to rate when AAC has that rate. 37800 lies between 32000 and 44100 and becomes 44100;
    // 192000 is above the highest AAC rate and comes down to 96000.
    int expectedRate;
};
void PrintTo(const FormatCase &c, std::ostream *os)
{
    *os << c.name;
}

class AacEncoderFormats : public AacEncoderTest, public ::testing::WithParamInterface<FormatCase> {};

// Every rate a capture device gives comes out as AAC-LC of the right length
// and tone, readable by ffprobe and libavformat; rates AAC lacks go up to the
// next one it has.
TEST_P(AacEncoderFormats, EncodesToAacLcOfTheSameLengthAndSound)
{
    const FormatCase c = GetParam();
    // Rounded, not truncated: a product such as 1.3 * 44100 may land just below 57330 in floating
    // point, and truncation would then lose a frame.
    const qint64 frames = qint64(std::lround(c.seconds * c.rate));
    const QString wav = path(QStringLiteral("rec.wav"));
    {
        // The inner block closes the file, which flushes it to disk before the encoder opens it by
        // path.
        QFile out(wav);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(WavBuilder::canonical(c.rate, c.channels, WavBuilder::sine(c.rate, c.channels, frames)));
    }
    const QByteArray before = sha(wav);

    const Outcome outcome = encode(wav);
    ASSERT_FALSE(outcome.error) << "encode threw";
    ASSERT_TRUE(outcome.path);
    // The M4A goes next to the WAV under the same base name.
    EXPECT_EQ(*outcome.path, path(QStringLiteral("rec.m4a")));
    expectFolder({QStringLiteral("rec.wav"), QStringLiteral("rec.m4a")});
    EXPECT_EQ(sha(wav), before) << "the WAV is never changed";

    // Taken from the whole number of frames written, not from c.seconds, so rounding in the frame
    // count does not eat into the tolerance.
    const double seconds = double(frames) / c.rate;
    // The encoder's priming and last partial frame: within two AAC frames.
    const double tolerance = 2.0 * 1024 / c.expectedRate;
    QString error;
    // The output is checked by two readers: the ffprobe program here and libavformat in this
    // process further down.
    const auto probed = test::ffprobe(*outcome.path, &error);
    ASSERT_TRUE(probed) << error.toStdString();
    EXPECT_EQ(probed->codec, QStringLiteral("aac"));
    EXPECT_EQ(probed->profile, QStringLiteral("LC"));
    // ffprobe reports a comma-separated list of names for the MP4 family, so the test looks for
    // one entry instead of comparing the whole text.
    EXPECT_TRUE(probed->formatName.contains(QStringLiteral("m4a"))) << probed->formatName.toStdString();
    EXPECT_EQ(probed->sampleRate, c.expectedRate);
    EXPECT_EQ(probed->channels, c.channels);
    EXPECT_NEAR(probed->duration, seconds, tolerance);

    const auto decoded = test::decodeWithLibav(*outcome.path, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    EXPECT_TRUE(decoded->isAac);
    EXPECT_EQ(decoded->profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(decoded->sampleRate, c.expectedRate);
    EXPECT_EQ(decoded->channels, c.channels);
    EXPECT_NEAR(decoded->duration, seconds, tolerance);
    // Dividing by the rate alone works for the stereo case too only if samples holds one value per
    // frame, so decodeWithLibav must not hand back interleaved channels.
    EXPECT_NEAR(double(decoded->samples.size()) / c.expectedRate, seconds, tolerance);
    // The middle of the file is the 440 Hz sine at amplitude 0.5 (RMS 0.354):
    // catches samples read with the wrong width, order or scale.
    const std::size_t n = decoded->samples.size();
    // The middle half is measured, which keeps the encoder's priming and the padding at the end
    // out of the figures.
    const Tone tone = measure(decoded->samples, n / 4, n * 3 / 4, c.expectedRate);
    // 0.5 divided by the square root of 2 is 0.3536. Samples scaled wrongly by a factor of two
    // would give about 0.18 or 0.71, far outside the margin.
    EXPECT_NEAR(tone.rms, 0.3536, 0.03);
    // A wrong rate shows up here: 44100 Hz samples labelled as 48000 would sound at about 479 Hz.
    EXPECT_NEAR(tone.hz, 440.0, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AacEncoderFormats,
                         ::testing::Values(FormatCase{"mono48k", 48000, 1, 2.5, 48000},
                                           FormatCase{"mono44k1", 44100, 1, 1.3, 44100},
                                           FormatCase{"mono22k05", 22050, 1, 1.0, 22050},
                                           FormatCase{"mono16k", 16000, 1, 1.0, 16000},
                                           FormatCase{"mono8k", 8000, 1, 1.7, 8000},
                                           FormatCase{"stereo44k1", 44100, 2, 1.0, 44100},
                                           FormatCase{"mono37k8Resampled", 37800, 1, 1.0, 44100},
                                           FormatCase{"mono192kResampled", 192000, 1, 0.5, 96000}),
                         [](const auto &info) { return std::string(info.param.name); });

// A complete WAV file as bytes. The cases differ in their chunks but carry the same second of
// sound, so one set of expectations serves them all.
struct LayoutCase {
    const char *name;
    QByteArray wav;
};
void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class AacEncoderLayouts : public AacEncoderTest, public ::testing::WithParamInterface<LayoutCase> {};

// WAV files as other writers lay them out: the chunks are walked, not
// assumed at fixed offsets.
TEST_P(AacEncoderLayouts, ReadsTheDataChunkWhereverItIs)
{
    const QString wav = path(QStringLiteral("layout.wav"));
    {
        QFile out(wav);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(GetParam().wav);
    }
    const Outcome outcome = encode(wav);
    ASSERT_FALSE(outcome.error);
    QString error;
    const auto decoded = test::decodeWithLibav(*outcome.path, &error);
    ASSERT_TRUE(decoded) << error.toStdString();
    // 16000 frames at 16000 Hz last 1 s, and the margin of two AAC frames is 0.128 s.
    EXPECT_NEAR(decoded->duration, 1.0, 2.0 * 1024 / 16000);
    const std::size_t n = decoded->samples.size();
    const Tone tone = measure(decoded->samples, n / 4, n * 3 / 4, 16000);
    EXPECT_NEAR(tone.rms, 0.3536, 0.03) << "header bytes were read as audio, or audio skipped";
    EXPECT_NEAR(tone.hz, 440.0, 5.0);
}

// Mono 16-bit samples, 32000 bytes in all, shared by the layout cases below so that only the
// chunks around them vary.
const QByteArray oneSecond = WavBuilder::sine(16000, 1, 16000);
const QByteArray pcm16k = WavBuilder::pcmFormat(16000, 1);

// Byte strings containing zeros are given with an explicit length, since QByteArray would
// otherwise stop at the first zero. The LIST chunk of the first case has 17 bytes, so it needs a
// pad byte as well.
INSTANTIATE_TEST_SUITE_P(
    Riff, AacEncoderLayouts,
    ::testing::Values(
        LayoutCase{"listAndFactChunks",
                   WavBuilder()
                       .chunk("LIST", QByteArray("INFOISFT\x05\x00\x00\x00zelm\x00", 17))
                       .chunk("fmt ", pcm16k)
                       .chunk("fact", QByteArray("\x80\x3e\x00\x00", 4))
                       .chunk("data", oneSecond)
                       .bytes()},
        // An odd-sized chunk is followed by a pad byte.
        LayoutCase{"oddChunkPadded", WavBuilder().chunk("junk", "abc").chunk("fmt ", pcm16k).chunk("data", oneSecond).bytes()},
        // An 18-byte "fmt " (with cbSize) as some writers make it.
        LayoutCase{"longFmt", WavBuilder().chunk("fmt ", pcm16k + QByteArray(2, '\0')).chunk("data", oneSecond).bytes()},
        LayoutCase{"extensible",
                   WavBuilder().chunk("fmt ", WavBuilder::extensibleFormat(16000, 1)).chunk("data", oneSecond).bytes()},
        // A RIFF size left at its placeholder by a writer that stopped early.
        LayoutCase{"riffSizeZero", WavBuilder().chunk("fmt ", pcm16k).chunk("data", oneSecond).riffSize(0).bytes()},
        // Chunks after the data (e.g. metadata written at the end) are not audio.
        LayoutCase{"trailingChunk",
                   WavBuilder().chunk("fmt ", pcm16k).chunk("data", oneSecond).chunk("LIST", QByteArray(64, 'x')).bytes()}),
    [](const auto &info) { return std::string(info.param.name); });

// A broken input and how its encode must end. messagePrefix is compared with the start of the
// message only, which leaves room for details after it; lastStep is the last breadcrumb left
// before the failure.
struct CorruptCase {
    const char *name;
    std::optional<QByteArray> wav; // none: no file at all
    const char *messagePrefix;
    const char *lastStep;
};
void PrintTo(const CorruptCase &c, std::ostream *os)
{
    *os << c.name;
}

class AacEncoderCorrupt : public AacEncoderTest, public ::testing::WithParamInterface<CorruptCase> {};

// A file that is not a usable WAV fails with the encoding error (so the
// caller uploads the WAV), leaves no M4A behind and stops where it was found.
TEST_P(AacEncoderCorrupt, FailsCleanlyWithEncodingError)
{
    const CorruptCase c = GetParam();
    const QString wav = path(QStringLiteral("bad.wav"));
    // Without a value no file is written at all, which differs from the "empty" case, where a file
    // of zero bytes exists.
    if (c.wav) {
        QFile out(wav);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*c.wav);
    }
    // An older M4A of this recording goes too: it is not this WAV's.
    {
        QFile old(path(QStringLiteral("bad.m4a")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    // For the missing file this is an empty array, and the comparison at the end then holds only
    // if the encode created no readable WAV.
    const QByteArray before = sha(wav);

    const Outcome outcome = encode(wav);
    ASSERT_TRUE(outcome.error) << "encoded to " << outcome.path.value_or(QString()).toStdString();
    try {
        // Rethrown to check the type: the fallback to the WAV depends on an EncodingError, so any
        // other exception counts as a failure.
        std::rethrow_exception(outcome.error);
    } catch (const EncodingError &error) {
        EXPECT_EQ(error.kind(), EncodingError::Kind::ExportFailed);
        EXPECT_TRUE(error.shouldFallBackToWAV());
        EXPECT_TRUE(error.message().startsWith(QLatin1String(c.messagePrefix))) << error.message().toStdString();
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Audio encoding failed: ") + error.message());
        EXPECT_STREQ(error.what(), error.localizedDescription().toUtf8().constData());
    } catch (...) {
        ADD_FAILURE() << "not an EncodingError";
    }
    // For the missing file the folder must end up empty: the stale M4A is removed even when there
    // is no WAV to encode.
    expectFolder(c.wav ? QStringList{QStringLiteral("bad.wav")} : QStringList{});
    EXPECT_EQ(sha(wav), before);
    // With no steps the index is -1, for which value() returns an empty string. The comparison
    // then fails normally instead of reading out of range.
    EXPECT_EQ(m_steps->stepNames().value(m_steps->stepNames().size() - 1), QLatin1String(c.lastStep));
}

// A 16-byte "fmt " body. The cases cut it to 6 bytes under a declared size of 16, and to 12 bytes
// with a matching size, to cover a truncated chunk and one that is too small.
const QByteArray fmt16k = WavBuilder::pcmFormat(16000, 1);

// The last case declares 20000 frames but holds 16384 and 100 more bytes, which is 50 frames. Two
// reads of 8192 succeed, and the third needs 3616 frames and can't get them, so the error names
// frame 16384. In "m4aNamedWav" the literal is split because the "f" would otherwise be read as
// part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Wav, AacEncoderCorrupt,
    ::testing::Values(
        CorruptCase{"missingFile", std::nullopt, "Could not open WAV file: ", "open"},
        CorruptCase{"empty", QByteArray(), "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"sevenBytes", QByteArray("RIFF\0\0\0", 7), "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"notRiff", QByteArray(64, 'x'), "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"m4aNamedWav", QByteArray("\0\0\0\x20" "ftypM4A ", 12) + QByteArray(52, '\0'),
                    "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"headerOnly", WavBuilder().bytes(), "Could not read WAV format: no fmt chunk", "getFileDataFormat"},
        CorruptCase{"noDataChunk", WavBuilder().chunk("fmt ", fmt16k).bytes(), "Could not read WAV format: no data chunk",
                    "getFileDataFormat"},
        CorruptCase{"dataBeforeFmt", WavBuilder().chunk("data", QByteArray(100, '\0')).chunk("fmt ", fmt16k).bytes(),
                    "Could not read WAV format: data chunk before fmt", "getFileDataFormat"},
        CorruptCase{"fmtCutShort", WavBuilder().chunkWithSize("fmt ", 16, fmt16k.left(6)).bytes(),
                    "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"fmtTooSmall", WavBuilder().chunk("fmt ", fmt16k.left(12)).chunk("data", "").bytes(),
                    "Could not read WAV format: ", "getFileDataFormat"},
        CorruptCase{"eightBit", WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 1, 8)).chunk("data", "ab").bytes(),
                    "Could not read WAV format: 8-bit", "getFileDataFormat"},
        CorruptCase{"float32",
                    WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 1, 32, 3)).chunk("data", "abcd").bytes(),
                    "Could not read WAV format: format 3 is not PCM", "getFileDataFormat"},
        CorruptCase{"threeChannels",
                    WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 3)).chunk("data", "abcdef").bytes(),
                    "Could not read WAV format: 3 channels", "getFileDataFormat"},
        CorruptCase{"rateZero", WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(0, 1)).chunk("data", "ab").bytes(),
                    "Could not read WAV format: sample rate 0", "getFileDataFormat"},
        // Data declared beyond the file's end: a recording whose header was
        // never repaired. Two full chunks are read before the data runs out.
        CorruptCase{"dataShorterThanDeclared",
                    WavBuilder()
                        .chunk("fmt ", fmt16k)
                        .chunkWithSize("data", 20000 * 2, WavBuilder::sine(16000, 1, 16384) + QByteArray(100, '\0'))
                        .bytes(),
                    "Read failed at frame 16384: the data ends early", "transcodeLoop.firstWrite"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AacEncoderTest, ReplacesAnOlderM4aAndLeavesNoPartialFile)
{
    const QString wav = path(QStringLiteral("abc.wav"));
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(48000, 1))
                    .chunk("data", WavBuilder::sine(48000, 1, 48000))
                    .write(wav));
    // What an encode cut short by a crash leaves, and an M4A of an older try.
    for (const char *name : {"abc.m4a", "abc.m4a.part"}) {
        // Both leftovers hold bytes that are not M4A data, so the checks below can pass only if a
        // new file took the place of the old one.
        QFile old(path(QLatin1String(name)));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'z'));
    }
    const Outcome outcome = encode(wav);
    ASSERT_FALSE(outcome.error);
    // The exact listing also proves that abc.m4a.part is gone.
    expectFolder({QStringLiteral("abc.wav"), QStringLiteral("abc.m4a")});
    QString error;
    const auto probed = test::ffprobe(*outcome.path, &error);
    ASSERT_TRUE(probed) << error.toStdString();
    EXPECT_NEAR(probed->duration, 1.0, 2.0 * 1024 / 48000);
    EXPECT_TRUE(AudioEncoder::validateMoovAtom(*outcome.path));
}

// FFmpeg's muxer leaves out a track without samples: the file has its
// "moov" but no audio stream, and is accepted like any other.
TEST_F(AacEncoderTest, WavWithoutFramesStillGivesAValidM4a)
{
    const QString wav = path(QStringLiteral("silent.wav"));
    // The data chunk is there but empty. That is a valid WAV, unlike the "noDataChunk" case, which
    // has to fail.
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(48000, 1)).chunk("data", "").write(wav));
    const Outcome outcome = encode(wav);
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(AudioEncoder::validateMoovAtom(*outcome.path));
    const QVariantMap end = m_steps->dataOf(QStringLiteral("transcodeLoop.end"));
    EXPECT_EQ(end.value(QStringLiteral("totalFrames")).toLongLong(), 0);
    EXPECT_EQ(end.value(QStringLiteral("iterations")).toLongLong(), 0);
    // This step belongs to the first chunk written, so an encode without frames goes straight from
    // the loop's begin to its end.
    EXPECT_FALSE(m_steps->stepNames().contains(QStringLiteral("transcodeLoop.firstWrite")));
}

// The steps of a whole encode, all on a worker thread, with the figures a
// support look needs.
TEST_F(AacEncoderTest, RunsOnAWorkerThreadAndLeavesEachStep)
{
    const QString wav = path(QStringLiteral("steps.wav"));
    // With 8192 frames per chunk the loop runs three times: 8192, 8192 and the remaining 3616. The
    // figures checked below follow from this, so a change of chunk size changes them too.
    const qint64 frames = 20000;
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(44100, 2))
                    .chunk("data", WavBuilder::sine(44100, 2, frames))
                    .write(wav));
    const Outcome outcome = encode(wav);
    ASSERT_FALSE(outcome.error);

    // The whole list is compared in order. transcodeLoop.firstWrite appears once although three
    // chunks are written.
    EXPECT_EQ(m_steps->stepNames(),
              (QStringList{"open", "getFileDataFormat", "inputFormat", "createOutput", "setClientDataFormat",
                           "transcodeLoop.begin", "transcodeLoop.firstWrite", "transcodeLoop.end",
                           "disposeOutput.begin", "disposeOutput.done"}));
    for (const StepReporter::Step &step : m_steps->steps()) {
        // The application object lives in the main thread, so this shows that the step was left
        // from somewhere else.
        EXPECT_NE(step.thread, QCoreApplication::instance()->thread()) << step.crumb.message.toStdString();
        EXPECT_EQ(step.crumb.category, QStringLiteral("audio.encode"));
        EXPECT_EQ(step.crumb.level, telemetry::Breadcrumb::Level::Info);
    }
    // Only the file name is reported, without the folder it is in.
    EXPECT_EQ(m_steps->dataOf(QStringLiteral("open")).value(QStringLiteral("file")).toString(), QStringLiteral("steps.wav"));
    const QVariantMap input = m_steps->dataOf(QStringLiteral("inputFormat"));
    EXPECT_EQ(input.value(QStringLiteral("sampleRate")).toDouble(), 44100.0);
    EXPECT_EQ(input.value(QStringLiteral("channels")).toUInt(), 2u);
    EXPECT_EQ(m_steps->dataOf(QStringLiteral("transcodeLoop.firstWrite")).value(QStringLiteral("frames")).toUInt(), 8192u);
    const QVariantMap end = m_steps->dataOf(QStringLiteral("transcodeLoop.end"));
    EXPECT_EQ(end.value(QStringLiteral("totalFrames")).toLongLong(), frames);
    EXPECT_EQ(end.value(QStringLiteral("iterations")).toLongLong(), 3);
    EXPECT_TRUE(m_steps->messages().isEmpty());
}

TEST_F(AacEncoderTest, RefusesToEncodeOnTheMainThread)
{
    const QString wav = path(QStringLiteral("main.wav"));
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 1))
                    .chunk("data", WavBuilder::sine(16000, 1, 1600))
                    .write(wav));
    {
        // An existing M4A, even an empty one, would be deleted if the encoder cleared old output
        // before checking the thread.
        QFile old(path(QStringLiteral("main.m4a")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    // A std::logic_error rather than an EncodingError, since this is a mistake in the calling code
    // and not a problem with the recording.
    EXPECT_THROW(AudioEncoder::encodeToAACSync(wav, {}, *m_reporter), std::logic_error);
    // Stopped before touching any file.
    expectFolder({QStringLiteral("main.wav"), QStringLiteral("main.m4a")});
    // The thread check comes before the first step, "open".
    EXPECT_TRUE(m_steps->steps().empty());
}

// A set of library names that can't all be used, and the text that both the error and the log must
// contain.
struct UnloadableCase {
    const char *name;
    FfmpegLibraries::Sonames sonames;
    const char *missing;
};
void PrintTo(const UnloadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class AacEncoderWithoutFfmpeg : public AacEncoderTest, public ::testing::WithParamInterface<UnloadableCase> {};

// FFmpeg is opened on the first encode. When it can't be, the encode fails
// the way any failed encode does (so the caller uploads the WAV): an
// encoding error naming what is missing, said in the log, no M4A left (an
// older one goes too) and the WAV untouched.
TEST_P(AacEncoderWithoutFfmpeg, FailsWithEncodingErrorNamingWhatIsMissing)
{
    const UnloadableCase &c = GetParam();
    const QString wav = path(QStringLiteral("rec.wav"));
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 1))
                    .chunk("data", WavBuilder::sine(16000, 1, 1600))
                    .write(wav));
    {
        QFile old(path(QStringLiteral("rec.m4a")));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("stale");
    }
    const QByteArray before = sha(wav);
    QStringList logged;
    std::mutex logLock;
    // The sink refers to the two locals above and may be called from the worker, hence the lock.
    // It has to be reset before they go out of scope, so no ASSERT, which would return early, may
    // stand between here and the reset.
    Logger::setSink([&](Logger::Level, const char *, const QString &message) {
        std::lock_guard lock(logLock);
        logged << message;
    });
    // Declared before the worker and used until the join, so it outlives the encode. Constructing
    // it with unusable names does not fail yet, as the libraries are opened on first use.
    FfmpegLibraries ffmpeg(c.sonames);

    std::exception_ptr failure;
    std::optional<QString> encoded;
    // encodeToAACSync refuses the main thread, so it gets a thread of its own. The exception must
    // be caught inside it, because one leaving a std::thread ends the process.
    std::thread worker([&] {
        try {
            encoded = AudioEncoder::encodeToAACSync(wav, {}, *m_reporter, ffmpeg);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // After the join, failure, encoded and logged can be read without a lock: the worker is
    // finished and its writes are visible here.
    worker.join();
    Logger::setSink({});

    ASSERT_TRUE(failure) << "encoded to " << encoded.value_or(QString()).toStdString();
    try {
        std::rethrow_exception(failure);
    } catch (const EncodingError &error) {
        EXPECT_EQ(error.kind(), EncodingError::Kind::ExportFailed);
        EXPECT_TRUE(error.shouldFallBackToWAV());
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("FFmpeg unavailable: ")));
        EXPECT_TRUE(error.message().contains(QLatin1String(c.missing))) << error.message().toStdString();
    } catch (...) {
        ADD_FAILURE() << "not an EncodingError";
    }
    EXPECT_TRUE(logged.join(u'\n').contains(QLatin1String(c.missing))) << logged.join(u'\n').toStdString();
    expectFolder({QStringLiteral("rec.wav")});
    EXPECT_EQ(sha(wav), before);
    // The libraries are loaded before the "open" step, so this failure leaves no breadcrumb at
    // all.
    EXPECT_TRUE(m_steps->steps().empty());
}

// Changes only the avcodec name and leaves the others at their defaults, so the failure comes from
// that one library.
FfmpegLibraries::Sonames withAvcodec(QByteArray soname)
{
    FfmpegLibraries::Sonames sonames;
    sonames.avcodec = std::move(soname);
    return sonames;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, AacEncoderWithoutFfmpeg,
    ::testing::Values(UnloadableCase{"libraryMissing", withAvcodec("libavcodec.so.1"), "Could not load libavcodec.so.1"},
                      // A library that is there but is not libavcodec.
                      UnloadableCase{"functionMissing", withAvcodec("libm.so.6"),
                                     "libm.so.6 has no function avcodec_find_encoder_by_name"}),
    [](const auto &info) { return std::string(info.param.name); });

// A moment at which to cancel, named by the breadcrumb that triggers it.
struct CancelCase {
    const char *name;
    // The step at which the token fires; empty: before the encode starts.
    const char *step;
    // False when the cancel comes after the loop has ended, so that transcodeLoop.end is expected
    // to be there.
    bool stopsTheLoop;
};
void PrintTo(const CancelCase &c, std::ostream *os)
{
    *os << c.name;
}

class AacEncoderCancel : public AacEncoderTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancelled encode ends with Cancelled (not an encoding error, so no
// fallback upload starts) and removes what it had written.
TEST_P(AacEncoderCancel, StopsAndRemovesItsOutput)
{
    const QString wav = path(QStringLiteral("long.wav"));
    // Five seconds are 80000 frames, or ten chunks of at most 8192. A cancel at the first write
    // leaves nine to go, enough to notice an encode that does not stop.
    ASSERT_TRUE(WavBuilder().chunk("fmt ", WavBuilder::pcmFormat(16000, 1))
                    .chunk("data", WavBuilder::sine(16000, 1, 16000 * 5))
                    .write(wav));
    // The reporter and the encode each get a copy of this token. Copies share one state, so
    // cancelling through one is seen through the other.
    const CancellationToken cancel = CancellationToken::create();
    // Tests the first character: an empty step name means the token is cancelled right here,
    // before encode() is called.
    if (*GetParam().step)
        m_steps->cancelAt(QLatin1String(GetParam().step), cancel);
    else
        cancel.cancel();

    const Outcome outcome = encode(wav, cancel);
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), Cancelled);
    // Neither the M4A nor its partial file may remain, even when the output was complete and only
    // waited for its rename.
    expectFolder({QStringLiteral("long.wav")});
    if (GetParam().stopsTheLoop) {
        EXPECT_FALSE(m_steps->stepNames().contains(QStringLiteral("transcodeLoop.end")))
            << "the encode read on after the cancel";
    }
}

INSTANTIATE_TEST_SUITE_P(Points, AacEncoderCancel,
                         ::testing::Values(CancelCase{"beforeStart", "", true},
                                           CancelCase{"duringTheLoop", "transcodeLoop.firstWrite", true},
                                           // The whole file is written: only the rename is left.
                                           CancelCase{"whileFinishing", "disposeOutput.done", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Real files from other writers: speech from espeak-ng and a WAV from
// ffmpeg (which puts a LIST chunk before the data).
TEST_F(AacEncoderTest, EncodesWavFilesFromOtherTools)
{
    const QString speech = path(QStringLiteral("speech.wav"));
    const QString tone = path(QStringLiteral("tone.wav"));
    QString error;
    // Needs the espeak-ng program on the machine, as the next call needs ffmpeg; without them the
    // test fails instead of being skipped.
    ASSERT_TRUE(test::runTool(QStringLiteral("espeak-ng"),
                              {QStringLiteral("-w"), speech, QStringLiteral("The meeting starts at nine tomorrow.")},
                              &error))
        << error.toStdString();
    ASSERT_TRUE(test::runTool(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                               QStringLiteral("-i"), QStringLiteral("sine=frequency=440:sample_rate=32000:duration=3"),
                               QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-c:a"),
                               QStringLiteral("pcm_s16le"), tone},
                              &error))
        << error.toStdString();

    for (const QString &wav : {speech, tone}) {
        // The WAV is probed first because the length and rate of the speech are up to espeak-ng.
        // The output is compared with these figures, not with fixed numbers.
        const auto source = test::ffprobe(wav, &error);
        ASSERT_TRUE(source) << error.toStdString();
        const Outcome outcome = encode(wav);
        ASSERT_FALSE(outcome.error) << wav.toStdString();
        const auto probed = test::ffprobe(*outcome.path, &error);
        ASSERT_TRUE(probed) << error.toStdString();
        EXPECT_EQ(probed->codec, QStringLiteral("aac"));
        EXPECT_EQ(probed->profile, QStringLiteral("LC"));
        // Holds only while both tools write a rate that AAC has, such as the 32000 asked of
        // ffmpeg; any other rate would be resampled.
        EXPECT_EQ(probed->sampleRate, source->sampleRate);
        EXPECT_NEAR(probed->duration, source->duration, 2.0 * 1024 / source->sampleRate) << wav.toStdString();
    }
}

} // namespace
} // namespace zelm::recording
