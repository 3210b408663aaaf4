// Recording and opened files through the app's own services (a nested
// service root, as the running app assembles them), with a real recording
// from the virtual microphone of a private PulseAudio server: what the web
// search panel shows and opens of it, the title bar's recording button, the
// system sound it takes, and files opened with the app in either interface.
#include "AssembledRecordingFixture.h"
#include "FakeRealtimeClient.h"
#include "OffscreenPage.h"
#include "PrivatePulseServer.h"
#include "SignedInStandIn.h"
#include "SwitchedReduceMotion.h"
#include "WavFile.h"
#include "Wait.h"

#include "app/AppRoot.h"
#include "app/AppTabBridges.h"
#include "app/lifecycle/AppDelegate.h"
#include "app/lifecycle/RecordingStoreQueue.h"
#include "app/permissions/PermissionServices.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/recording/RecordingServices.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/sidebar/SidebarServices.h"
#include "app/voice/VoiceServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceRoot.h"
#include "desktop/chrome/RecordToolbarButton.h"
#include "desktop/quit/QuitController.h"
#include "desktop/state/DesktopUIState.h"
#include "permissions/PermissionsManager.h"
#include "platform/audio/AudioCapture.h"
#include "platform/portal/MotionPreference.h"
#include "platform/shell/SystemPower.h"
#include "quicklaunch/model/QuickLaunchViewModel.h"
#include "quicklaunch/views/QuickLaunchRowList.h"
#include "quicklaunch/views/QuickLaunchWindow.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/overlay/TranscriptOverlay.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "sidebar/views/SidebarIconButton.h"
#include "sidebar/views/SidebarView.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"
#include "webview/tab/TabResume.h"

#include <QAction>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>


