/*
 * Checks system audio capture against a fake monitor stream: starting, delivery to the hook,
 * failure, reconnection and stopping. Sound goes from the fake monitor through the capture to
 * whatever hook the test set; the end of a stream comes in by the monitor's onEnded callback and
 * takes effect only once the event loop runs. Reconnection hangs on the virtual scheduler, so
 * nothing reopens until a test advances it. The last test joins the capture to a recorder and
 * reads the mixed file back.
 */
#include "RecorderFixture.h"
#include "StdoutCapture.h"

#include "recording/capture/SystemAudioCapture.h"
#include "recording/capture/SystemAudioPlayer.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace zelm::recording::test {
namespace {

using zelm::test::StdoutCapture;

class SystemAudioCaptureTest : public ::testing::Test {
protected:
    FakeAudioDevices devices;
    BreadcrumbLog crashReporter;
    VirtualScheduler scheduler;
    // Declared last, so it is built after the fakes it points to and destroyed before them.
    SystemAudioCapture capture{&devices, &crashReporter, &scheduler};
};

TEST_F(SystemAudioCaptureTest, StartsOnceDeliversInOrderAndStops)
{
    // Mono matters below: one frame is one float, so frame counts and array lengths agree.
    EXPECT_EQ(SystemAudioCapture::captureFormat.sampleRate, 48000);
    EXPECT_EQ(SystemAudioCapture::captureFormat.channelCount, 1);
    // Made before the first start, so the line that start prints is caught.
    StdoutCapture out;
    capture.startCapture();
    capture.startCapture();
    EXPECT_EQ(devices.monitorsOpened, 1) << "a second start makes no new stream";
    EXPECT_TRUE(capture.isCapturing());

    const float early[] = {0.9f};
    devices.monitor->deliver(early, 1); // before the hook: dropped

    std::vector<float> received;
    capture.setOnAudioBuffer([&](const float *samples, qsizetype frames) {
        received.insert(received.end(), samples, samples + frames);
    });
    const float a[] = {0.1f, 0.2f};
    const float b[] = {0.3f};
    devices.monitor->deliver(a, 2);
    devices.monitor->deliver(b, 1);
    // The two deliveries, of 2 and 1 frames, join in order, and the early 0.9 is absent.
    EXPECT_EQ(received, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    capture.stopCapture();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(capture.hasOnAudioBuffer()) << "stop forgets the hook";
    EXPECT_FALSE(devices.monitor->running.load());
    const std::string text = out.text();
    EXPECT_NE(text.find("[SystemAudioCapture] Started system audio capture"), std::string::npos);
    EXPECT_NE(text.find("[SystemAudioCapture] Stopped system audio capture"), std::string::npos);
    // The whole list is compared, so the second start must not leave a breadcrumb of its own.
    EXPECT_EQ(crashReporter.messages(),
              (QStringList{QStringLiteral("System audio capture started"), QStringLiteral("System audio capture stopped")}));
}

TEST_F(SystemAudioCaptureTest, StartFailurePassesTheServersErrorOn)
{
    devices.monitor->startError = QStringLiteral("Connection refused");
    try {
        capture.startCapture();
        FAIL() << "no error";
    } catch (const SystemAudioCaptureError &error) {
        EXPECT_STREQ(error.what(), "Connection refused");
    }
    EXPECT_FALSE(capture.isCapturing());
    capture.stopCapture(); // not capturing: nothing
    // Neither the failed start nor the stop after it leaves a breadcrumb.
    EXPECT_TRUE(crashReporter.messages().isEmpty());
}

// The server ends the stream: the hook stays, and the stream is opened
// again until the server answers; a late word of the old stream changes
// nothing. A stop while it waits ends the waiting and the hook.
TEST_F(SystemAudioCaptureTest, StreamEndedByTheServerComesBackWithTheServer)
{
    std::vector<float> received;
    capture.setOnAudioBuffer([&](const float *samples, qsizetype frames) {
        received.insert(received.end(), samples, samples + frames);
    });
    capture.startCapture();
    // The spies are made after the start, so its own state change is not counted and the 1
    // expected below is the interruption alone.
    QSignalSpy changes(&capture, &SystemAudioCapture::isCapturingChanged);
    QSignalSpy interrupted(&capture, &SystemAudioCapture::interrupted);
    QSignalSpy restored(&capture, &SystemAudioCapture::restored);
    StdoutCapture out;
    // A copy, because reopening gives the monitor a new callback; this one is needed again later
    // to speak for the old stream.
    const platform::AudioStreamEndedCallback firstEnded = devices.monitor->onEnded;
    devices.monitor->running.store(false);
    // Keeps the next opening failing, so the first reconnection attempt below finds no server.
    devices.monitor->startError = QStringLiteral("Connection refused");
    // The server side ends the stream from its own thread.
    std::thread server([&] { firstEnded(QStringLiteral("Connection terminated")); });
    // After the join the callback has returned, yet no event has been processed: the log line is
    // already out while the state is still the old one.
    server.join();
    EXPECT_NE(out.text().find("[SystemAudioCapture] Stream stopped with error: Connection terminated"),
              std::string::npos);
    EXPECT_TRUE(capture.isCapturing()) << "the state changes on the main thread";
    QCoreApplication::processEvents();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(capture.isInterrupted());
    EXPECT_EQ(changes.count(), 1);
    ASSERT_EQ(interrupted.count(), 1);
    EXPECT_EQ(interrupted.first().first().toString(), QStringLiteral("Connection terminated"));
    EXPECT_TRUE(capture.hasOnAudioBuffer());

    // One interval gives one attempt: the count goes from 1 to 2, and the capture stays
    // interrupted because the start error is still set.
    scheduler.advance(SystemAudioCapture::reconnectInterval);
    EXPECT_EQ(devices.monitorsOpened, 2) << "tried again";
    EXPECT_TRUE(capture.isInterrupted());
    // The server answers from here on, so the third opening succeeds.
    devices.monitor->startError.clear();
    scheduler.advance(SystemAudioCapture::reconnectInterval);
    EXPECT_EQ(devices.monitorsOpened, 3);
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_FALSE(capture.isInterrupted());
    EXPECT_EQ(restored.count(), 1);
    const float sample[] = {0.25f};
    devices.monitor->deliver(sample, 1);
    EXPECT_EQ(received, std::vector<float>{0.25f}) << "the hook gets the new stream's sound";

    firstEnded(QStringLiteral("late"));
    // Runs whatever the late callback may have queued, so the checks below would see a wrong state
    // change.
    QCoreApplication::processEvents();
    EXPECT_TRUE(capture.isCapturing()) << "the old stream's end is not the new one's";
    EXPECT_EQ(interrupted.count(), 1);
    EXPECT_TRUE(crashReporter.messages().contains(QStringLiteral("System audio capture interrupted")));
    EXPECT_TRUE(crashReporter.messages().contains(QStringLiteral("System audio capture reconnected")));

    // Ended again, then stopped while waiting for the server.
    devices.monitor->running.store(false);
    devices.monitor->startError = QStringLiteral("Connection refused");
    devices.monitor->onEnded(QStringLiteral("Connection terminated"));
    QCoreApplication::processEvents();
    // An ASSERT, because the stop below proves nothing unless the capture is really waiting to
    // reconnect.
    ASSERT_TRUE(capture.isInterrupted());
    capture.stopCapture();
    EXPECT_FALSE(capture.isInterrupted());
    EXPECT_FALSE(capture.hasOnAudioBuffer());
    // Counted after the stop: ten further intervals must leave it unchanged, which shows the
    // waiting was called off and not just delayed.
    const int opened = devices.monitorsOpened;
    scheduler.advance(10 * SystemAudioCapture::reconnectInterval);
    EXPECT_EQ(devices.monitorsOpened, opened) << "no reconnection after a stop";
}

// The session forwards captured buffers into the recorder's player node;
// the recorder's mix then carries them.
class SystemAudioIntoRecorderTest : public RecorderFixture {};

TEST_F(SystemAudioIntoRecorderTest, ForwardedBuffersReachTheRecording)
{
    // Uses the fixture's devices, so the monitor and the recorder's microphone belong to the same
    // fake. No scheduler is passed, as nothing here reconnects.
    SystemAudioCapture capture{&devices, &crashReporter};
    const QUrl url = recorder->startRecording(true);
    capture.startCapture();
    auto node = recorder->systemAudioPlayerNode();
    // The hook holds its own copy of the node, so it doesn't depend on the local variable.
    capture.setOnAudioBuffer([node](const float *samples, qsizetype frames) { node->scheduleBuffer(samples, frames); });
    std::vector<float> system(4096, -0.5f);
    // The system sound is queued before the microphone's frames arrive, so the mix has a partner
    // for each of the 4096 frames fed next.
    devices.monitor->deliver(system.data(), qsizetype(system.size()));
    feed(0.125f, 4096);
    capture.stopCapture();
    // Stopped before the file is read, so the recording is complete on disk.
    recorder->stopRecording();
    const auto samples = WavFile::read(url.toLocalFile()).samples();
    // 4096 and not 8192: the two sources are laid over each other, not one after the other.
    ASSERT_EQ(samples.size(), 4096u);
    // The mix is a plain sum: -0.5 + 0.125 = -0.375, and times 32768 that is -12288.
    EXPECT_EQ(samples[0], qint16(std::lrint(-0.375f * 32768.0f)));
}

} // namespace
} // namespace zelm::recording::test
