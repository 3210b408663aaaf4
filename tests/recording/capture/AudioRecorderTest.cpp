/*
 * Runs an AudioRecorder against fake devices, a fake registry and a clock moved by hand, then
 * checks its state, durations, log lines and the WAV file it writes. Audio goes from the fake
 * input's callback into the recorder, and the assertions read it back from disk as 16-bit samples.
 * Time and audio are separate: advancing the scheduler makes no samples and feeding samples moves
 * no clock, so a test sets each on its own. A device format or start error has to be in place
 * before the start that is meant to meet it. The last suite puts the real recording store behind
 * the recorder.
 */
#include "RecorderFixture.h"
#include "StdoutCapture.h"

#include "recording/capture/RecordingInputGainPreference.h"
#include "recording/capture/StoreRecordingRegistry.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/RecordingError.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <chrono>
#include <cmath>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace zelm::recording::test {
namespace {

using State = AudioRecorder::State;
using zelm::test::StdoutCapture;

class AudioRecorderTest : public RecorderFixture {};

// One step of a recording timeline.
struct Step {
    enum Kind { Run, Pause, Resume, Stop } kind;
    // Read for Run steps only; the other kinds take no time and leave it at 0.
    double seconds = 0;
};

struct TimelineCase {
    const char *name;
    std::vector<Step> steps;
    double expectedDuration;  // the observed `duration` before the stop
    // In milliseconds, the unit of StopResult, while expectedDuration is in seconds.
    double expectedStopMs;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimelineCase. A failing case then prints its name instead of a dump of its bytes.
void PrintTo(const TimelineCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecorderTimelineTest : public RecorderFixture, public ::testing::WithParamInterface<TimelineCase> {};

// Plays the steps of one case in order and compares two figures: the duration shown just before
// the stop and the one the stop returns. For PauseInTheMiddle 25 seconds pass, but the 5 between
// Pause and Resume don't count, so both must come to 20 seconds.
TEST_P(RecorderTimelineTest, DurationLeavesPausesOut)
{
    const TimelineCase &tc = GetParam();
    recorder->startRecording(false);
    std::optional<AudioRecorder::StopResult> result;
    for (const Step &step : tc.steps) {
        switch (step.kind) {
        case Step::Run:
            advanceSeconds(step.seconds);
            break;
        case Step::Pause:
            recorder->pause();
            break;
        case Step::Resume:
            EXPECT_TRUE(recorder->resume());
            break;
        case Step::Stop:
            // Has to be read before stopRecording, which resets the duration to 0. The tolerance
            // is one refresh interval, because the shown value is renewed four times a second and
            // may lag by that much.
            EXPECT_NEAR(recorder->duration(), tc.expectedDuration, 0.25);
            result = recorder->stopRecording();
            break;
        }
    }
    // Stops a case whose steps lack a Stop, or whose stop returned nothing, before the empty
    // optional is dereferenced below.
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->durationMs, tc.expectedStopMs, 1.0);
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_EQ(recorder->duration(), 0.0);
}

// The expected values are the sums of the Run steps outside a pause: TwoPauses gives 3 + 4 + 2 = 9
// seconds and ignores the 60 and 1 spent paused. Each list ends in Stop, since the result is taken
// there. The names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Timelines, RecorderTimelineTest,
    ::testing::Values(
        TimelineCase{"Plain", {{Step::Run, 12.5}, {Step::Stop}}, 12.5, 12500},
        TimelineCase{"PauseInTheMiddle",
                     {{Step::Run, 10}, {Step::Pause}, {Step::Run, 5}, {Step::Resume}, {Step::Run, 10}, {Step::Stop}},
                     20,
                     20000},
        TimelineCase{"StopWhilePaused", {{Step::Run, 10}, {Step::Pause}, {Step::Run, 5}, {Step::Stop}}, 10, 10000},
        TimelineCase{"TwoPauses",
                     {{Step::Run, 3},
                      {Step::Pause},
                      {Step::Run, 60},
                      {Step::Resume},
                      {Step::Run, 4},
                      {Step::Pause},
                      {Step::Run, 1},
                      {Step::Resume},
                      {Step::Run, 2},
                      {Step::Stop}},
                     9,
                     9000},
        TimelineCase{"PauseAndResumeAtOnce", {{Step::Run, 2}, {Step::Pause}, {Step::Resume}, {Step::Run, 2}, {Step::Stop}},
                     4,
                     4000}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioRecorderTest, DurationHoldsStillWhilePausedAndContinuesAfterResume)
{
    recorder->startRecording(false);
    advanceSeconds(10);
    EXPECT_DOUBLE_EQ(recorder->duration(), 10.0);
    recorder->pause();
    EXPECT_EQ(recorder->state(), State::paused);
    // Created after the pause, so that a change signalled by pause() itself is not counted.
    QSignalSpy durationChanges(recorder.get(), &AudioRecorder::durationChanged);
    advanceSeconds(30);
    EXPECT_EQ(durationChanges.count(), 0) << "no timer runs while paused";
    EXPECT_DOUBLE_EQ(recorder->duration(), 10.0);
    ASSERT_TRUE(recorder->resume());
    // One refresh interval: the first tick after the resume must show 10 + 0.25, with the 30
    // paused seconds left out.
    advanceSeconds(0.25);
    EXPECT_DOUBLE_EQ(recorder->duration(), 10.25);
    // Four refreshes a second at most.
    durationChanges.clear();
    advanceSeconds(1);
    EXPECT_EQ(durationChanges.count(), 4);
}

TEST_F(AudioRecorderTest, CallsOutOfTurnDoNothing)
{
    // Lives through the whole test, so the count at the end covers the early calls as well as the
    // real start and pause.
    QSignalSpy states(recorder.get(), &AudioRecorder::stateChanged);
    recorder->pause();
    EXPECT_FALSE(recorder->resume());
    recorder->cancelRecording();
    StdoutCapture out;
    EXPECT_FALSE(recorder->stopRecording());
    EXPECT_EQ(out.text(), "") << "a stop with nothing set up logs nothing";
    EXPECT_EQ(states.count(), 0);

    const QUrl url = recorder->startRecording(false);
    // The throw must leave the running recording alone: the registry still holds one entry and
    // recordingId still names it.
    EXPECT_THROW(recorder->startRecording(false), RecordingError) << "a second start keeps the first recording";
    EXPECT_EQ(registry.begun.size(), 1u);
    EXPECT_EQ(recorder->recordingId(), registry.begun.front().id);
    EXPECT_FALSE(recorder->resume()) << "resume while recording";
    recorder->pause();
    recorder->pause();
    EXPECT_EQ(recorder->state(), State::paused);
    // One change for the start and one for the first pause. The refused second start, the refused
    // resume and the repeated pause add none.
    EXPECT_EQ(states.count(), 2);
    EXPECT_TRUE(recorder->stopRecording());
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));
}