namespace zelm::app {
namespace {

using namespace std::chrono_literals;

using recording::AudioRecorder;

using AssembledRecordingTest = AssembledRecordingFixture;

// The search panel's page shows the recorder's state and clock, and its
// transcript action opens the app's transcript window.
TEST_F(AssembledRecordingTest, SearchPanelSeesTheRunningRecordingAndOpensItsTranscript)
{
    ASSERT_NO_FATAL_FAILURE(record());
    searchpanel::SearchPanelRecorder &recorder = SearchPanelServices::shared().recorder();
    const AudioRecorder &running = RecordingServices::shared().recorder();
    EXPECT_EQ(recorder.state(), AudioRecorder::State::recording);
    EXPECT_GE(recorder.durationSeconds(), 1.0);
    EXPECT_LE(recorder.durationSeconds(), running.duration());

    recording::TranscriptOverlay &overlay = RecordingServices::shared().overlay();
    ASSERT_FALSE(overlay.isShown());
    // What the panel's transcript action calls.
    recorder.showTranscript();
    EXPECT_TRUE(overlay.isShown());
    recorder.hideTranscript();
    EXPECT_FALSE(overlay.isShown());
}


// The last "zelm:native-recording-state" a stand-in page got, "" before any.
QString lastRecordingState(QWebEnginePage &page)
{
    return webview::test::evaluateAndWait(
               page, QStringLiteral("(window.__standin.events.filter(function (e) {"
                                    " return e.name === 'zelm:native-recording-state'; }).pop() || {detail: ''}).detail"))
        .value_or(QVariant())
        .toString();
}

// A recording started from the tray's entry, with the main page and the
// search panel on screen, reaches both pages at once (no tab or window
// change asks for it), and so does its end. The main page is the app's tab
// host's, over the tabs' bridges as the root composes them; the search page
// is the app's own panel, handed the session over by the stand-in service.
TEST_F(AssembledRecordingTest, ARecordingStartedFromTheTrayReachesTheMainPageAndTheSearchPage)
{
    test::SignedInStandIn standIn(QStringLiteral("meeting-bearer"));
    ASSERT_TRUE(standIn.listening);
    standIn.pages->addPage("/meeting", "plain");

    // The signed-in user's interface: the desktop shell, where the search
    // panel lives.
    desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
    desktopUI.start();
    ASSERT_TRUE(test::pumpUntil([&] {
        return realtime.deliver(QStringLiteral("users/users:getCurrentUser"),
                                AnyCodable::fromJson(R"({"_id":"user-1","name":"Ada"})"));
    }));
    ASSERT_TRUE(test::pumpUntil([&] { return desktopUI.isMessaging(); }));

    // The app's tab host and its search panel, with the hand-over on the
    // stand-in: the hosts are the test's, the rest the app's. The tab host
    // comes before the panel that follows its active tab, as in the root.
    tabhost::LiveTabHost &live = standIn.tabHost();
    screenCaptureManager();
    SearchPanelServices &search = ServiceRoot::current().instance<SearchPanelServices>(
        [&standIn] { return std::make_unique<SearchPanelServices>(standIn.origin(), standIn.handover()); });
    ASSERT_EQ(&SearchPanelServices::shared(), &search);
    installSearchPanelServices();

    // The main window's tab.
    webview::WebViewTab *tab = test::SignedInStandIn::open(live, QStringLiteral("/meeting"));
    ASSERT_TRUE(tab);
    QWebEnginePage &mainPage = *tab->webView()->page();
    ASSERT_TRUE(test::pumpUntil([&] { return lastRecordingState(mainPage).contains(u"idle"); }, 30s));

    // The app's search panel, over the main page.
    searchpanel::DesktopSearchPanel &panel = search.panel();
    panel.show();
    ASSERT_TRUE(test::pumpUntil([&] { return panel.isReady(); }, 60s));
    ASSERT_EQ(standIn.web.handoffs().size(), 1u) << "the panel's page was not handed the session";
    EXPECT_FALSE(standIn.web.handoffs().front().webSession.isEmpty()) << "the stand-in refused the hand-over";
    QWebEnginePage &searchPage = *panel.webView()->page();
    ASSERT_TRUE(test::pumpUntil([&] { return lastRecordingState(searchPage).contains(u"idle"); }));

    // The tray's "New Recording".
    pulse->wake(QStringLiteral("micsink"));
    RecordingServices::shared().tray().startRecordingWithPermissions();
    const AudioRecorder &recorder = RecordingServices::shared().recorder();
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.state() == AudioRecorder::State::recording; }));
    EXPECT_TRUE(test::pumpUntil([&] { return lastRecordingState(mainPage).contains(u"\"state\":\"recording\""); }, 10s))
        << lastRecordingState(mainPage).toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return lastRecordingState(searchPage).contains(u"\"state\":\"recording\""); }, 10s))
        << lastRecordingState(searchPage).toStdString();

    // Cancelled from the tray: both pages go back to idle.
    RecordingServices::shared().tray().cancelRecording();
    EXPECT_TRUE(test::pumpUntil([&] { return lastRecordingState(mainPage).contains(u"idle"); }, 10s))
        << lastRecordingState(mainPage).toStdString();
    EXPECT_TRUE(test::pumpUntil([&] { return lastRecordingState(searchPage).contains(u"idle"); }, 10s))
        << lastRecordingState(searchPage).toStdString();

    panel.tearDown();
    desktopUI.stop();
    for (const auto &hosted : live.host().tabs())
        hosted->prepareForRemoval();
    test::drainQueued();
    webview::test::runDeferredDeletes();
}

// Stale tabs wait while the app's recorder records or is paused: the tab
// host reads the recorder the page's bridge reaches.
TEST_F(AssembledRecordingTest, TheTabHostSeesTheRecorderBusyWhileARecordingRunsOrIsPaused)
{
    AppTabBridges::shared().install(tabhost::LiveTabHost::shared().host(), tabhost::WebViewThemeBinding::shared(),
                                    SidebarServices::shared().prefs(), VoiceServices::shared());
    const std::function<bool()> &busy = tabhost::LiveTabHost::shared().host().dependencies().isRecorderBusy;
    ASSERT_TRUE(busy) << "stale tabs would reload in the middle of a recording";
    EXPECT_FALSE(busy());
    ASSERT_NO_FATAL_FAILURE(record());
    AudioRecorder &recorder = RecordingServices::shared().recorder();
    EXPECT_TRUE(busy());
    recorder.pause();
    EXPECT_TRUE(busy());
    recorder.cancelRecording();
    EXPECT_FALSE(busy());
}

