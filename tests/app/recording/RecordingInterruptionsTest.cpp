// A recording of the app's own services that something cuts into, over a
// private PulseAudio server: the disk refusing the file (the process's file
// size limit fails the write as a full disk does) stops it and keeps what
// was written; the sound server dropping the computer's sound is told and
// taken again. What the user is told goes through the app's notifications
// to a stand-in notification server.
#include "AppRecordingFixture.h"
#include "FakeDesktopNotifications.h"
#include "FileSizeLimit.h"
#include "PrivatePulseServer.h"
#include "WavFile.h"
#include "Wait.h"

#include "app/notifications/NotificationServices.h"
#include "app/recording/RecordingServices.h"
#include "core/ServiceRoot.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/capture/SystemAudioPlayer.h"
#include "recording/session/RecordingSession.h"
#include "recording/store/LocalRecordingStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace zelm::app::test {
namespace {

using namespace std::chrono_literals;
using recording::AudioRecorder;

class RecordingInterruptions : public AppRecordingFixture {
protected:
    void SetUp() override
    {
        AppRecordingFixture::SetUp();
        if (IsSkipped())
            return;
        // The app's notifications, shown on a stand-in server.
        auto desktop = std::make_unique<zelm::test::FakeDesktopNotifications>();
        notifications = desktop.get();
        ServiceRoot::current().instance<NotificationServices>(
            [&desktop] { return std::make_unique<NotificationServices>(std::move(desktop)); });
        QObject::connect(&session(), &recording::RecordingSession::recordingQueued,
                         [this](const QString &id) { queued << id; });
    }

    recording::RecordingSession &session() { return RecordingServices::shared().session(); }

    // The titles and bodies shown so far, as "title|body".
    QStringList shown() const
    {
        QStringList out;
        for (const platform::NotificationRequest &request : notifications->added)
            out << request.title + QLatin1Char('|') + request.body;
        return out;
    }
    bool wasShown(const QString &title) const
    {
        const QStringList all = shown();
        return std::any_of(all.begin(), all.end(),
                           [&title](const QString &one) { return one.startsWith(title + QLatin1Char('|')); });
    }

    zelm::test::FakeDesktopNotifications *notifications = nullptr;
    QStringList queued;
};

TEST_F(RecordingInterruptions, ADiskThatRefusesTheFileStopsTheRecordingAndKeepsWhatWasWritten)
{
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    pulse->wake(QStringLiteral("micsink"));
    ASSERT_TRUE(session().startRecording());
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return recorder().state() == AudioRecorder::State::recording; }));
    const QString id = recorder().recordingId().value_or(QString());
    const QString wav = recordingWav(id);
    // A second of sound in the file.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return QFileInfo(wav).size() > 44 + 48000 * 2; }, 20s));

    bool stopped = false;
    {
        // The disk takes a quarter of a second more.
        const recording::test::FileSizeLimit limit(rlim_t(QFileInfo(wav).size() + 48000));
        ASSERT_TRUE(limit.isSet());
        stopped = zelm::test::pumpUntil([&] { return queued.size() == 1; }, 20s);
    }
    ASSERT_TRUE(stopped) << "the recording ran on with its file refused";
    EXPECT_EQ(recorder().state(), AudioRecorder::State::idle);
    EXPECT_EQ(queued, QStringList{id});

    // Kept, with the duration of the audio the file holds.
    expectKeptWithItsFilesDuration(id);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return wasShown(QStringLiteral("Recording stopped")); }))
        << shown().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown().first().contains(QStringLiteral("could not be written to this computer's disk")))
        << shown().first().toStdString();
}

TEST_F(RecordingInterruptions, ComputerSoundTheServerDropsIsToldAndTakenAgain)
{
    pulse->wake(QStringLiteral("micsink"));
    bool started = false;
    ASSERT_TRUE(session().startRecording([&] { started = true; }));
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return started; }));
    ASSERT_TRUE(session().hasSystemAudioCapture());
    const QString id = recorder().recordingId().value_or(QString());

    // The connection the computer's sound comes over goes; the microphone's
    // stays.
    ASSERT_EQ(pulse->dropOwnClients(QStringLiteral("Zelm Assistant")), 1);
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return wasShown(QStringLiteral("Computer sound left out of the recording")); }))
        << "nobody was told: " << shown().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(recorder().state(), AudioRecorder::State::recording) << "the microphone records on";
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return wasShown(QStringLiteral("Computer sound back in the recording")); },
                                      20s))
        << "the computer's sound was not taken again";

    // Another program's sound after that is in the recording.
    pulse->wake(QStringLiteral("vsink"));
    ASSERT_TRUE(pulse->playAnotherProgramsTone(QStringLiteral("vsink"), 1000, 1.5, 0.5));
    // Its tail is in the file once the microphone has delivered what the mix
    // holds queued now, and a margin more: audio written, not time passed,
    // which a loaded machine stretches.
    const std::shared_ptr<recording::SystemAudioPlayer> mix = recorder().systemAudioPlayerNode();
    ASSERT_TRUE(mix);
    const QString wav = recordingWav(id);
    // 16-bit mono, at the virtual microphone's rate, which is the mix's.
    const qint64 frames = mix->queuedFrames() + recording::SystemAudioPlayer::sampleRate * 6 / 10;
    const qint64 until = QFileInfo(wav).size() + 2 * frames;
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return QFileInfo(wav).size() >= until; }, 20s));
    session().stopAndUpload();
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return queued.size() == 1; }));

    const auto file = recording::test::WavFile::read(wav);
    const auto samples = file.samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_GT(recording::test::peakToneEnergy(samples, int(file.sampleRate()), 1000), 0.1)
        << "another program's sound after the server came back";
}

} // namespace
} // namespace zelm::app::test