// A device that cannot restart must not show "recording" while nothing is
// recorded: the recorder stays paused, the pause keeps counting as pause.
TEST_F(AudioRecorderTest, FailedResumeStaysPausedAndSaysSo)
{
    recorder->startRecording(false);
    // One full block of 4096 samples at half scale, the only audio that may be in the file at the
    // end.
    feed(0.5f, 4096);
    advanceSeconds(10);
    recorder->pause();
    // Set after the start, so the device opens normally and only the resume fails.
    devices.input->resumeError = QStringLiteral("device unplugged");
    QSignalSpy failures(recorder.get(), &AudioRecorder::resumeFailed);
    StdoutCapture out;

    EXPECT_FALSE(recorder->resume());
    EXPECT_EQ(recorder->state(), State::paused);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toString(), QStringLiteral("device unplugged"));
    EXPECT_NE(out.text().find("[AudioRecorder] Resume failed, still paused: device unplugged"), std::string::npos);
    EXPECT_TRUE(crashReporter.messages().contains(QStringLiteral("Recording resume failed")));

    // Frames that still trickle in are not recorded while paused.
    devices.input->running.store(true);
    feed(0.9f, 8192);
    advanceSeconds(20);
    // The 20 seconds after the failed resume still belong to the pause, so the value from before
    // it stands.
    EXPECT_DOUBLE_EQ(recorder->duration(), 10.0);

    devices.input->resumeError.clear();
    ASSERT_TRUE(recorder->resume());
    advanceSeconds(5);
    const auto result = recorder->stopRecording();
    ASSERT_TRUE(result);
    // 10 seconds before the pause and 5 after the resume that worked; the 20 between them are left
    // out.
    EXPECT_NEAR(result->durationMs, 15000, 1);
    const auto samples = WavFile::read(result->url.toLocalFile()).samples();
    // Only the first feed is in the file; the 8192 frames at 0.9 are missing. Its level 0.5
    // becomes 0.5 × 32768 = 16384.
    ASSERT_EQ(samples.size(), 4096u);
    EXPECT_EQ(samples.front(), 16384);
}

