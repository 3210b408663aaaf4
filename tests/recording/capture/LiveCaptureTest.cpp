// Real capture: our private PulseAudio server, tones played with paplay,
// files checked with ffprobe.
#include "PrivatePulseServer.h"
#include "RecorderFixture.h"
#include "Wait.h"

#include "core/SystemScheduler.h"
#include "recording/capture/StoreRecordingRegistry.h"
#include "recording/capture/SystemAudioCapture.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/store/LocalRecordingStore.h"
#include "platform/audio/PulseAppsMonitor.h"


#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zelm::recording::test {
namespace {

struct Probe {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double duration = -1;
};

// What ffprobe makes of the file, or nothing when it can't read it.
std::optional<Probe> ffprobe(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,sample_rate,channels:format=duration"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1"), path});
    if (!process.waitForFinished(15000) || process.exitCode() != 0)
        return std::nullopt;
    Probe probe;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QStringLiteral("codec_name"))
            probe.codec = value;
        else if (key == QStringLiteral("sample_rate"))
            probe.sampleRate = value.toInt();
        else if (key == QStringLiteral("channels"))
            probe.channels = value.toInt();
        else if (key == QStringLiteral("duration"))
            probe.duration = value.toDouble();
    }
    return probe;
}

// The audio a recorder has taken in, counted in its buffer hook (on the
// capture's thread): waits are for audio, not for time.
struct Intake {
    std::atomic<qint64> frames{0};
    std::atomic<int> buffers{0};
    std::atomic<int> rate{0};

    AudioBufferHook hook()
    {
        return [this](const qint16 *, qsizetype count, int sampleRate) {
            rate = sampleRate;
            ++buffers;
            frames += count;
        };
    }
    // Until `seconds` more of audio have come in.
    bool waitForMore(double seconds)
    {
        const qint64 from = frames.load();
        return zelm::test::pumpUntil(
            [&] { return rate.load() > 0 && frames.load() - from >= qint64(seconds * rate.load()); });
    }
};

class LiveCaptureTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    PrivatePulseServer *server = nullptr;
    FakeRegistry registry{dir.path()};
    UserDefaults defaults{dir.path() + QStringLiteral("/defaults.json")};
    BreadcrumbLog crashReporter;
    QString tone440;
    QString tone1000;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
            GTEST_SKIP() << "ffprobe is not installed";
        QString why;
        server = PrivatePulseServer::get(&why);
        if (!server)
            GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
        tone440 = dir.path() + QStringLiteral("/tone440.wav");
        tone1000 = dir.path() + QStringLiteral("/tone1000.wav");
        ASSERT_TRUE(writeToneWav(tone440, 48000, 440, 1.5, 0.5));
        ASSERT_TRUE(writeToneWav(tone1000, 48000, 1000, 1.5, 0.5));
    }

    std::unique_ptr<AudioRecorder> makeRecorder()
    {
        AudioRecorder::Dependencies deps;
        deps.registry = &registry;
        deps.defaults = &defaults;
        deps.crashReporter = &crashReporter;
        return std::make_unique<AudioRecorder>(deps);
    }
};