// The title bar's recording button opens the launcher, where the recording
// is shown and driven; not the transcript window.
TEST_F(AssembledRecordingTest, RecordingButtonOpensTheLauncher)
{
    QMainWindow window;
    installRecordToolbarButton(&window);
    auto *button = qobject_cast<desktop::RecordToolbarButton *>(window.menuBar()->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(button, nullptr);
    window.show();
    ASSERT_NO_FATAL_FAILURE(record());
    ASSERT_TRUE(test::pumpUntil([&] { return button->isVisible(); }));

    button->click();
    EXPECT_TRUE(QuickLaunchServices::shared().panel().isVisible());
    EXPECT_FALSE(RecordingServices::shared().overlay().isShown());

    // The launcher's pause and resume reach the app's recording.
    auto *launcher = qobject_cast<quicklaunch::QuickLaunchWindow *>(QuickLaunchServices::shared().panel().window());
    ASSERT_NE(launcher, nullptr);
    const AudioRecorder &running = RecordingServices::shared().recorder();
    launcher->view().performRecordingCommand(0);
    EXPECT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::paused; }));
    launcher->view().performRecordingCommand(0);
    EXPECT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::recording; }));
    QuickLaunchServices::shared().panel().hide();
}

// A recording asked of the launcher with no microphone waits in its
// microphone prompt; a microphone plugged in meanwhile is noticed there,
// without the app being activated again, and the recording starts.
TEST_F(AssembledRecordingTest, TheLaunchersMicrophonePromptNoticesAMicrophonePluggedIn)
{
    ASSERT_TRUE(pulse->unplugMicrophone());
    ASSERT_TRUE(test::pumpUntil([] { return !platform::AudioDevices::system().hasInput(); }));
    quicklaunch::QuickLaunchPanel &panel = QuickLaunchServices::shared().panel();
    panel.startRecordingInPanel();
    auto *launcher = qobject_cast<quicklaunch::QuickLaunchWindow *>(panel.window());
    const bool prompted = launcher
                          && launcher->model().mode() == quicklaunch::QuickLaunchViewModel::Mode::MicrophonePermission;
    ASSERT_TRUE(pulse->plugMicrophoneBackIn());
    ASSERT_TRUE(prompted) << "the launcher asks for a microphone";

    const AudioRecorder &running = RecordingServices::shared().recorder();
    EXPECT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::recording; }))
        << "the waiting recording never started";
    EXPECT_EQ(PermissionServices::shared().manager().microphoneStatus(), platform::PermissionStatus::granted);
    // The prompt has done its part: it does not cover the recording it started.
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(PermissionServices::shared().manager().showMicrophoneOnboarding());
    EXPECT_NE(launcher->model().mode(), quicklaunch::QuickLaunchViewModel::Mode::MicrophonePermission);
    panel.hide();
}

// The launcher the app shows follows the desktop's reduce motion: its
// recording dot holds still, and pulses once motion is back.
TEST_F(AssembledRecordingTest, TheLaunchersRecordingDotFollowsTheDesktopsReduceMotion)
{
    ReduceMotionSource::Callback tell;
    ServiceRoot::current().instance<MotionPreference>(
        [&tell] { return std::make_unique<MotionPreference>(std::make_unique<test::SwitchedReduceMotion>(tell)); });
    ASSERT_NO_FATAL_FAILURE(record());
    quicklaunch::QuickLaunchPanel &panel = QuickLaunchServices::shared().panel();
    panel.show();
    auto *launcher = qobject_cast<quicklaunch::QuickLaunchWindow *>(panel.window());
    ASSERT_NE(launcher, nullptr);
    launcher->view().refreshNow();
    const auto headerList = [launcher]() -> quicklaunch::QuickLaunchRowList * {
        for (auto *list : launcher->findChildren<quicklaunch::QuickLaunchRowList *>())
            for (const auto &entry : list->entries())
                if (entry.kind == quicklaunch::QuickLaunchRowList::Entry::Kind::RecordingHeader && list->isVisible())
                    return list;
        return nullptr;
    };
    ASSERT_NE(headerList(), nullptr);
    EXPECT_FALSE(headerList()->isPulsing());

    tell(false);
    ASSERT_NE(headerList(), nullptr);
    EXPECT_TRUE(headerList()->isPulsing());
    panel.hide();
}