// The pause is held in the tap too: a device that ignores the suspend puts
// nothing of the pause into the file.
TEST_F(AudioRecorderTest, PauseDropsAudioOfADeviceThatKeepsDelivering)
{
    // The fake then refuses suspend() and stays running, so the frames fed during the pause do
    // arrive at the recorder.
    devices.input->suspendFails = true;
    const QUrl url = recorder->startRecording(false);
    feed(0.25f, 4096);
    recorder->pause();
    feed(0.75f, 4096 * 3);
    ASSERT_TRUE(recorder->resume());
    feed(0.25f, 4096);
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    // Two blocks of 4096, one from each side of the pause. The same number in the loop below is a
    // level, 0.25 × 32768 = 8192; a sample from the pause would show as 24576.
    ASSERT_EQ(samples.size(), 8192u);
    for (auto s : samples)
        ASSERT_EQ(s, 8192);
}

// A backward jump of the wall clock (NTP, the user) must not change the
// elapsed time: durations come from the monotonic clock only.
TEST_F(AudioRecorderTest, DurationUsesTheMonotonicClock)
{
    // A scheduler of its own, so the shifted wall clock stays out of the fixture's recorder. It is
    // declared before the recorder that points to it and is therefore destroyed after it.
    VirtualScheduler jumping;
    AudioRecorder::Dependencies deps;
    deps.devices = &devices;
    deps.registry = &registry;
    deps.scheduler = &jumping;
    deps.defaults = &defaults;
    deps.crashReporter = &crashReporter;
    AudioRecorder own(deps);
    own.startRecording(false);
    jumping.advance(std::chrono::seconds(5));
    // The wall clock goes back an hour in mid-recording and, further down, ahead during the pause.
    // The sum must stay 5 + 5 + 1 = 11 seconds, with the 2 paused ones left out.
    jumping.setWallShift(-std::chrono::hours(1));
    jumping.advance(std::chrono::seconds(5));
    own.pause();
    jumping.setWallShift(std::chrono::hours(3));
    jumping.advance(std::chrono::seconds(2));
    EXPECT_TRUE(own.resume());
    jumping.advance(std::chrono::seconds(1));
    EXPECT_DOUBLE_EQ(own.duration(), 11.0);
    const auto result = own.stopRecording();
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->durationMs, 11000.0);
    // Calls runNext until it returns false, while both the recorder and its scheduler still exist.
    while (jumping.runNext()) {
    }
}

TEST_F(AudioRecorderTest, CapCallsTheHookOnceAndFreezesTheDuration)
{
    int reached = 0;
    recorder->setOnMaxDurationReached([&] { ++reached; });
    recorder->startRecording(false);
    // One refresh short of the cap of 5400 seconds (90 minutes), so the next 0.25 seconds must set
    // off the hook.
    advanceSeconds(5399.75);
    EXPECT_EQ(reached, 0);
    advanceSeconds(0.25);
    EXPECT_EQ(reached, 1);
    EXPECT_DOUBLE_EQ(recorder->duration(), 5400.0);
    // Recording goes on past the cap, but neither a second call nor a larger duration may come of
    // it.
    advanceSeconds(600);
    EXPECT_EQ(reached, 1);
    EXPECT_DOUBLE_EQ(recorder->duration(), 5400.0);
    EXPECT_EQ(recorder->state(), State::recording) << "stopping is the hook's business";
}

// With no hook set, reaching the cap only freezes the shown duration. The time underneath goes on
// counting, which shows once a pause and resume start the refreshes again.
TEST_F(AudioRecorderTest, CapWithoutHookRecordsOnUntilAPauseRestartsTheTimer)
{
    recorder->startRecording(false);
    advanceSeconds(5400);
    EXPECT_DOUBLE_EQ(recorder->duration(), 5400.0);
    advanceSeconds(100);
    EXPECT_DOUBLE_EQ(recorder->duration(), 5400.0);
    EXPECT_EQ(recorder->state(), State::recording);

    int reached = 0;
    // Setting the hook after the cap has passed is not enough to call it; the call comes with the
    // first refresh after the resume.
    recorder->setOnMaxDurationReached([&] { ++reached; });
    recorder->pause();
    ASSERT_TRUE(recorder->resume());
    advanceSeconds(0.25);
    EXPECT_EQ(reached, 1);
    // 5400 + 100 + 0.25: the 100 seconds hidden by the frozen display are back, and the pause adds
    // nothing because no time passed in it.
    EXPECT_DOUBLE_EQ(recorder->duration(), 5500.25);
}

TEST_F(AudioRecorderTest, CapHookThatStopsTheRecordingLeavesItIdle)
{
    std::optional<AudioRecorder::StopResult> result;
    // Stops the recorder from inside the call the recorder makes, so that call has to cope with
    // the recording being gone when the hook returns.
    recorder->setOnMaxDurationReached([&] { result = recorder->stopRecording(); });
    recorder->startRecording(false);
    // Runs one second past the cap. The result must still be 5,400,000 ms, which shows that the
    // stop happened at the cap and not at the end of the advance.
    advanceSeconds(5401);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->durationMs, 5400000, 1);
    EXPECT_EQ(recorder->state(), State::idle);
}

