// The launcher panel over the real data source and the stand-in backend:
// its life (built, hidden, shown again, destroyed) with its events, what
// each chosen row does, recording starts with their attempts, captures, and
// grabs of the panel in each state, light and dark.
#include "DataSourceFixture.h"
#include "WidgetShots.h"

#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "quicklaunch/views/QuickLaunchRecoveryPlayerView.h"
#include "quicklaunch/views/QuickLaunchTextField.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>

namespace zelm::quicklaunch::test {
namespace {

using Type = QuickLaunchResultKind::Type;

QCoro::Task<void> answerMicrophone(bool *asked) { *asked = true; co_return; }

QCoro::Task<platform::CaptureOutcome> giveCapture(platform::CaptureOutcome outcome) { co_return outcome; }

class PanelTest : public DataSourceFixture {
protected:
    void SetUp() override
    {
        DataSourceFixture::SetUp();
        answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
        panel = std::make_unique<QuickLaunchPanel>(dependencies());
        panel->dataSource().setAccount(QStringLiteral("ada@example.com"));
    }

    void TearDown() override
    {
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DataSourceFixture::TearDown();
    }

    QuickLaunchPanel::Dependencies dependencies()
    {
        QuickLaunchPanel::Dependencies d;
        d.dataSource.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        d.dataSource.defaults = defaults.get();
        d.dataSource.scheduler = &clock;
        d.dataSource.search = [this](QString query, int, CancellationToken) {
            searched << query;
            return tableSearch(sessionHits);
        };
        d.dataSource.canStartRecording = [this] { return canStartRecording; };
        d.scheduler = &clock;
        d.defaults = defaults.get();
        d.isDesktopShell = [this] { return desktopShell; };
        d.searchPanel.show = [this] { calls << QStringLiteral("search panel show"); };
        d.searchPanel.hide = [this] { calls << QStringLiteral("search panel hide"); };
        d.searchPanel.isVisible = [] { return false; };
        d.isConnected = [this] { return connected; };
        d.isSynced = [this] { return synced; };
        d.recorderState = [this] { return recorder; };
        d.recordingDuration = [] { return 65.0; };
        d.canStartRecording = [this] { return canStartRecording; };
        d.startRecording = [this](std::function<void()> onStarted, std::function<void(const QString &)> onFailure) {
            calls << QStringLiteral("start recording");
            started = std::move(onStarted);
            failed = std::move(onFailure);
            return true;
        };
        d.recordings = [this] { return recordings; };
        d.retryUpload = [this](const QString &id) { calls << QStringLiteral("retry ") + id; };
        d.checkMicrophone = [this] { return microphone; };
        d.microphoneStatus = [this] { return microphone; };
        d.storeMicrophoneStatus = [this](MicrophoneAccess a) { calls << QStringLiteral("store mic %1").arg(int(a)); };
        d.requestMicrophoneAccess = [this] { return answerMicrophone(&askedMicrophone); };
        d.promptForMicrophoneIfNeeded = [this] {
            calls << QStringLiteral("prompt mic");
            micPrompt = true;
        };
        d.dismissMicrophoneOnboarding = [this] {
            calls << QStringLiteral("dismiss mic");
            micPrompt = false;
        };
        d.showMicrophoneOnboarding = [this] { return micPrompt; };
        d.captureAvailable = [this] { return captureAvailable; };
        d.capture = [this](platform::CaptureMode mode) {
            calls << QStringLiteral("capture %1").arg(mode == platform::CaptureMode::fullScreen ? "full" : "area");
            return giveCapture(captureOutcome);
        };
        d.openCaptureSettings = [this] { calls << QStringLiteral("capture settings"); };
        d.showMainWindow = [this] { calls << QStringLiteral("main window"); };
        d.navigateHome = [this] { calls << QStringLiteral("home"); };
        d.navigateToThread = [this](const QString &id, const QString &title) {
            calls << QStringLiteral("thread %1 %2").arg(id, title);
        };
        d.navigateToPath = [this](const QString &path) { calls << QStringLiteral("path ") + path; };
        d.createAndOpenDocument = [this] { calls << QStringLiteral("new document"); };
        d.startSignIn = [this] { calls << QStringLiteral("sign in"); };
        d.openExternalUrl = [this](const QUrl &url) { calls << QStringLiteral("open ") + url.toString(); };
        d.copyText = [this](const QString &text) { calls << QStringLiteral("copy ") + text; };
        d.prefersDark = [this] { return prefersDark; };
        d.newChat = [this](const QString &query, const std::vector<QImage> &images,
                           const std::vector<QuickLaunchDroppedFile> &files) {
            calls << QStringLiteral("new chat %1 %2 %3").arg(query).arg(images.size()).arg(files.size());
        };
        d.newTask = [this](const QString &query) { calls << QStringLiteral("new task ") + query; };
        d.track = [this](const QString &event, const QuickLaunchPanel::Metadata &metadata) {
            QStringList parts{event};
            for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
                parts << it.key() + QLatin1Char('=') + it.value();
            events << parts.join(QLatin1Char(' '));
        };
        d.logError = [this](const QString &message) { calls << QStringLiteral("error ") + message; };
        d.colorScheme = [] { return ColorScheme::light; };
        return d;
    }