// The classic workspace's sidebar, as the app makes it, shows the app's
// running recording and drives it: the recorder's time first, pause and
// resume, and "Delete recording", after which the line is gone.
TEST_F(AssembledRecordingTest, TheSidebarsRecordingLineDrivesTheAppsRecording)
{
    std::unique_ptr<QWidget> workspace(SidebarServices::shared().makeClassicWorkspace(new QWidget, nullptr));
    auto *view = workspace->findChild<sidebar::SidebarView *>();
    ASSERT_NE(view, nullptr);
    workspace->resize(1000, 700);
    workspace->show();
    EXPECT_FALSE(view->recordingLine()->isVisible());

    ASSERT_NO_FATAL_FAILURE(record());
    ASSERT_TRUE(test::pumpUntil([&] { return view->recordingLine()->isVisible(); }));
    auto *time = view->recordingLine()->findChild<desktop::RecordToolbarButton *>();
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->isVisible());
    EXPECT_LT(time->x(), view->recordingPauseButton()->x());

    const AudioRecorder &running = RecordingServices::shared().recorder();
    view->recordingPauseButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::paused; }));
    ASSERT_TRUE(test::pumpUntil([&] { return view->recordingPauseButton()->toolTip() == u"Resume recording"; }));
    view->recordingPauseButton()->click();
    ASSERT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::recording; }));

    std::unique_ptr<QMenu> more(view->buildRecordingMenu());
    ASSERT_EQ(more->actions().size(), 1);
    more->actions().first()->trigger();
    ASSERT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::idle; }));
    EXPECT_TRUE(test::pumpUntil([&] { return !view->recordingLine()->isVisible(); }));
    more.reset();
    workspace.reset();
}

// "New recording" in the sidebar's "New" menu starts the app's recording
// without a window, as the tray's "Start Recording" does: the launcher stays
// closed.
TEST_F(AssembledRecordingTest, TheSidebarsNewRecordingStartsTheAppsRecordingWithoutAWindow)
{
    std::unique_ptr<QWidget> workspace(SidebarServices::shared().makeClassicWorkspace(new QWidget, nullptr));
    auto *view = workspace->findChild<sidebar::SidebarView *>();
    ASSERT_NE(view, nullptr);
    workspace->resize(1000, 700);
    workspace->show();
    pulse->wake(QStringLiteral("micsink"));
    std::unique_ptr<QMenu> menu(view->buildNewMenu());
    QAction *item = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QLatin1String("New recording"))
            item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    const AudioRecorder &running = RecordingServices::shared().recorder();
    ASSERT_TRUE(test::pumpUntil([&] { return running.state() == AudioRecorder::State::recording; }));
    ASSERT_TRUE(test::pumpUntil([&] { return view->recordingLine()->isVisible(); }));
    test::drainQueued();
    EXPECT_FALSE(QuickLaunchServices::shared().panel().isVisible()) << "no launcher for a recording started here";
    menu.reset();
    workspace.reset();
}

// A recording with system sound, as the app's recording services make it:
// a tone the app itself plays is left out, one another program plays on the
// default output is in the file.
TEST_F(AssembledRecordingTest, SystemSoundInARecordingLeavesTheAppsOwnSoundOut)
{
    RecordingServices &services = RecordingServices::shared();
    recording::RecordingSession &session = services.session();
    pulse->wake(QStringLiteral("micsink"));
    // The monitor of the default output too: a test before this one in the
    // same process (a microphone unplugged and plugged back) can leave the
    // idle null sink in its 2-second blocks, and the tones then reach the
    // recording late or cut.
    pulse->wake(QStringLiteral("vsink"));
    bool started = false;
    ASSERT_TRUE(session.startRecording([&] { started = true; }));
    ASSERT_TRUE(test::pumpUntil([&] { return started; }));
    ASSERT_TRUE(session.hasSystemAudioCapture());

    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.wav"));
    ASSERT_TRUE(recording::test::writeToneWav(other, 48000, 1000, 1.5, 0.5));
    // Both play while the app's event loop runs, as it would.
    std::atomic<int> done{0};
    std::atomic<bool> ownPlayed{false};
    std::atomic<bool> otherPlayed{false};
    std::thread own([&] {
        ownPlayed = pulse->playFromThisProcess(QStringLiteral("vsink"), 440, 2, 0.5);
        ++done;
    });
    std::thread another([&] {
        otherPlayed = pulse->play(QStringLiteral("vsink"), other);
        ++done;
    });
    const bool finished = test::pumpUntil([&] { return done.load() == 2; });
    own.join();
    another.join();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(otherPlayed.load());
    ASSERT_TRUE(ownPlayed.load());
    AudioRecorder &recorder = services.recorder();
    const double until = recorder.duration() + 0.6;
    ASSERT_TRUE(test::pumpUntil([&] { return recorder.duration() >= until; }));
    const auto result = recorder.stopRecording();
    ASSERT_TRUE(result);

    const auto wav = recording::test::WavFile::read(result->url.toLocalFile());
    const auto samples = wav.samples();
    ASSERT_FALSE(samples.empty());
    const int rate = int(wav.sampleRate());
    // Measured where each tone is loudest: how long the recording ran around
    // them depends on the machine's speed.
    ASSERT_EQ(wav.channels(), 1);
    const double seconds = double(samples.size()) / rate;
    EXPECT_GT(recording::test::peakToneEnergy(samples, rate, 1000), 0.1) << "another program's sound, in " << seconds << " s";
    EXPECT_LT(recording::test::peakToneEnergy(samples, rate, 440), 0.01) << "the app's own sound, in " << seconds << " s";
}