TEST_F(AudioRecorderTest, StartNamesTheFileEntersTheQueueAndLogs)
{
    devices.names = {QStringLiteral("USB Mic"), QStringLiteral("Webcam")};
    devices.input->format = {44100, 2};
    StdoutCapture out;
    const QUrl url = recorder->startRecording(false);

    ASSERT_EQ(registry.begun.size(), 1u);
    const auto &begun = registry.begun.front();
    // A UUID as text without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(begun.id.size(), 36);
    EXPECT_EQ(begun.id, begun.id.toUpper());
    EXPECT_EQ(url.toLocalFile(), dir.path() + QLatin1Char('/') + begun.id + QStringLiteral(".wav"));
    EXPECT_EQ(begun.path, url.toLocalFile());
    // The rate comes from the device format set above, not from the fake's default of 48000.
    EXPECT_EQ(begun.sampleRate, 44100.0);
    EXPECT_EQ(recorder->recordingId(), begun.id);
    EXPECT_TRUE(QFileInfo::exists(url.toLocalFile()));

    const std::string text = out.text();
    EXPECT_NE(text.find("[AudioRecorder] Available audio inputs: [\"USB Mic\", \"Webcam\"]"), std::string::npos);
    EXPECT_NE(text.find("[AudioRecorder] Software gain: 1.0x"), std::string::npos);
    EXPECT_NE(text.find("[AudioRecorder] Recording started with 1.0x gain, systemAudio=false"), std::string::npos);
    const auto crumbs = crashReporter.crumbs();
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().message, QStringLiteral("Recording started"));
    EXPECT_EQ(crumbs.back().category, QStringLiteral("recording"));
    // Both data values are compared as text; the gain keeps its one decimal, as in the log line.
    EXPECT_EQ(crumbs.back().data.value(QStringLiteral("systemAudio")).toString(), QStringLiteral("false"));
    EXPECT_EQ(crumbs.back().data.value(QStringLiteral("gain")).toString(), QStringLiteral("1.0"));
}

// The steps share one recorder and one registry, so the counts of begun and cancelled entries
// carry over from step to step and their order matters.
TEST_F(AudioRecorderTest, StartFailuresLeaveNothingBehind)
{
    // No microphone.
    devices.input->format = {0, 0};
    {
        StdoutCapture out;
        // Caught by hand rather than with EXPECT_THROW, because the kind and the description of
        // the error are checked too.
        try {
            recorder->startRecording(false);
            ADD_FAILURE() << "no error";
        } catch (const RecordingError &error) {
            EXPECT_EQ(error.kind(), RecordingError::Kind::recordingFailed);
            EXPECT_EQ(error.description(), QStringLiteral("Failed to start recording"));
        }
        EXPECT_NE(out.text().find("[AudioRecorder] Invalid input format — no microphone available?"),
                  std::string::npos);
    }
    EXPECT_TRUE(registry.begun.empty());
    EXPECT_EQ(recorder->state(), State::idle);

    // The file can't be made: the store is not told.
    devices.input->format = {48000, 1};
    // The fake registry builds the path from this folder, and as the folder doesn't exist the file
    // can't be created. The empty begun list then shows that the file is made before the store is
    // told.
    registry.folder = dir.path() + QStringLiteral("/missing/folder");
    {
        StdoutCapture out;
        EXPECT_THROW(recorder->startRecording(false), RecordingError);
        EXPECT_NE(out.text().find("[AudioRecorder] Failed to create output file: "), std::string::npos);
    }
    EXPECT_TRUE(registry.begun.empty());

    // The device doesn't start: the store drops the entry and its file.
    registry.folder = dir.path();
    devices.input->startError = QStringLiteral("device busy");
    {
        StdoutCapture out;
        EXPECT_THROW(recorder->startRecording(false), RecordingError);
        EXPECT_NE(out.text().find("[AudioRecorder] Engine start failed: device busy"), std::string::npos);
    }
    // The entry was begun before the device was started, so the failure has to take it back: the
    // same id must appear once in cancelled.
    ASSERT_EQ(registry.begun.size(), 1u);
    ASSERT_EQ(registry.cancelled.size(), 1u);
    EXPECT_EQ(registry.cancelled.front(), registry.begun.front().id);
    // The fake's cancelRecording deletes the file.
    EXPECT_FALSE(QFileInfo::exists(registry.begun.front().path));
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_FALSE(recorder->isSetUp());

    // The store refuses the entry: no file is left that recovery can't see.
    devices.input->startError.clear();
    registry.refuseBegin = true;
    EXPECT_THROW(recorder->startRecording(false), RecordingError);
    // The fake notes the entry before it refuses it, so the count rises to 2 and the path can be
    // looked up here.
    ASSERT_EQ(registry.begun.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(registry.begun.back().path));
    // The counter also counts attempts that fail. The 1 is from the busy device above, so the
    // refused entry ended the start before the device was reached.
    EXPECT_EQ(devices.input->starts.load(), 1) << "the device never started";

    // Nor does a failed start with the computer's sound leave mixing on.
    devices.input->startError = QStringLiteral("device busy");
    EXPECT_THROW(recorder->startRecording(true), RecordingError);
    EXPECT_FALSE(recorder->systemAudioEnabled());
}

