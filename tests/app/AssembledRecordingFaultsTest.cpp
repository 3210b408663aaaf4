// Through the app's own services (a nested service root) with a private
// PulseAudio server: the web engine's sound beside another program's in a
// recording, and files opened with the app that the launcher cannot take,
// which the app tells of on a stand-in notification server.
#include "AssembledRecordingFixture.h"
#include "FakeDesktopNotifications.h"
#include "FakeRealtimeClient.h"
#include "OffscreenPage.h"
#include "PageTabHost.h"
#include "PrivatePulseServer.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"
#include "VirtualScheduler.h"
#include "WavFile.h"
#include "Wait.h"

#include "app/lifecycle/AppDelegate.h"
#include "app/notifications/NotificationServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/recording/RecordingServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "permissions/PermissionsManager.h"
#include "platform/audio/AudioCapture.h"
#include "quicklaunch/model/QuickLaunchViewModel.h"
#include "quicklaunch/views/QuickLaunchWindow.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/session/RecordingSession.h"
#include "webview/tab/WebViewTab.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <gtest/gtest.h>


namespace zelm::app {
namespace {

using namespace std::chrono_literals;
using recording::AudioRecorder;

// The app's notifications, shown on a stand-in server: put in place before
// anything of the nested root sends one (null when it came too late).
test::FakeDesktopNotifications *standInNotifications()
{
    auto desktop = std::make_unique<test::FakeDesktopNotifications>();
    test::FakeDesktopNotifications *shown = desktop.get();
    ServiceRoot::current().instance<NotificationServices>(
        [&desktop] { return std::make_unique<NotificationServices>(std::move(desktop)); });
    return desktop ? nullptr : shown;
}

using AssembledRecordingSound = AssembledRecordingFixture;

// The sink inputs the web engine's processes play, as pactl lists them.
int webEngineStreams(const recording::test::PrivatePulseServer &pulse)
{
    QString listing;
    if (!pulse.pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")}, &listing))
        return 0;
    return int(listing.count(QStringLiteral("application.process.binary = \"QtWebEngineProcess\"")));
}

// A tone a page of the app's web view plays is the app's own sound: it is
// left out of the recording's computer sound, while another program's tone
// played at the same time is in it.
TEST_F(AssembledRecordingSound, ThePagesOwnSoundStaysOutOfTheRecordingAnotherProgramsIsIn)
{
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    standin::StandInWebPages pages(backend);
    pages.addPage("/meeting", "plain");
    VirtualScheduler clock;
    test::PageTabHost tabs(clock, pages.origin());
    tabs.navigation->navigate(QStringLiteral("/meeting"));
    ASSERT_TRUE(tabs.host->activeTab());
    webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(tabs.host->activeTab().get())->tab();
    tab.webView()->resize(800, 600);
    tab.webView()->show();
    QWebEnginePage &page = *tab.webView()->page();
    // Sound without a click first, as a call's page plays it.
    page.settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); },
                                60s, test::VirtualTime::followsRealTime));

    recording::RecordingSession &session = RecordingServices::shared().session();
    pulse->wake(QStringLiteral("micsink"));
    pulse->wake(QStringLiteral("vsink"));
    bool started = false;
    ASSERT_TRUE(session.startRecording([&] { started = true; }));
    ASSERT_TRUE(test::pumpUntil([&] { return started; }));
    ASSERT_TRUE(session.hasSystemAudioCapture());

    // The page's 440 Hz, on until the recording has ended.
    const auto begun = webview::test::evaluateAndWait(
        page, QStringLiteral("(function () {"
                             " var context = new AudioContext();"
                             " var tone = context.createOscillator();"
                             " var level = context.createGain();"
                             " tone.frequency.value = 440; level.gain.value = 0.5;"
                             " tone.connect(level); level.connect(context.destination);"
                             " tone.start();"
                             " context.resume();"
                             " window.__tone = context;"
                             " return true;"
                             "})()"));
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(test::pumpUntil(
        clock,
        [&] {
            const auto state = webview::test::evaluateAndWait(page, QStringLiteral("window.__tone.state"));
            return state && state->toString() == QStringLiteral("running");
        },
        20s, test::VirtualTime::followsRealTime))
        << "the page's sound did not start";
    ASSERT_TRUE(test::pumpUntil(clock, [&] { return webEngineStreams(*pulse) > 0; }, 20s,
                                test::VirtualTime::followsRealTime))
        << "the page's sound never reached the sound server";

    ASSERT_TRUE(pulse->playAnotherProgramsTone(QStringLiteral("vsink"), 1000, 1.5, 0.5));
    AudioRecorder &recorder = RecordingServices::shared().recorder();
    const double until = recorder.duration() + 0.6;
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.duration() >= until; }));
    EXPECT_GT(webEngineStreams(*pulse), 0) << "the page played all along";
    const auto result = recorder.stopRecording();
    ASSERT_TRUE(result);
    webview::test::evaluateAndWait(page, QStringLiteral("window.__tone.close(); true"));

    const auto wav = recording::test::WavFile::read(result->url.toLocalFile());
    const auto samples = wav.samples();
    ASSERT_FALSE(samples.empty());
    const int rate = int(wav.sampleRate());
    EXPECT_GT(recording::test::peakToneEnergy(samples, rate, 1000), 0.1) << "another program's sound";
    EXPECT_LT(recording::test::peakToneEnergy(samples, rate, 440), 0.01) << "the page's own sound";
}

// Files opened with the app in the classic interface, more than a message
// takes, one too large and one gone: the launcher opens with as many as it
// takes, and the user is told which were left out and why.
TEST(AssembledOpenedFilesLeftOut, TheUserHearsWhichOpenedFilesTheLauncherLeftOutAndWhy)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    test::FakeDesktopNotifications *notifications = standInNotifications();
    ASSERT_NE(notifications, nullptr);
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < quicklaunch::maxAttachments + 1; ++i) {
        QFile note(dir.filePath(QStringLiteral("note-%1.txt").arg(i)));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("minutes");
        urls << QUrl::fromLocalFile(note.fileName());
    }
    QFile huge(dir.filePath(QStringLiteral("huge.mov")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    ASSERT_TRUE(huge.resize(quicklaunch::maxAttachmentBytes + 1));
    huge.close();
    urls.insert(2, QUrl::fromLocalFile(huge.fileName()));
    urls.insert(5, QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.pdf"))));

    AppDelegate::Dependencies deps = AppDelegate::liveDependencies();
    deps.openedFiles = &openedFilesPanels();
    AppDelegate delegate(std::move(deps));
    bool handled = false;
    QObject::connect(&delegate, &AppDelegate::openedFilesHandled, [&handled] { handled = true; });
    delegate.openUrls(urls);
    ASSERT_TRUE(test::pumpUntil([&] { return handled; }));

    quicklaunch::QuickLaunchPanel &launcher = QuickLaunchServices::shared().panel();
    ASSERT_TRUE(launcher.isVisible());
    auto *window = qobject_cast<quicklaunch::QuickLaunchWindow *>(launcher.window());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->model().droppedFiles().size(), std::size_t(quicklaunch::maxAttachments));
    ASSERT_TRUE(test::pumpUntil([&] { return !notifications->added.empty(); }))
        << "the files left out were never mentioned";
    ASSERT_EQ(notifications->added.size(), 1u);
    EXPECT_EQ(notifications->added.front().body,
              QStringLiteral("Not added: huge.mov (larger than 20 MiB); gone.pdf (could not be read). A message takes "
                             "at most 20 attachments: 1 more was not added."));
    launcher.hide();
    test::drainQueued();
}

} // namespace
} // namespace zelm::app