// The tabs' resume work, as the root attaches it to the delegate it makes:
// a probe after a wake waits while the app's recorder runs, and the root's
// readiness watch lets it go as soon as the recording ends (the wait's own
// recheck is minutes away).
TEST_F(AssembledRecordingTest, TheTabsResumeWorkWaitsOnTheAppsRecorderThroughTheRootsDelegate)
{
    NoSystemPower power;
    desktop::QuitController quit(AppRoot::liveQuitDependencies(power));
    AppDelegate &delegate = AppRoot::lifecycleDelegate(quit);
    EXPECT_EQ(&AppRoot::lifecycleDelegate(quit), &delegate) << "one delegate";
    webview::TabResume &resume = AppTabBridges::shared().resume();
    EXPECT_TRUE(resume.isRecorderIdle());

    ASSERT_NO_FATAL_FAILURE(record());
    EXPECT_FALSE(resume.isRecorderIdle()) << "the app's recorder";
    std::optional<std::optional<bool>> answer;
    auto wait = [](webview::TabResume *hooks, std::optional<std::optional<bool>> *out) -> QCoro::Task<void> {
        auto task = hooks->waitForHealthProbeReadiness(webview::ResumeProbeReason::systemWake, {});
        *out = co_await task;
    };
    // The wait says once why it holds the probe back, after it has looked at
    // the recorder: by then an idle one would have let the probe go.
    QStringList deferrals;
    Logger::setSink([&deferrals](Logger::Level, const char *, const QString &message) {
        if (message.startsWith(QStringLiteral("Resume probe deferred")))
            deferrals << message;
    });
    auto running = wait(&resume, &answer);
    const bool decided = test::pumpUntil([&] { return answer.has_value() || !deferrals.isEmpty(); }, 10s);
    Logger::setSink({});
    ASSERT_TRUE(decided);
    EXPECT_FALSE(answer.has_value()) << "a probe went ahead while the recording ran";
    ASSERT_EQ(deferrals.size(), 1);
    EXPECT_TRUE(deferrals.front().contains(QStringLiteral("recorder idle: false"))) << deferrals.front().toStdString();

    ASSERT_TRUE(RecordingServices::shared().recorder().stopRecording());
    ASSERT_TRUE(test::pumpUntil([&] { return answer.has_value(); }, 10s));
    EXPECT_EQ(*answer, std::optional<bool>(true)) << "it had to wait";
    EXPECT_TRUE(resume.isRecorderIdle());
}