TEST_F(AudioRecorderTest, CancelLeavesDeletionToTheStore)
{
    recorder->startRecording(true);
    ASSERT_EQ(registry.begun.size(), 1u);
    const QString id = registry.begun.front().id;
    recorder->cancelRecording();
    // Compares the whole list, so a second cancel for the same id would fail as well.
    EXPECT_EQ(registry.cancelled, std::vector<QString>{id});
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_FALSE(recorder->systemAudioEnabled());
    // The player belongs to one recording with system audio; after the cancel the recorder hands
    // out none.
    EXPECT_FALSE(recorder->systemAudioPlayerNode());
    EXPECT_TRUE(crashReporter.messages().contains(QStringLiteral("Recording cancelled")));
}

TEST_F(AudioRecorderTest, StopWritesAFinalFileAndReportsTheSystemAudioFlag)
{
    devices.input->format = {16000, 1};
    recorder->startRecording(true);
    feed(0.1f, 5000); // one full block and a partial one
    advanceSeconds(2);
    StdoutCapture out;
    const auto result = recorder->stopRecording();
    ASSERT_TRUE(result);
    // The duration comes from the 2 seconds on the clock, not from the audio: 5000 frames at 16000
    // Hz would be only 312.5 ms.
    EXPECT_NE(out.text().find("[AudioRecorder] Stopped. duration=2000.0ms systemAudio=true"), std::string::npos);
    EXPECT_NE(out.text().find("[AudioRecorder] File size: 10044 bytes"), std::string::npos);
    const WavFile wav = WavFile::read(result->url.toLocalFile());
    // A header of 44 bytes, then 5000 mono samples of 2 bytes. The 904 samples beyond the first
    // block of 4096 are in the file only if the stop flushes them.
    EXPECT_EQ(wav.bytes.size(), 44 + 5000 * 2);
    EXPECT_EQ(wav.dataSize(), 10000u);
    // The RIFF size leaves out its own 8-byte chunk header: 10044 - 8.
    EXPECT_EQ(wav.riffSize(), 10036u);
    EXPECT_EQ(wav.sampleRate(), 16000u);
    EXPECT_EQ(result->id, registry.begun.front().id);
    const auto crumbs = crashReporter.crumbs();
    EXPECT_EQ(crumbs.back().message, QStringLiteral("Recording stopped"));
    EXPECT_DOUBLE_EQ(crumbs.back().data.value(QStringLiteral("durationMs")).toDouble(), 2000.0);
}

struct GainCase {
    const char *name;
    // An empty optional leaves the key unset, which is a different case from a stored value.
    std::optional<QString> mode;
    std::optional<double> stored;
    float expectedGain;
};