    QuickLaunchWindow &window() { return *static_cast<QuickLaunchWindow *>(panel->window()); }

    void settle()
    {
        ASSERT_TRUE(pumpUntil([this] {
            return !panel->dataSource().isLoading() && !panel->dataSource().commandMenuSections().empty() &&
                   panel->dataSource().pinnedThreadsState() != PinnedItemsState::Loading &&
                   panel->dataSource().pinnedTasksState() != PinnedItemsState::Loading;
        }));
        pump(50);
    }

    void type(const QString &text)
    {
        window().view().textField().setPlainText(text);
        QCoreApplication::processEvents();
    }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(&window().view().textField(), &press);
        QCoreApplication::processEvents();
    }

    bool desktopShell = false;
    bool connected = true;
    bool synced = true;
    RecorderState recorder = RecorderState::idle;
    MicrophoneAccess microphone = MicrophoneAccess::granted;
    bool micPrompt = false;
    bool askedMicrophone = false;
    bool captureAvailable = true;
    bool prefersDark = false;
    platform::CaptureOutcome captureOutcome;
    std::vector<QuickLaunchRecording> recordings;
    std::function<void()> started;
    std::function<void(const QString &)> failed;
    QStringList calls;
    QStringList events;
    std::unique_ptr<QuickLaunchPanel> panel;
};

TEST_F(PanelTest, BuiltOnceHiddenKeepsStateDestroyedStartsFresh)
{
    panel->show();
    ASSERT_TRUE(panel->isVisible());
    QWidget *w = panel->window();
    EXPECT_TRUE(w->windowFlags() & Qt::Tool);
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->width(), 560);
    EXPECT_TRUE(panel->dataSource().isStarted());
    EXPECT_EQ(events, QStringList{QStringLiteral("spotlight_opened")});
    settle();
    type(QStringLiteral("theme"));

    panel->show(); // already shown: nothing new
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->dataSource().isStarted());
    panel->show();
    EXPECT_EQ(panel->window(), w);
    EXPECT_EQ(window().model().query(), QStringLiteral("theme"));
    EXPECT_EQ(events, (QStringList{"spotlight_opened", "spotlight_closed"}));

    // A hidden panel destroyed records nothing; hide with none still does.
    panel->hide();
    panel->destroyPanel();
    EXPECT_EQ(events.size(), 3);
    panel->hide();
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_closed"));
    EXPECT_FALSE(panel->dataSource().isStarted());
    panel->show();
    EXPECT_NE(panel->window(), nullptr);
    EXPECT_TRUE(window().model().query().isEmpty());
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_opened"));
}