// The quit controller the root makes asks about the app's own running
// recording and waits on the app's one recording queue, the one the
// delegate retries.
TEST_F(AssembledRecordingTest, TheRootsQuitControllerSeesTheAppsRecordingAndQueue)
{
    class Answers final : public desktop::QuitAlertPresenter {
    public:
        int run(const desktop::QuitAlert &alert) override
        {
            shown.push_back(alert.message.toStdString());
            return 1; // "Cancel"
        }
        void dismiss() override {}
        std::vector<std::string> shown;
    } answers;
    NoSystemPower power;
    desktop::QuitController::Dependencies deps = AppRoot::liveQuitDependencies(power);
    EXPECT_EQ(deps.uploads, &RecordingStoreQueue::shared());
    EXPECT_EQ(deps.uploads, AppDelegate::liveDependencies().uploads) << "the queue the delegate retries";
    EXPECT_NE(deps.alerts, nullptr);
    EXPECT_NE(deps.inhibitor, nullptr);
    int terminations = 0;
    deps.alerts = &answers;
    deps.terminate = [&terminations] { ++terminations; };
    desktop::QuitController quit(std::move(deps));

    ASSERT_NO_FATAL_FAILURE(record());
    quit.requestQuit(desktop::QuitController::Source::menu);
    ASSERT_EQ(answers.shown.size(), 1u);
    EXPECT_EQ(answers.shown.front(), desktop::QuitController::recordingAlert().message.toStdString());
    EXPECT_EQ(quit.state(), desktop::QuitController::State::idle);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(RecordingServices::shared().recorder().state(), AudioRecorder::State::recording)
        << "cancelled: the recording goes on";
}

// Files opened with the app reach the panel of the interface in use, as
// the root's delegate decides it: the web search panel once the signed-in
// user's document has made the desktop shell the interface (the file waits
// there for the search page), the launcher once signed out. None is kept
// waiting.
TEST(AssembledOpenedFiles, FilesOpenedWithTheAppReachThePanelOfTheInterface)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    QTemporaryDir dir;
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("minutes");
    notes.close();
    const QUrl file = QUrl::fromLocalFile(notes.fileName());

    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    window.hide();
    // The root's own delegate, with the panels it hands opened files to.
    NoSystemPower power;
    desktop::QuitController quit(AppRoot::liveQuitDependencies(power));
    AppDelegate &delegate = AppRoot::lifecycleDelegate(quit);

    // Signed in, the user's document arrives: the desktop shell.
    auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
    desktop::DesktopUIState &interface = desktop::DesktopUIState::shared();
    interface.start();
    const QString currentUser = QStringLiteral("users/users:getCurrentUser");
    ASSERT_TRUE(test::pumpUntil([&] { return realtime.activeCount(currentUser) > 0; }));
    ASSERT_TRUE(realtime.deliver(currentUser, AnyCodable(AnyCodable::Object{{"_id", std::string("user-1")}})));
    ASSERT_TRUE(test::pumpUntil([&] { return interface.isMessaging(); }));
    delegate.openUrls({file});
    EXPECT_TRUE(delegate.filesAwaitingQuickLaunch().isEmpty());
    searchpanel::DesktopSearchPanel &search = SearchPanelServices::shared().panel();
    EXPECT_TRUE(search.isVisible());
    EXPECT_EQ(search.pendingFiles().count(), 1) << "the file waits for the search page";
    EXPECT_FALSE(window.isVisible());
    quicklaunch::QuickLaunchPanel &launcher = QuickLaunchServices::shared().panel();
    EXPECT_FALSE(launcher.isVisible()) << "the launcher is the classic interface's";

    // Signed out: the classic interface's launcher.
    auth::AuthModel::shared().apply(auth::SessionPhase::SignedOut, QStringLiteral("sign_out"));
    interface.stop();
    ASSERT_FALSE(interface.isMessaging());
    bool handled = false;
    QObject::connect(&delegate, &AppDelegate::openedFilesHandled, [&handled] { handled = true; });
    delegate.openUrls({file});
    ASSERT_TRUE(test::pumpUntil([&] { return handled; }));
    EXPECT_TRUE(delegate.filesAwaitingQuickLaunch().isEmpty());
    EXPECT_TRUE(launcher.isVisible());
    launcher.hide();
    test::drainQueued();
}

// In the classic interface the menu's and the tray's Search open the
// launcher the root installs; until then the search services name it as
// missing.
TEST(AssembledSearch, ClassicSearchReachesTheInstalledLauncher)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    SearchPanelServices &search = SearchPanelServices::shared();
    const QString missing = QStringLiteral("SearchPanelServices.quickLaunch");
    EXPECT_TRUE(search.missingDependencies().contains(missing));
    installQuickLaunch();
    EXPECT_FALSE(search.missingDependencies().contains(missing));

    ASSERT_FALSE(desktop::DesktopUIState::shared().isMessaging());
    quicklaunch::QuickLaunchPanel &launcher = QuickLaunchServices::shared().panel();
    ASSERT_FALSE(launcher.isVisible());
    search.toggleSearch();
    EXPECT_TRUE(launcher.isVisible());
    launcher.hide();
    test::drainQueued();
}