TEST_F(LiveCaptureTest, RecordsAToneFromTheVirtualMicrophone)
{
    EXPECT_TRUE(platform::AudioDevices::system().hasInput()) << "a microphone is there";
    auto recorder = makeRecorder();
    Intake intake;
    recorder->setOnAudioBuffer(intake.hook());
    const QUrl url = recorder->startRecording(false);
    ASSERT_TRUE(intake.waitForMore(0.3)) << "the microphone delivers";
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), tone440));
    ASSERT_TRUE(intake.waitForMore(0.3)) << "the tone's tail is in";
    const auto result = recorder->stopRecording();
    ASSERT_TRUE(result);

    const auto probe = ffprobe(url.toLocalFile());
    ASSERT_TRUE(probe) << "ffprobe could not read the recording";
    EXPECT_EQ(probe->codec, QStringLiteral("pcm_s16le"));
    EXPECT_EQ(probe->channels, 1);
    ASSERT_EQ(registry.begun.size(), 1u);
    EXPECT_EQ(probe->sampleRate, int(registry.begun.front().sampleRate));
    EXPECT_EQ(intake.rate.load(), probe->sampleRate);
    EXPECT_GT(intake.buffers.load(), 0);
    // The file holds what the microphone delivered, and the recording's
    // time covers it. How far the clock runs ahead is the device's start-up,
    // which a loaded machine stretches to seconds.
    EXPECT_NEAR(probe->duration, double(intake.frames.load()) / probe->sampleRate, 0.02);
    EXPECT_LE(probe->duration, result->durationMs / 1000.0 + 0.1);
    EXPECT_GT(probe->duration, 1.6);

    const auto samples = WavFile::read(url.toLocalFile()).samples();
    const double tone = peakToneEnergy(samples, probe->sampleRate, 440);
    const double other = toneEnergy(samples, probe->sampleRate, 1000);
    EXPECT_GT(tone, 0.15) << "the tone is in the file";
    EXPECT_LT(other, 0.02);
}

TEST_F(LiveCaptureTest, MixesTheSystemsOwnSoundIntoTheRecording)
{
    auto recorder = makeRecorder();
    SystemAudioCapture capture(nullptr, &crashReporter);
    capture.startCapture();
    ASSERT_TRUE(capture.isCapturing());
    Intake intake;
    recorder->setOnAudioBuffer(intake.hook());
    const QUrl url = recorder->startRecording(true);
    auto node = recorder->systemAudioPlayerNode();
    ASSERT_TRUE(node);
    std::atomic<int> systemBuffers{0};
    capture.setOnAudioBuffer([node, &systemBuffers](const float *samples, qsizetype frames) {
        ++systemBuffers;
        node->scheduleBuffer(samples, frames);
    });
    ASSERT_TRUE(intake.waitForMore(0.3)) << "the microphone delivers";
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), tone440));
    ASSERT_TRUE(server->play(QStringLiteral("vsink"), tone1000)); // the default output
    ASSERT_TRUE(intake.waitForMore(0.3)) << "the tones' tails are in";
    // System audio queued behind a slow microphone drains into the mix, a
    // frame for each frame the microphone delivers: once it has delivered
    // what is queued now, the tone's tail is in the mix. (The queue itself
    // need not empty: on a loaded machine the two streams settle with a
    // standing lag.)
    const double queuedSeconds = double(node->queuedFrames()) / SystemAudioPlayer::sampleRate;
    EXPECT_TRUE(intake.waitForMore(queuedSeconds + 0.1)) << "the mix takes the system audio";
    capture.stopCapture();
    const auto result = recorder->stopRecording();
    ASSERT_TRUE(result);
    EXPECT_GT(systemBuffers.load(), 0);

    const auto probe = ffprobe(url.toLocalFile());
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->channels, 1);
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    EXPECT_GT(peakToneEnergy(samples, probe->sampleRate, 440), 0.08) << "microphone, in " << probe->duration << " s";
    EXPECT_GT(peakToneEnergy(samples, probe->sampleRate, 1000), 0.08) << "system audio, in " << probe->duration << " s";
}