TEST_F(PanelTest, SecondSummonStartsRecordingAndThirdHides)
{
    panel->toggle();
    ASSERT_TRUE(panel->isVisible());
    panel->toggle();
    EXPECT_TRUE(calls.contains(QStringLiteral("start recording")));
    EXPECT_TRUE(events.contains(QStringLiteral("spotlight_start_recording")));
    recorder = RecorderState::recording;
    started();
    EXPECT_TRUE(panel->isVisible()); // requested as the recording's surface
    panel->toggle();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelTest, DesktopShellForwardsToTheSearchPanel)
{
    desktopShell = true;
    panel->toggle();
    panel->show();
    EXPECT_EQ(calls, (QStringList{"search panel show", "search panel show"}));
    EXPECT_FALSE(panel->exists());
}

TEST_F(PanelTest, ChosenRowsNavigateThenBringTheMainWindow)
{
    struct Case {
        QuickLaunchResultKind kind;
        QStringList calls;
        QString event;
    };
    PinnedTask task;
    task._id = "k 1/2";
    task.title = "Do it";
    PinnedTask agentTask = task;
    agentTask.agentSessionId = "sess9";
    Person person;
    person.id = "p 1&x=y";
    person.name = "P";
    person.isTeammate = false;
    QuickLaunchContentNode external;
    external.origin = QStringLiteral("google");
    external.externalRef = QuickLaunchContentNode::ExternalRef{QStringLiteral("https://docs.example.com/d/1")};
    QuickLaunchContentNode script = external;
    script.externalRef = QuickLaunchContentNode::ExternalRef{QStringLiteral("javascript:alert(1)")};
    QuickLaunchContentNode doc;
    doc.origin = QStringLiteral("zelm");
    doc.internalRef = QuickLaunchContentNode::InternalRef{QStringLiteral("editorDocuments"), QStringLiteral("d7")};
    QuickLaunchContentNode otherTable = doc;
    otherTable.internalRef->table = QStringLiteral("files");
    SessionSearchHit hit{"s1", std::nullopt, "task", "now", false, {}, {}};
    const std::vector<Case> cases = {
        {{Type::Thread, QuickLaunchThread{"t1", "Plan", {}}}, {"thread t1 Plan", "main window"}, "spotlight_open_thread"},
        {{Type::Session, hit}, {"thread s1 (untitled)", "main window"},
         "spotlight_open_thread source=full_content thread_type=task"},
        {{Type::PinnedTask, task}, {"path /?taskId=k%201%2F2", "main window"}, "spotlight_open_task"},
        {{Type::PinnedTask, agentTask}, {"thread sess9 Do it", "main window"}, "spotlight_open_task"},
        {{Type::Workflow, QuickLaunchWorkflow{"w1", "W", {}, {}}}, {"path /routines/w1", "main window"},
         "spotlight_open_workflow"},
        {{Type::Person, person}, {"path /people?tab=all&contact=p%201%26x%3Dy", "main window"}, "spotlight_open_person"},
        {{Type::Content, external}, {"open https://docs.example.com/d/1"}, "spotlight_open_content"},
        {{Type::Content, script}, {"path /content", "main window"}, "spotlight_open_content"},
        {{Type::Content, doc}, {"path /content/document/d7", "main window"}, "spotlight_open_content"},
        {{Type::Content, otherTable}, {"path /content", "main window"}, "spotlight_open_content"},
        {{Type::Page, QuickLaunchResultKind::Page{"Home", "/assistant", "home-01"}}, {"home", "main window"},
         "spotlight_open_page page=/assistant"},
        {{Type::Page, QuickLaunchResultKind::Page{"Evil", "//evil.example/x", "home-01"}}, {"main window"},
         "spotlight_open_page page=//evil.example/x"},
        {{Type::CopyAssistantEmail, QStringLiteral("me@zelm.ai")}, {"copy me@zelm.ai"}, "spotlight_copy_assistant_email"},
        {QuickLaunchResultKind::plain(Type::NewDocument), {"main window", "new document"}, "spotlight_new_document"},
        {QuickLaunchResultKind::plain(Type::NewTask), {"new task hello"}, "spotlight_new_task"},
        {QuickLaunchResultKind::plain(Type::NewChat), {"new chat hello 0 0"}, "spotlight_new_chat"},
    };
    for (const Case &c : cases) {
        panel->show();
        calls.clear();
        events.clear();
        QuickLaunchResult r;
        r.id = QStringLiteral("x");
        r.kind = c.kind;
        panel->runSelection(r, QStringLiteral("hello"), {}, {});
        EXPECT_EQ(calls, c.calls) << c.event.toStdString();
        ASSERT_FALSE(events.isEmpty()) << c.event.toStdString();
        EXPECT_EQ(events.back(), c.event);
        EXPECT_FALSE(panel->exists());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(PanelTest, RecordingStartAttempts)
{
    // Offline: the attempt is dropped and the launcher shown.
    connected = false;
    panel->startRecordingInPanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(calls.contains(QStringLiteral("start recording")));
    connected = true;

    // Denied: the attempt waits in the prompt; continuing from it starts.
    microphone = MicrophoneAccess::denied;
    panel->startRecordingInPanel();
    EXPECT_TRUE(micPrompt);
    EXPECT_TRUE(events.contains(QStringLiteral("spotlight_recording_blocked_no_mic")));
    EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission);
    microphone = MicrophoneAccess::granted;
    calls.clear();
    window().view().refreshNow();
    QList<QPushButton *> buttons = window().findChildren<QPushButton *>();
    QPushButton *startButton = nullptr;
    for (QPushButton *b : buttons)
        if (b->text() == QStringLiteral("Start Recording"))
            startButton = b;
    ASSERT_TRUE(startButton);
    startButton->click();
    EXPECT_EQ(calls, (QStringList{"dismiss mic", "start recording"}));

    // A failure is shown in the launcher.
    failed(QStringLiteral("The microphone is busy"));
    EXPECT_EQ(panel->dataSource().recordingStartError(), QStringLiteral("The microphone is busy"));
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(PanelTest, DestroyedLauncherDropsAnAttemptWaitingForTheSystemPrompt)
{
    microphone = MicrophoneAccess::unknown;
    panel->startRecordingInPanel();
    // The system's answer comes on a later turn; the launcher goes first.
    panel->destroyPanel();
    microphone = MicrophoneAccess::granted;
    pump(50);
    EXPECT_TRUE(askedMicrophone);
    EXPECT_FALSE(calls.contains(QStringLiteral("start recording")));
}

TEST_F(PanelTest, MenuRowRecordingClosesTheLauncherOnceStarted)
{
    panel->show();
    QuickLaunchResult r;
    r.id = QStringLiteral("rec");
    r.kind = QuickLaunchResultKind::plain(Type::StartRecording);
    panel->runSelection(r, QString(), {}, {});
    EXPECT_TRUE(panel->isVisible());
    recorder = RecorderState::recording;
    started();
    EXPECT_FALSE(panel->exists());
}

TEST_F(PanelTest, CapturesLandInTheLauncher)
{
    panel->show();
    type(QStringLiteral("look at this"));
    captureOutcome.image = QImage(40, 30, QImage::Format_RGB32);
    captureOutcome.image.fill(Qt::darkCyan);
    panel->performCapture(platform::CaptureMode::fullScreen);
    EXPECT_FALSE(panel->isVisible());
    // The whole screen is taken only after the panel has gone.
    EXPECT_FALSE(calls.contains(QStringLiteral("capture full")));
    clock.advance(std::chrono::milliseconds(200));
    pump(50);
    EXPECT_TRUE(calls.contains(QStringLiteral("capture full")));
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(window().model().pastedImages().size(), 1u);
    EXPECT_EQ(window().model().query(), QStringLiteral("look at this"));
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_capture mode=full_screen"));

    // Cancelled: recorded, and the launcher stays hidden.
    captureOutcome = platform::CaptureOutcome::failed(platform::CaptureError::cancelled);
    panel->performCapture(platform::CaptureMode::selection);
    pump(50);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_capture_cancelled"));

    // Failed, or no image and no error: logged with the reason, no capture event.
    const struct {
        platform::CaptureOutcome outcome;
        platform::CaptureError reason;
    } failures[] = {
        {platform::CaptureOutcome::failed(platform::CaptureError::permissionDenied),
         platform::CaptureError::permissionDenied},
        {platform::CaptureOutcome::failed(platform::CaptureError::captureFailed), platform::CaptureError::captureFailed},
        {platform::CaptureOutcome{}, platform::CaptureError::captureFailed},
    };
    for (const auto &failure : failures) {
        const qsizetype tracked = events.size();
        captureOutcome = failure.outcome;
        panel->performCapture(platform::CaptureMode::selection);
        pump(50);
        EXPECT_EQ(calls.back(), QStringLiteral("error Screen capture failed: ") + platform::describe(failure.reason));
        for (qsizetype i = tracked; i < events.size(); ++i)
            EXPECT_FALSE(events[i].startsWith(QStringLiteral("spotlight_capture"))) << events[i].toStdString();
    }

    // Not available: the launcher goes and the settings open.
    captureAvailable = false;
    panel->show();
    panel->performCapture(platform::CaptureMode::selection);
    EXPECT_FALSE(panel->exists());
    EXPECT_EQ(calls.back(), QStringLiteral("capture settings"));
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_capture_permission_denied"));
}

// Uploading needs the file, not playback: a recording this computer cannot
// play (no sound output, or no playable audio) still uploads.
TEST_F(PanelTest, RecoveredRecordingUploadsWithoutAPlayer)
{
    const QString path = dir.filePath(QStringLiteral("interrupted.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(100, 'z'));
    file.close();
    recordings = {{QStringLiteral("r1"), QStringLiteral("Standup notes"), QDateTime::currentDateTimeUtc(), 12, true,
                   QStringLiteral("failed"), path}};
    panel->show();
    window().model().setSelectedRecordingId(QStringLiteral("r1"));
    window().view().refreshNow();
    ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
    auto *player = window().findChild<QuickLaunchRecoveryPlayerView *>();
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->hasPlayer());
    ASSERT_TRUE(player->loadError());
    EXPECT_TRUE(player->loadError()->startsWith(QStringLiteral("Could not open recording: "))) << player->loadError()->toStdString();
    QPushButton *upload = nullptr;
    for (QPushButton *b : window().findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Upload"))
            upload = b;
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->isEnabled());
    upload->click();
    EXPECT_EQ(calls.back(), QStringLiteral("retry r1"));
    EXPECT_FALSE(window().model().selectedRecordingId());
}

TEST_F(PanelTest, SwitchThemeFlipsTheStoredTheme)
{
    struct Case {
        std::optional<QString> stored;
        bool dark;
        QString written;
    };
    const std::vector<Case> cases = {{QStringLiteral("light"), true, "dark"},
                                     {QStringLiteral("dark"), false, "light"},
                                     {QStringLiteral("system"), true, "light"},
                                     {std::nullopt, false, "dark"},
                                     {QStringLiteral("sepia"), true, "light"}};
    for (const Case &c : cases) {
        if (c.stored)
            defaults->set(QStringLiteral("appTheme"), *c.stored);
        else
            defaults->remove(QStringLiteral("appTheme"));
        prefersDark = c.dark;
        QuickLaunchResult r;
        r.kind = QuickLaunchResultKind::plain(Type::SwitchTheme);
        panel->runSelection(r, QString(), {}, {});
        EXPECT_EQ(defaults->stringValue(QStringLiteral("appTheme")), c.written);
    }
}

TEST_F(PanelTest, KeyboardSearchAndChooseAgainstTheStandIn)
{
    sessionHits = {{"s42", QStringLiteral("Quarterly plan"), "chat", "now", false,
                    QStringLiteral("the <mark>quarterly</mark> numbers"), QStringLiteral("<mark>Quarterly</mark> plan")}};
    panel->show();
    settle();
    type(QStringLiteral("quarterly"));
    clock.advance(std::chrono::milliseconds(180));
    ASSERT_TRUE(pumpUntil([this] { return panel->dataSource().sessionSearch().hits().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(searched.back(), QStringLiteral("quarterly"));
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(calls, (QStringList{"thread s42 Quarterly plan", "main window"}));
    EXPECT_FALSE(panel->exists());
}

TEST_F(PanelTest, EscapeClearsAttachmentsThenCloses)
{
    QuickLaunchDroppedFile file{QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                QStringLiteral("a.txt"), QStringLiteral("text/plain"), "hi"};
    panel->openWithFiles({}, {file});
    ASSERT_TRUE(panel->isVisible());
    EXPECT_TRUE(window().model().isComposerMode());
    key(Qt::Key_Escape);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(window().model().hasAttachments());
    key(Qt::Key_Escape);
    EXPECT_FALSE(panel->exists());
}

// Grabs of the panel in each state, light and dark, to be looked at.
TEST_F(PanelTest, Shots)
{
    const QString dir = QStringLiteral(ZELM_SHOTS_DIR);
    answers["assistant/queries:listPinnedThreads"] =
        json(R"([{"_id":"t1","title":"Launch checklist","isUnread":true},{"_id":"t2","title":"Hiring plan"}])");
    answers["tasks/queries:listPinnedTasks"] = json(R"([{"_id":"k1","title":"Draft the board update","pinnedAt":1}])");
    answers["researchedPeople:listResearchedPeopleForMention"] =
        json(R"([{"id":"p1","name":"Dora Lightfoot","email":"dora@example.com","connectionState":null,"isTeammate":false}])");
    sessionHits = {{"s1", QStringLiteral("Light plan for Q3"), "chat", "now", false,
                    QStringLiteral("we agreed the <mark>light</mark> version ships first"),
                    QStringLiteral("<mark>Light</mark> plan for Q3")},
                   {"s2", QStringLiteral("Lighting vendors"), "task", "now", false, {}, {}}};
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        panel->setColorScheme(scheme);
        panel->destroyPanel();
        panel->show();
        settle();
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-menu") + suffix, dir);

        type(QStringLiteral("light"));
        clock.advance(std::chrono::milliseconds(180));
        ASSERT_TRUE(pumpUntil([this] { return panel->dataSource().sessionSearch().hits().has_value(); }));
        key(Qt::Key_Down);
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-search") + suffix, dir);

        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(0x4a, 0x7d, 0xd8));
        window().view().injectImage(image);
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-composer") + suffix, dir);

        panel->destroyPanel();
        recorder = RecorderState::recording;
        recordings = {{QStringLiteral("r1"), QStringLiteral("Standup notes"),
                       QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC), 754, true, QStringLiteral("failed"), {}}};
        panel->show();
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recording") + suffix, dir);
        recorder = RecorderState::idle;
        panel->dataSource().setRecordingStartError(QStringLiteral("The microphone is in use by another program."));
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-error") + suffix, dir);
        window().model().setSelectedRecordingId(QStringLiteral("r1"));
        window().view().refreshNow();
        EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
        const QImage recovery = zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recovery") + suffix, dir);
        EXPECT_FALSE(recovery.isNull()) << window().width() << "x" << window().height() << " "
                                        << window().view().sizeHint().height() << " "
                                        << window().findChildren<QPushButton *>().size() << " " << window().isVisible() << " " << events.join(",").toStdString();
        recordings.clear();
        panel->dataSource().setRecordingStartError(std::nullopt);

        micPrompt = true;
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-microphone") + suffix, dir);
        micPrompt = false;
        connected = false;
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-offline") + suffix, dir);
        connected = true;
        synced = false;
        window().view().refreshNow();
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-signed-out") + suffix, dir);
        synced = true;
    }
}

} // namespace
} // namespace zelm::quicklaunch::test