// Every area of the tabs' bridge is the app's own once the root composes
// them (none left to the stand-ins), the page's actions reach the app's
// services through them, and the tabs get the stand-ins back when the
// composition goes.
TEST(AssembledTabBridges, EveryAreaIsTheAppsUntilItsOwnerGoes)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    using webview::WebViewTabBridges;
    auto areas = [](const WebViewTabBridges &b) {
        return std::vector<std::pair<const char *, const void *>>{
            {"recorder", b.recorder},       {"dictation", b.dictation},     {"voicePanel", b.voicePanel},
            {"permissions", b.permissions}, {"notifications", b.notifications}, {"searchPanel", b.searchPanel},
            {"quickLaunch", b.quickLaunch}, {"sidebar", b.sidebar},         {"window", b.window},
            {"theme", b.theme},             {"tabHost", b.tabHost},         {"downloads", b.downloads},
            {"diagnostics", b.diagnostics}, {"webViews", b.webViews},       {"session", b.session},
            {"reloads", b.reloads},         {"navigation", b.navigation},   {"resume", b.resume}};
    };
    const auto standIns = areas(WebViewTabBridges::current());
    {
        AppTabBridges bridges;
        EXPECT_EQ(bridges.missingDependencies(), QStringList{QStringLiteral("AppTabBridges")});
        bridges.install(tabhost::LiveTabHost::shared().host(), tabhost::WebViewThemeBinding::shared(),
                        SidebarServices::shared().prefs(), VoiceServices::shared());
        EXPECT_EQ(bridges.missingDependencies(), QStringList{QStringLiteral("TabResume.delegate")})
            << "the resume waits for the delegate";
        const auto installed = areas(WebViewTabBridges::current());
        ASSERT_EQ(installed.size(), standIns.size());
        for (std::size_t i = 0; i < installed.size(); ++i)
            EXPECT_NE(installed[i].second, standIns[i].second) << installed[i].first << " left to its stand-in";

        // The page's launcher toggle opens the app's launcher.
        quicklaunch::QuickLaunchPanel &launcher = QuickLaunchServices::shared().panel();
        ASSERT_FALSE(launcher.isVisible());
        WebViewTabBridges::current().quickLaunch->toggle();
        EXPECT_TRUE(launcher.isVisible());
        launcher.hide();
        // Permission questions are the model's; others it leaves unanswered.
        EXPECT_TRUE(WebViewTabBridges::current().permissions->handle(QStringLiteral("checkAccessibility")).has_value());
        EXPECT_FALSE(WebViewTabBridges::current().permissions->handle(QStringLiteral("setBadgeCount")).has_value());
        // The page's theme reaches the stored one.
        WebViewTabBridges::current().theme->store(QStringLiteral("dark"));
        EXPECT_EQ(tabhost::WebViewThemeBinding::shared().storedTheme(), QStringLiteral("dark"));
        // The tabs' session is the sign-in's.
        EXPECT_FALSE(WebViewTabBridges::current().session->signedIn());
        auth::AuthModel::shared().apply(auth::SessionPhase::SignedIn, QStringLiteral("sign_in"));
        EXPECT_TRUE(WebViewTabBridges::current().session->signedIn());
        // A tab's sign-out is asked for app-wide.
        QObject observer;
        int signOuts = 0;
        NotificationCenter::defaultCenter().addObserver(NotificationName::signOutRequested, &observer,
                                                        [&signOuts](const Notification &) { ++signOuts; });
        WebViewTabBridges::current().navigation->requestSignOut();
        EXPECT_EQ(signOuts, 1);
        // A second composition keeps the first.
        const auto first = areas(WebViewTabBridges::current());
        bridges.install(tabhost::LiveTabHost::shared().host(), tabhost::WebViewThemeBinding::shared(),
                        SidebarServices::shared().prefs(), VoiceServices::shared());
        EXPECT_EQ(areas(WebViewTabBridges::current()), first);
    }
    const auto after = areas(WebViewTabBridges::current());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].second, standIns[i].second) << after[i].first << " still reaches a composition that is gone";
    test::drainQueued();
}

} // namespace
} // namespace zelm::app