// System sound leaves this application's own out: a tone this process plays
// is not captured, a tone another program (paplay) plays at the same time is.
TEST_F(LiveCaptureTest, SystemSoundLeavesThisApplicationsOwnSoundOut)
{
    std::mutex lock;
    std::vector<float> captured;
    auto monitor = platform::AudioDevices::system().openOutputMonitor(
        [&](const float *samples, qsizetype frames) {
            std::lock_guard guard(lock);
            captured.insert(captured.end(), samples, samples + frames);
        },
        {});
    QString error;
    ASSERT_TRUE(monitor->start(&error)) << error.toStdString();

    // Our own tone, 440 Hz, from this process while paplay plays 1000 Hz.
    std::atomic<bool> ownPlayed{false};
    std::thread own([&] { ownPlayed = server->playFromThisProcess(QStringLiteral("vsink"), 440, 2, 0.5); });
    ASSERT_TRUE(server->play(QStringLiteral("vsink"), tone1000));
    own.join();
    ASSERT_TRUE(ownPlayed.load());
    // The last of the other tone: the mix keeps a tenth of a second back.
    ASSERT_TRUE(zelm::test::pumpUntil([&] {
        std::lock_guard guard(lock);
        return captured.size() >= 48000;
    }));
    monitor->stop();

    std::vector<qint16> samples;
    {
        std::lock_guard guard(lock);
        for (float f : captured)
            samples.push_back(qint16(std::clamp(f, -1.0f, 1.0f) * 32767));
    }
    EXPECT_GT(peakToneEnergy(samples, 48000, 1000), 0.15) << "another program's sound, in " << samples.size() << " frames";
    EXPECT_LT(toneEnergy(samples, 48000, 440), 0.02) << "our own sound";
    EXPECT_TRUE(platform::PulseAppsMonitor::isOwnProcess(long(::getpid())));
    EXPECT_FALSE(platform::PulseAppsMonitor::isOwnProcess(1));
}

TEST_F(LiveCaptureTest, PausedTimeStaysOutOfTheFile)
{
    auto recorder = makeRecorder();
    Intake intake;
    recorder->setOnAudioBuffer(intake.hook());
    QElapsedTimer total;
    total.start();
    const QUrl url = recorder->startRecording(false);
    ASSERT_TRUE(intake.waitForMore(0.8));
    QElapsedTimer paused;
    paused.start();
    recorder->pause();
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), tone440)); // while paused: not recorded
    ASSERT_TRUE(recorder->resume());
    const qint64 pausedMs = paused.elapsed();
    ASSERT_TRUE(intake.waitForMore(0.8));
    const auto result = recorder->stopRecording();
    const qint64 totalMs = total.elapsed();
    ASSERT_TRUE(result);
    const auto probe = ffprobe(url.toLocalFile());
    ASSERT_TRUE(probe);
    // The pause lasts at least the tone's 1.5 s (play() waits for it), so a
    // pause counted into the duration or the file overshoots these bounds by
    // more than their slack. How fast the device starts and how it bunches
    // its buffers on a loaded machine only moves the figures below them.
    // (The clock arithmetic itself is checked in virtual time.)
    ASSERT_GE(pausedMs, 1500);
    const double runningMs = double(totalMs - pausedMs);
    EXPECT_GT(result->durationMs, 500);
    EXPECT_LE(result->durationMs, runningMs + 400);
    EXPECT_GT(probe->duration, 1.4) << "the 1.6 s the microphone delivered while running are in the file";
    EXPECT_LT(probe->duration, runningMs / 1000.0 + 0.6);
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    EXPECT_LT(toneEnergy(samples, probe->sampleRate, 440), 0.05);
}