// Prints the case name in GoogleTest's failure messages, like the one for TimelineCase.
void PrintTo(const GainCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecorderGainTest : public RecorderFixture, public ::testing::WithParamInterface<GainCase> {};

// The gain reaches the file: a 0.1 full-scale input recorded at the
// effective gain, on the microphone only.
TEST_P(RecorderGainTest, EffectiveGainScalesTheMicrophone)
{
    const GainCase &tc = GetParam();
    if (tc.mode)
        defaults.set(QStringLiteral("recordingInputGainMode"), *tc.mode);
    if (tc.stored)
        defaults.set(QStringLiteral("recordingInputGain"), *tc.stored);
    // Checked without a recording: the effective gain is worked out from the preferences even
    // while the recorder is idle.
    EXPECT_FLOAT_EQ(recorder->inputGain(), tc.expectedGain);
    const QUrl url = recorder->startRecording(false);
    feed(0.1f, 4096);
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    ASSERT_EQ(samples.size(), 4096u);
    // The input is constant, so one sample stands for the block. With a gain of 2.5 it is 0.1 ×
    // 2.5 × 32768 = 8192.
    EXPECT_EQ(samples[100], qint16(std::lrint(0.1f * tc.expectedGain * 32768.0f)));
}

INSTANTIATE_TEST_SUITE_P(Preferences, RecorderGainTest,
                         ::testing::Values(GainCase{"NoMode", std::nullopt, 3.0, 1.0f},
                                           GainCase{"AutomaticMode", QStringLiteral("automatic"), 3.0, 1.0f},
                                           GainCase{"CustomWithoutValue", QStringLiteral("custom"), std::nullopt, 2.0f},
                                           GainCase{"CustomInRange", QStringLiteral("custom"), 2.5, 2.5f},
                                           GainCase{"CustomBelowRange", QStringLiteral("custom"), 0.5, 1.0f},
                                           GainCase{"CustomAboveRange", QStringLiteral("custom"), 10.0, 4.0f}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AudioRecorderTest, WritingTheGainClampsStoresAndAppliesLive)
{
    // The limits apply on writing too: 0.5 is stored as 1.0, and 10 below as 4.0.
    recorder->setInputGain(0.5f);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("recordingInputGain")), 1.0);
    recorder->setInputGain(10.0f);
    EXPECT_EQ(defaults.doubleValue(QStringLiteral("recordingInputGain")), 4.0);
    EXPECT_FALSE(defaults.contains(QStringLiteral("recordingInputGainMode"))) << "the mode is not touched";
    EXPECT_FLOAT_EQ(recorder->inputGain(), 1.0f) << "not in custom mode: the stored value is not live";

    const QUrl url = recorder->startRecording(false);
    // Exactly one full block, so the new gain starts cleanly at sample 4096 and not inside a
    // block.
    feed(0.1f, 4096);
    defaults.set(QStringLiteral("recordingInputGainMode"), QStringLiteral("custom"));
    // The call in mid-recording makes the gain live, now that the mode is custom. The input of 0.1
    // gives 3277 before it (0.1 × 32768, rounded) and 9830 after it (0.3 × 32768).
    recorder->setInputGain(3.0f);
    feed(0.1f, 4096);
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    ASSERT_EQ(samples.size(), 8192u);
    EXPECT_EQ(samples[0], qint16(std::lrint(0.1f * 32768.0f)));
    EXPECT_EQ(samples[4096], qint16(std::lrint(0.3f * 32768.0f)));
}

// Loud input at high gain saturates instead of wrapping around.
TEST_F(AudioRecorderTest, LoudInputSaturates)
{
    defaults.set(QStringLiteral("recordingInputGainMode"), QStringLiteral("custom"));
    defaults.set(QStringLiteral("recordingInputGain"), 4.0);
    devices.input->format = {48000, 2};
    const QUrl url = recorder->startRecording(false);
    std::vector<float> frames;
    for (int i = 0; i < 4096; ++i) {
        // At a gain of 4 this is 3.6 times full scale. The alternating sign tests both ends of the
        // range, and the same value on both channels keeps the downmix to mono from changing it.
        const float v = (i % 2) ? 0.9f : -0.9f;
        frames.push_back(v);
        frames.push_back(v);
    }
    devices.input->deliver(frames);
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    ASSERT_EQ(samples.size(), 4096u);
    EXPECT_EQ(samples[0], -32768);
    EXPECT_EQ(samples[1], 32767);
}

// The hook sees exactly what the file gets, in blocks of 4096 at the input
// rate, mono, after gain and mix.
// The disk fills during a recording: the file ends at the last good block
// (no gap if space comes back), and the stop says so with the duration the
// file really holds.
TEST_F(AudioRecorderTest, AWriteFailureEndsTheFileAndTheStopSaysSo)
{
    devices.input->format = {48000, 1};
    const QUrl url = recorder->startRecording(false);
    const std::vector<float> block(4096, 0.25f);
    devices.input->deliver(block);

    struct rlimit saved {};
    // The limit holds for the whole process, so the old value is kept and put back right after the
    // one delivery that has to fail.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
    // write fail with an error that the recorder can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Room for the header, one block of 4096 two-byte samples and 100 bytes more, so the second
    // block runs out of space after it has begun. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    limited.rlim_cur = 44 + 8192 + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    devices.input->deliver(block);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    devices.input->deliver(block); // space is back: still not written

    scheduler.advance(std::chrono::seconds(1));
    const auto stopped = recorder->stopRecording();
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->truncated);
    // One second has passed on the clock, but a truncated file reports what it holds: 4096 frames
    // at 48000 Hz, about 85.3 ms.
    EXPECT_NEAR(stopped->durationMs, 4096 * 1000.0 / 48000, 0.01);
    // One block of 4096 × 2 bytes. Neither the part of the second block nor the third block may be
    // counted.
    EXPECT_EQ(WavFile::read(url.toLocalFile()).dataSize(), 8192u);
}

