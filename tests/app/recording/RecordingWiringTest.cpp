// The recording session reaches its other users through the app's own
// wiring, not hooks a test supplies: the global shortcuts read the
// recorder's state (summon while recording hides the launcher instead of
// starting a second recording), and the microphone gain changed on the
// Permissions page reaches a recording under way. A microphone unplugged
// mid-recording stops the app's recording and keeps what it heard.
#include "AppRecordingFixture.h"
#include "PrivatePulseServer.h"
#include "Wait.h"

#include "app/recording/RecordingServices.h"
#include "app/settings/SettingsServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/capture/RecordingInputGainPreference.h"
#include "recording/session/RecordingSession.h"
#include "recording/store/LocalRecordingStore.h"
#include "settings/MicrophoneGainSetting.h"
#include "shortcuts/HotkeyHooks.h"

#include <QComboBox>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSlider>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace zelm::app::test {
namespace {

using recording::AudioRecorder;
using shortcuts::HotkeyRecorderState;

using RecordingWiring = AppRecordingFixture;

TEST_F(RecordingWiring, TheGlobalShortcutsReadTheRecordersStateOnceTheRecordingServicesAreInstalled)
{
    // As the root does at launch.
    installRecordingBridge();
    const shortcuts::HotkeyHooks &hooks = ShortcutServices::shared().manager().hooks();
    ASSERT_TRUE(hooks.recorderState) << "summon would always read idle";
    EXPECT_EQ(hooks.recorderState(), HotkeyRecorderState::idle);

    recorder().startRecording(false);
    EXPECT_EQ(hooks.recorderState(), HotkeyRecorderState::recording);
    recorder().pause();
    EXPECT_EQ(hooks.recorderState(), HotkeyRecorderState::paused);
    recorder().cancelRecording();
    EXPECT_EQ(hooks.recorderState(), HotkeyRecorderState::idle);
}

TEST_F(RecordingWiring, AGainChangedOnThePermissionsPageAppliesAtOnceToTheRecordingUnderWay)
{
    UserDefaults &defaults = UserDefaults::standard();
    recording::RecordingInputGainPreference::setMode(recording::RecordingInputGainMode::off, defaults);
    defaults.remove(recording::RecordingInputGainPreference::gainKey);
    recorder().startRecording(false);
    ASSERT_EQ(recorder().appliedInputGain(), std::optional<float>(1.0f));

    // The page as the settings window makes it.
    std::unique_ptr<QWidget> page(SettingsServices::permissionsPage()(nullptr));
    auto *gain = page->findChild<settings::MicrophoneGainSetting *>();
    ASSERT_NE(gain, nullptr);

    // Custom with no factor stored: 2.0 at once.
    gain->modePicker()->setCurrentIndex(1);
    Q_EMIT gain->modePicker()->activated(1);
    EXPECT_EQ(recorder().appliedInputGain(), std::optional<float>(2.0f));

    gain->slider()->setValue(35);
    ASSERT_TRUE(recorder().appliedInputGain());
    EXPECT_FLOAT_EQ(*recorder().appliedInputGain(), 3.5f);

    // Paused, a change still applies to the rest of the recording.
    recorder().pause();
    gain->modePicker()->setCurrentIndex(0);
    Q_EMIT gain->modePicker()->activated(0);
    EXPECT_EQ(recorder().appliedInputGain(), std::optional<float>(1.0f));
    // The factor stays for the next "Custom".
    EXPECT_FLOAT_EQ(recording::RecordingInputGainPreference::customGain(defaults), 3.5f);

    recorder().cancelRecording();
    EXPECT_EQ(recorder().appliedInputGain(), std::nullopt);
}

TEST_F(RecordingWiring, AMicrophoneUnpluggedMidRecordingStopsItAndKeepsWhatItHeard)
{
    using namespace std::chrono_literals;
    if (QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty())
        GTEST_SKIP() << "ffprobe is not installed";
    recording::RecordingSession &session = RecordingServices::shared().session();
    QStringList queued;
    QObject::connect(&session, &recording::RecordingSession::recordingQueued,
                     [&queued](const QString &queuedId) { queued << queuedId; });
    ASSERT_TRUE(session.startRecording());
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return recorder().state() == AudioRecorder::State::recording; }));
    const QString id = recorder().recordingId().value_or(QString());
    const QString wav = recordingWav(id);
    // A second of sound in the file.
    ASSERT_TRUE(zelm::test::pumpUntil([&] { return QFileInfo(wav).size() > 44 + 48000 * 2; }, 20s));

    ASSERT_TRUE(pulse->unplugMicrophone());
    const bool stopped = zelm::test::pumpUntil([&] { return queued.size() == 1; }, 20s);
    ASSERT_TRUE(pulse->plugMicrophoneBackIn());
    ASSERT_TRUE(stopped) << "the recording ran on with its microphone gone";
    EXPECT_EQ(recorder().state(), AudioRecorder::State::idle);
    EXPECT_EQ(queued, QStringList{id});

    // The queue's duration is the audio the file holds.
    expectKeptWithItsFilesDuration(id);
}

} // namespace
} // namespace zelm::app::test