// A recording killed with SIGKILL: its file holds everything up to the last
// write, the next launch's recovery lists it as a partial recording, and
// every reader can open the file.
TEST_F(LiveCaptureTest, RecordingKilledMidwayIsRecoveredAtTheNextLaunch)
{
    const QString root = dir.path() + QStringLiteral("/Recordings");
    const QString defaultsPath = dir.path() + QStringLiteral("/crash-defaults.json");
    QProcess child;
    child.setProgram(QStringLiteral(ZELM_CRASH_CHILD_PATH));
    child.setArguments({root, defaultsPath});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    QString id;
    for (int i = 0; i < 100 && id.isEmpty(); ++i) {
        child.waitForReadyRead(100);
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("RECORDING ")))
                id = line.mid(10);
        }
    }
    ASSERT_FALSE(id.isEmpty()) << "the child did not start recording: " << child.readAllStandardError().toStdString();
    const QString wav = root + QLatin1Char('/') + id + QStringLiteral(".wav");

    // The child writes audio, before and after the tone (0.3 s at 48 kHz, 16 bit).
    constexpr qint64 header = 44;
    constexpr qint64 tail = 48000 * 2 * 3 / 10;
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return QFileInfo(wav).size() > header; }));
    ASSERT_TRUE(server->play(QStringLiteral("micsink"), tone440));
    const qint64 sizeAfterTone = QFileInfo(wav).size();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return QFileInfo(wav).size() >= sizeAfterTone + tail; }));
    const qint64 sizeAtKill = QFileInfo(wav).size();
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Everything written before the kill is on disk.
    const qint64 sizeAfterKill = QFileInfo(wav).size();
    EXPECT_GE(sizeAfterKill, sizeAtKill);
    EXPECT_GT(sizeAfterKill, 44 + 48000 * 2) << "over a second of audio";

    // The next launch.
    VirtualScheduler scheduler;
    UserDefaults launchDefaults(defaultsPath);
    LocalRecordingStore::Dependencies deps;
    deps.scheduler = &scheduler;
    deps.defaults = &launchDefaults;
    deps.storageRoot = root;
    deps.crashReporter = &crashReporter;
    LocalRecordingStore store(std::move(deps));
    const auto record = store.recording(id);
    ASSERT_TRUE(record) << "the killed recording is in the queue";
    EXPECT_EQ(record->uploadStatus, LocalRecording::UploadStatus::Pending);
    EXPECT_TRUE(record->isPartial);

    const WavFile file = WavFile::read(wav);
    EXPECT_EQ(file.dataSize(), std::uint32_t(file.bytes.size() - 44));
    EXPECT_EQ(file.riffSize(), std::uint32_t(file.bytes.size() - 8));
    const double audioSeconds = double(file.bytes.size() - 44) / (record->sampleRate * 2);
    EXPECT_NEAR(record->durationMs, audioSeconds * 1000.0, 1.0);
    const auto probe = ffprobe(wav);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, QStringLiteral("pcm_s16le"));
    EXPECT_EQ(probe->channels, 1);
    EXPECT_NEAR(probe->duration, audioSeconds, 0.01);
    EXPECT_GT(peakToneEnergy(file.samples(), probe->sampleRate, 440), 0.1) << "the audio up to the kill is there";
    scheduler.runDue();
}

// How far ahead each sink of the private server plays, in microseconds, by
// name.
std::map<QString, double> configuredLatencies(const PrivatePulseServer &server)
{
    QString listing;
    if (!server.pactl({QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("sinks")}, &listing))
        return {};
    std::map<QString, double> latencies;
    for (const QJsonValue &sink : QJsonDocument::fromJson(listing.toUtf8()).array())
        latencies[sink[QStringLiteral("name")].toString()] =
            sink[QStringLiteral("latency")][QStringLiteral("configured")].toDouble(-1);
    return latencies;
}

// The private server's sinks play in small steps, as a sound card does, and
// a microphone unplugged and plugged back in leaves them so: a sink that
// plays in 2-second blocks has played another program's new sound out
// before a monitor of that program's stream can follow it.
TEST(PrivatePulseServerTest, ItsSinksPlayInSmallStepsAfterTheMicrophoneComesBack)
{
    QString why;
    PrivatePulseServer *server = PrivatePulseServer::get(&why);
    if (!server)
        GTEST_SKIP() << "no private PulseAudio server: " << why.toStdString();
    const auto expectSmallSteps = [server] {
        const std::map<QString, double> latencies = configuredLatencies(*server);
        for (const char *sink : {"vsink", "micsink"}) {
            const auto found = latencies.find(QString::fromLatin1(sink));
            ASSERT_NE(found, latencies.end()) << sink << " is not listed";
            EXPECT_GE(found->second, 0) << sink;
            EXPECT_LE(found->second, 50'000) << sink << " plays ahead in blocks";
        }
    };
    {
        SCOPED_TRACE("from the start");
        expectSmallSteps();
    }
    ASSERT_TRUE(server->unplugMicrophone());
    ASSERT_TRUE(server->plugMicrophoneBackIn());
    SCOPED_TRACE("after the microphone came back");
    expectSmallSteps();
}

} // namespace
} // namespace zelm::recording::test