TEST_F(AudioRecorderTest, HookReceivesTheFileSamplesInOrder)
{
    devices.input->format = {44100, 2};
    std::vector<qint16> hooked;
    std::vector<qsizetype> sizes;
    int rate = 0;
    recorder->setOnAudioBuffer([&](const qint16 *samples, qsizetype count, int sampleRate) {
        // Copies the samples during the call, so the test doesn't depend on how long the
        // recorder's buffer stays valid.
        hooked.insert(hooked.end(), samples, samples + count);
        sizes.push_back(count);
        rate = sampleRate;
    });
    const QUrl url = recorder->startRecording(false);
    std::vector<float> frames;
    for (int i = 0; i < 10000; ++i) {
        frames.push_back(float(i % 200) / 400.0f);  // left
        frames.push_back(-float(i % 100) / 400.0f); // right
    }
    // Odd-sized pieces, as a device delivers them.
    for (std::size_t at = 0; at < frames.size();) {
        // Counts floats, not frames: 1998 interleaved values are 999 stereo frames, and a piece
        // always ends on a whole frame. As 999 doesn't divide 4096, blocks have to be put together
        // across deliveries.
        const std::size_t take = std::min<std::size_t>(frames.size() - at, 2 * 999);
        devices.input->deliver(frames.data() + at, qsizetype(take / 2));
        at += take;
    }
    recorder->stopRecording();
    EXPECT_EQ(rate, 44100);
    // The 10000 frames make two full blocks and a rest of 1808, which comes with the stop.
    EXPECT_EQ(sizes, (std::vector<qsizetype>{4096, 4096, 1808}));
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    EXPECT_EQ(std::vector<qint16>(samples.begin(), samples.end()), hooked);
    // At frame 150 the left channel is 150/400 and the right -50/400. Their mean is 0.125, or 4096
    // as a sample.
    EXPECT_EQ(samples[150], qint16(std::lrint((150.0f / 400.0f - 50.0f / 400.0f) / 2.0f * 32768.0f)));
}

TEST_F(AudioRecorderTest, SystemAudioIsMixedAtUnityAndResampledToTheInputRate)
{
    defaults.set(QStringLiteral("recordingInputGainMode"), QStringLiteral("custom"));
    defaults.set(QStringLiteral("recordingInputGain"), 2.0);
    devices.input->format = {24000, 1};
    const QUrl url = recorder->startRecording(true);
    ASSERT_TRUE(recorder->systemAudioEnabled());
    auto player = recorder->systemAudioPlayerNode();
    ASSERT_TRUE(player);
    // A constant level, so resampling can't change the value. The buffer has two samples for each
    // of the 8192 microphone frames plus two spare, and the loop below needs it to last up to the
    // final sample.
    std::vector<float> system(8192 * 2 + 2, 0.25f);
    // Queued before the microphone is fed, because the fake delivers synchronously and the mix
    // needs this audio by then.
    player->scheduleBuffer(system.data(), qsizetype(system.size()));
    feed(0.1f, 4096 * 2);
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    ASSERT_EQ(samples.size(), 8192u);
    // Gain on the microphone only: 0.1 × 2 + 0.25.
    for (auto s : samples)
        ASSERT_EQ(s, qint16(std::lrint(0.45f * 32768.0f)));
}

// The transcriber's feeder is swapped on the main thread while a real
// capture thread calls it. Each hook owns state that is retired (and
// freed) as soon as it is replaced; a call on a retired hook, or a data
// race on it, is a fault (ASan / the retired flag catch it).
TEST_F(AudioRecorderTest, HookSwapIsSafeAgainstARunningCaptureThread)
{
    struct HookState {
        std::atomic<bool> retired{false};
        std::atomic<int> calls{0};
        // As large as a full block, the most a hook gets in one call; a larger block would overrun
        // it in the copy.
        std::vector<qint16> scratch = std::vector<qint16>(4096);
    };
    std::atomic<int> callsOnRetired{0};
    std::atomic<int> totalCalls{0};
    recorder->startRecording(false);
    std::atomic<bool> done{false};
    // Delivers without a pause between calls, so the hook is called on this thread while the main
    // thread replaces it.
    std::thread capture([&] {
        std::vector<float> frames(1024, 0.2f);
        while (!done.load())
            devices.input->deliver(frames);
    });

    std::shared_ptr<HookState> current;
    // At least 2000 swaps, and on until the capture thread has called hooks
    // often enough: on a loaded machine it may not have started yet.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < 2000 || (totalCalls.load() < 200 && std::chrono::steady_clock::now() < giveUp); ++i) {
        auto next = std::make_shared<HookState>();
        // The hook captures a raw pointer on purpose: a shared_ptr would keep the state alive
        // inside the hook and hide a call that comes too late.
        HookState *raw = next.get();
        // Now and then the hook is removed instead of replaced, so that going to and from no hook
        // is raced as well.
        if (i % 7 == 3) {
            recorder->setOnAudioBuffer({});
        } else {
            recorder->setOnAudioBuffer([raw, &callsOnRetired, &totalCalls](const qint16 *samples, qsizetype count, int) {
                if (raw->retired.load())
                    ++callsOnRetired;
                std::copy(samples, samples + count, raw->scratch.begin());
                ++raw->calls;
                ++totalCalls;
            });
        }
        // Once set returns the old hook is done: retire and free its state.
        if (current)
            current->retired.store(true);
        // Drops the last reference to the previous state, so a late call would touch freed memory.
        current = std::move(next);
        if (i % 100 == 0)
            std::this_thread::yield();
    }
    // The hook is cleared and its state freed while the capture thread still delivers; ending the
    // thread first would leave this last removal untested.
    recorder->setOnAudioBuffer({});
    current->retired.store(true);
    current.reset();
    done.store(true);
    capture.join();
    recorder->stopRecording();
    EXPECT_EQ(callsOnRetired.load(), 0);
    // Without any calls the check above would pass without having tested anything.
    EXPECT_GT(totalCalls.load(), 0);
}

} // namespace
} // namespace zelm::recording::test

namespace zelm::recording::test {
namespace {

// The recorder against the real local recording store: the entry it makes
// is the one launch recovery looks for, and an abandoned start or a cancel
// leaves neither entry nor file.
class RecorderWithStoreTest : public RecorderFixture {
protected:
    // Each of the three uses the one above it. Members are destroyed in reverse order, so the
    // recorder goes first in that case too.
    std::unique_ptr<LocalRecordingStore> store;
    std::unique_ptr<StoreRecordingRegistry> storeRegistry;
    std::unique_ptr<AudioRecorder> storeRecorder;

    void SetUp() override
    {
        // The base has to come first, as the lines below hand out pointers to the fixture's own
        // parts.
        RecorderFixture::SetUp();
        LocalRecordingStore::Dependencies deps;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        // Under the fixture's directory, in a folder of its own, so the .wav count in the test
        // sees only this store's files.
        deps.storageRoot = dir.path() + QStringLiteral("/Recordings");
        deps.crashReporter = &crashReporter;
        store = std::make_unique<LocalRecordingStore>(std::move(deps));
        storeRegistry = std::make_unique<StoreRecordingRegistry>(*store);
        AudioRecorder::Dependencies recorderDeps;
        recorderDeps.devices = &devices;
        recorderDeps.registry = storeRegistry.get();
        recorderDeps.scheduler = &scheduler;
        recorderDeps.defaults = &defaults;
        recorderDeps.crashReporter = &crashReporter;
        storeRecorder = std::make_unique<AudioRecorder>(recorderDeps);
    }
    // The recorder goes before the store it reaches through the registry, and both go before the
    // base tears down the parts they point to.
    void TearDown() override
    {
        storeRecorder.reset();
        store.reset();
        RecorderFixture::TearDown();
    }
};

TEST_F(RecorderWithStoreTest, EntersTheQueueAndDropsAbandonedRecordings)
{
    devices.input->format = {44100, 1};
    const QUrl url = storeRecorder->startRecording(false);
    // recordingId is an optional and may be dereferenced here only because the start succeeded; a
    // failed one would have thrown.
    const QString id = *storeRecorder->recordingId();
    EXPECT_EQ(url, store->newRecordingURL(id));
    auto record = store->recording(id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->uploadStatus, LocalRecording::UploadStatus::Recording);
    EXPECT_EQ(record->sampleRate, 44100.0);
    // Opening the input replaces the callbacks in the shared control, so these frames go to
    // storeRecorder and not to the fixture's own recorder.
    feed(0.2f, 4096);
    const auto result = storeRecorder->stopRecording();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, id);
    EXPECT_TRUE(store->recording(id)) << "finalising is the session's business";

    storeRecorder->startRecording(false);
    const QString cancelledId = *storeRecorder->recordingId();
    storeRecorder->cancelRecording();
    EXPECT_FALSE(store->recording(cancelledId));
    EXPECT_FALSE(QFileInfo::exists(store->filePath(cancelledId)));

    devices.input->startError = QStringLiteral("device busy");
    EXPECT_THROW(storeRecorder->startRecording(false), RecordingError);
    // The entry left is the stopped recording. The cancelled one and the failed start have added
    // neither an entry nor, as the next line checks, a .wav file.
    EXPECT_EQ(store->recordings().size(), 1);
    EXPECT_EQ(QDir(store->storageRoot()).entryList({QStringLiteral("*.wav")}).size(), 1);
}

} // namespace
} // namespace zelm::recording::test
