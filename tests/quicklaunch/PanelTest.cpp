// The launcher panel over the real data source and the stand-in backend:
// its life (built, hidden, shown again, destroyed) with its events, what
// each chosen row does, recording starts with their attempts, captures, and
// grabs of the panel in each state, light and dark.
#include "DataSourceFixture.h"
#include "WidgetShots.h"

#include "quicklaunch/model/QuickLaunchPlacement.h"
#include "quicklaunch/model/QuickLaunchShortcutSlot.h"
#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "quicklaunch/panel/QuickLaunchStoreRecordings.h"
#include "quicklaunch/views/QuickLaunchRecordingsSectionView.h"
#include "quicklaunch/views/QuickLaunchRecoveryPlayerView.h"
#include "quicklaunch/views/QuickLaunchRowList.h"
#include "quicklaunch/views/QuickLaunchTextField.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/store/RecordingQueueCodec.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QMenu>
#include <QMimeData>
#include <QCursor>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <cstring>
#include <map>

namespace zelm::quicklaunch::test {
namespace {

using Type = QuickLaunchResultKind::Type;

// The coroutine is a free function that takes the flag's address by value, so its frame holds no
// reference to a temporary lambda or caller. The flag itself belongs to the microphone below and
// has to outlive the task.
QCoro::Task<void> answerMicrophone(bool *asked) { *asked = true; co_return; }

// The outcome comes in by value and lives in the coroutine's frame. A test can therefore overwrite
// `captureOutcome` for its next capture without changing the result of one already handed out.
QCoro::Task<platform::CaptureOutcome> giveCapture(platform::CaptureOutcome outcome) { co_return outcome; }

// The microphone in the state the test sets, noting what it was asked.
class ScriptedMicrophone final : public QuickLaunchMicrophone {
public:
    // Keeps a reference to the fixture's list rather than a list of its own. Microphone, recorder,
    // search panel and callbacks write into the same list, which lets a test compare their order
    // across objects, such as "dismiss mic" before "start recording".
    explicit ScriptedMicrophone(QStringList &calls) : calls(calls) {}

    // A probe answers with `plugged` when a test has set it and with the stored `access`
    // otherwise. Setting `plugged` alone makes `check()` and `status()` disagree, which is how a
    // microphone that appeared without any notice is played.
    MicrophoneAccess check() override { return plugged.value_or(access); }
    MicrophoneAccess status() const override { return access; }
    // The request is noted in every case, with the access as its enum number; granted shows up as
    // "store mic 0" in the polling test. Only with `storesStatus` does the new value take effect
    // and `changed()` go out, so by default a store leaves `status()` as the test set it.
    void storeStatus(MicrophoneAccess a) override
    {
        calls << QStringLiteral("store mic %1").arg(int(a));
        if (storesStatus)
            become(a);
    }
    // Asking is noted in its own flag, not in `calls`, so it does not disturb exact comparisons of
    // that list. It also leaves `access` alone: the system's answer is whatever the test assigns
    // to `microphone` afterwards.
    QCoro::Task<void> requestAccess() override { return answerMicrophone(&asked); }
    // The prompt is a plain flag that `dismissOnboarding()` lowers and `showsOnboarding()`
    // reports. The fake raises it without looking at the access, so a test that sees "prompt mic"
    // in `calls` knows the panel decided to ask for it.
    void promptIfNeeded() override
    {
        calls << QStringLiteral("prompt mic");
        prompt = true;
    }
    void dismissOnboarding() override
    {
        calls << QStringLiteral("dismiss mic");
        prompt = false;
    }
    bool showsOnboarding() const override { return prompt; }
    void openSettings() override { calls << QStringLiteral("mic settings"); }

    // The user changed the permission outside the launcher.
    void become(MicrophoneAccess a)
    {
        // The value is stored before the signal goes out, because a listener that reads `status()`
        // while handling `changed()` must find the new access. Tests look at `calls` directly
        // after `become()`, so the reaction has to happen within the emission.
        access = a;
        Q_EMIT changed();
    }

    // Granted by default, so tests that are not about the permission can start a recording without
    // passing through the prompt.
    MicrophoneAccess access = MicrophoneAccess::granted;
    // What a probe finds now, when it differs from what is stored.
    std::optional<MicrophoneAccess> plugged;
    // A stored status is the model's, as the app's permissions model does.
    bool storesStatus = false;
    // Tests also write this flag directly, through the fixture's `micPrompt`, to put the prompt up
    // without a recording attempt behind it. The view has to be refreshed afterwards, since
    // setting the flag emits nothing.
    bool prompt = false;
    bool asked = false;
    // Bound to the fixture's list for the whole life of the object; the fixture declares that list
    // before the microphone.
    QStringList &calls;
};

// Builds a real panel whose surroundings are all scripted. What the panel asks of the app lands in
// `calls`, messages to the user in `told` and tracked events in `events`, while the plain fields
// are what the panel is told about the world. Most tests set fields, drive the panel or its
// window, and compare those three lists.
class PanelTest : public DataSourceFixture {
protected:
    void SetUp() override
    {
        // The base goes first because `dependencies()` takes the address held by `defaults` right
        // away. The menu's answer is put in place before the panel exists, so its first query for
        // the configuration already finds it, and the account is set before anything is shown.
        DataSourceFixture::SetUp();
        answers["commandMenu/config:getCommandMenuConfig"] = json(actionsMenu);
        panel = std::make_unique<QuickLaunchPanel>(dependencies(), mic, scriptedRecorder, searchPanel);
        panel->dataSource().setAccount(QStringLiteral("ada@example.com"));
    }

    void TearDown() override
    {
        // The panel goes before the base takes down what it points to: the clock, the defaults and
        // the client are held as raw pointers or reached through lambdas that capture this
        // fixture. Widgets given to `deleteLater()` are then flushed explicitly, since no event
        // loop returns here to delete them, and they too must be gone before the base is torn
        // down.
        panel.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DataSourceFixture::TearDown();
    }

    // Most callbacks capture `this` and read a field when they are called, not when the panel is
    // built. A test can therefore flip `connected`, `synced` or `desktopShell` on a running panel.
    // The returned object must not outlive the fixture.
    QuickLaunchPanel::Dependencies dependencies()
    {
        QuickLaunchPanel::Dependencies d;
        // The client is looked up on each call, so the data source is not tied to the pointer that
        // was current when the panel was built.
        d.dataSource.client = [this]() -> realtime::ConvexClient * { return client.get(); };
        d.dataSource.defaults = defaults.get();
        d.dataSource.scheduler = &clock;
        // The scripted search notes the query and answers with `sessionHits` whatever was asked;
        // limit and cancellation are ignored. What a test sees as a result therefore depends on
        // the hits it set, and `searched` is the place to check what was really looked for.
        d.dataSource.search = [this](QString query, int, CancellationToken) {
            searched << query;
            return tableSearch(sessionHits);
        };
        d.dataSource.canStartRecording = [this] { return canStartRecording; };
        d.scheduler = &clock;
        d.defaults = defaults.get();
        d.isDesktopShell = [this] { return desktopShell; };
        d.isConnected = [this] { return connected; };
        d.isSynced = [this] { return synced; };
        d.tellUser = [this](const QString &message) { told << message; };
        d.captureAvailable = [this] { return captureAvailable; };
        // The call is noted before the outcome is handed out, and the outcome is copied at that
        // moment. A test that checks that no capture has run yet can rely on the absence of the
        // "capture full" or "capture area" entry.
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
        // Attachments are noted by number only. Choosing a new chat with the query "hello" and
        // nothing attached gives "new chat hello 0 0".
        d.newChat = [this](const QString &query, const std::vector<QImage> &images,
                           const std::vector<QuickLaunchDroppedFile> &files) {
            calls << QStringLiteral("new chat %1 %2 %3").arg(query).arg(images.size()).arg(files.size());
        };
        d.newTask = [this](const QString &query) { calls << QStringLiteral("new task ") + query; };
        // An event becomes one string: its name, then each metadata entry as key=value in the
        // map's own order, separated by blanks. A session chosen from the search, for example,
        // reads "spotlight_open_thread source=full_content thread_type=task", so one comparison
        // covers the name and all its metadata.
        d.track = [this](const QString &event, const QuickLaunchPanel::Metadata &metadata) {
            QStringList parts{event};
            for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
                parts << it.key() + QLatin1Char('=') + it.value();
            events << parts.join(QLatin1Char(' '));
        };
        d.logError = [this](const QString &message) { calls << QStringLiteral("error ") + message; };
        d.colorScheme = [] { return ColorScheme::light; };
        // A result without a shortcut slot and one whose slot has no key assigned both give no
        // value, and the row then shows no key. The map is read on each call, so an assignment
        // made while the launcher is open shows after a refresh.
        d.shortcutFor = [this](const QuickLaunchResult &r) -> std::optional<QString> {
            const std::optional<QuickLaunchShortcutSlot> slot = shortcutSlot(r);
            if (!slot || !assignedShortcuts.contains(*slot))
                return std::nullopt;
            return assignedShortcuts.at(*slot);
        };
        return d;
    }

    // The recording session as the fixture's fields script it.
    // The desktop shell's search panel, never visible; what reaches it is
    // recorded.
    struct RecordedSearchPanel final : QuickLaunchSearchPanel {
        // It shares the fixture's `calls`, so what is forwarded to it can be compared in order
        // with what the panel does itself, such as "search panel hide" followed by "home".
        explicit RecordedSearchPanel(QStringList &calls) : calls(calls) {}
        QStringList &calls;
        // Reported as hidden all the time, so a toggle in the desktop shell asks it to show, just
        // as an explicit show does.
        bool isVisible() const override { return false; }
        void show() override { calls << QStringLiteral("search panel show"); }
        void hide() override { calls << QStringLiteral("search panel hide"); }
        void tearDown() override { calls << QStringLiteral("search panel tear down"); }
        void openFiles(const std::vector<QuickLaunchPastedImage> &, const std::vector<QuickLaunchDroppedFile> &) override
        {
            calls << QStringLiteral("search panel files");
        }
        void startRecording() override { calls << QStringLiteral("search panel recording"); }
        void capture(platform::CaptureMode) override { calls << QStringLiteral("search panel capture"); }
    };

    // Being nested, it may read the fixture's protected fields, and it keeps no state of its own.
    // A test plays a recording in two steps: it sets `recorder` to the state wanted, then calls
    // the stored `started` or `failed`, or the panel's `recorderChanged()`.
    class ScriptedRecorder final : public QuickLaunchRecorder {
    public:
        // Only the reference is bound here. The fixture is still being constructed at this point
        // and members declared after the recorder do not exist yet, so nothing may be read through
        // `t` in the constructor.
        explicit ScriptedRecorder(PanelTest &test) : t(test) {}
        RecorderState state() const override { return t.recorder; }
        // A fixed length, so the elapsed time is predictable: 65 seconds are one minute and five
        // seconds, and the recording header's accessible value reads "1:05".
        double durationSeconds() const override { return 65.0; }
        bool canStart() const override { return t.canStartRecording; }
        // Accepting a start does not begin a recording: the callbacks are parked in the fixture
        // and `recorder` stays as it is. That leaves a gap between the request and its result in
        // which a test can look at the panel. A second start replaces the callbacks of the first.
        bool start(std::function<void()> onStarted, std::function<void(const QString &)> onFailure) override
        {
            t.calls << QStringLiteral("start recording");
            t.started = std::move(onStarted);
            t.failed = std::move(onFailure);
            return true;
        }
        void togglePause() override { t.calls << QStringLiteral("toggle pause"); }
        void stopAndUpload() override { t.calls << QStringLiteral("stop and upload"); }
        void cancel() override { t.calls << QStringLiteral("cancel recording"); }
        std::vector<QuickLaunchRecording> recordings() const override { return t.recordings; }
        // Retry and discard are only noted; the entry stays in `recordings` with its old status. A
        // test that wants a recording to disappear removes it from the vector and calls the
        // panel's `refresh()`.
        void retryUpload(const QString &id) override { t.calls << QStringLiteral("retry ") + id; }
        void discardRecording(const QString &id) override { t.calls << QStringLiteral("discard ") + id; }

    private:
        PanelTest &t;
    };

    // Usable only while the panel has a window, that is between a show or an opening with files
    // and the destruction that follows a choice, Escape or `destroyPanel()`. A hidden panel keeps
    // its window. The reference must not be kept over a destruction, since the next show builds
    // another window.
    QuickLaunchWindow &window() { return *static_cast<QuickLaunchWindow *>(panel->window()); }

    void settle()
    {
        // The menu has to be loaded and non-empty, and both pinned lists must have left their
        // loading state; a list that failed counts as settled too. The last round trip lets
        // answers still on their way arrive. A failed assertion here ends only this helper, not
        // the test that called it.
        ASSERT_TRUE(pumpUntil(clock, [this] {
            return !panel->dataSource().isLoading() && !panel->dataSource().commandMenuSections().empty() &&
                   panel->dataSource().pinnedThreadsState() != PinnedItemsState::Loading &&
                   panel->dataSource().pinnedTasksState() != PinnedItemsState::Loading;
        }));
        roundTrip();
    }

    void type(const QString &text)
    {
        // Replaces the field's whole text in one step instead of sending keys. The scheduler's
        // clock does not move, so a search that waits for typing to pause has not run yet; tests
        // that need it advance the clock by 180 milliseconds.
        window().view().textField().setPlainText(text);
        QCoreApplication::processEvents();
    }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The press goes straight to the text field, wherever the focus is and without passing the
        // window's shortcuts. The window is not touched after the event is sent, because Return
        // and Escape can destroy it.
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(&window().view().textField(), &press);
        QCoreApplication::processEvents();
    }

    // These fields are the panel's view of the world, in their ordinary state: no desktop shell,
    // online, synchronised, idle, captures allowed. Changing one notifies nobody. The panel or its
    // view sees the new value the next time it asks, which tests force with `refreshNow()`,
    // `refresh()` or `recorderChanged()`.
    bool desktopShell = false;
    bool connected = true;
    bool synced = true;
    RecorderState recorder = RecorderState::idle;
    bool captureAvailable = true;
    bool prefersDark = false;
    platform::CaptureOutcome captureOutcome;
    std::vector<QuickLaunchRecording> recordings;
    std::map<QuickLaunchShortcutSlot, QString> assignedShortcuts;
    // Filled by the recorder's `start()` and empty until then; calling an empty function throws,
    // which is why several tests assert `started` first. They are not cleared after use, so they
    // belong to the latest start, not necessarily to one still waiting.
    std::function<void()> started;
    std::function<void(const QString &)> failed;
    QStringList calls;
    QStringList told;
    // Stands after `calls`, which it refers to. Members are built in the order of declaration and
    // destroyed in reverse, so the list exists before and after each object that writes to it.
    ScriptedMicrophone mic{calls};
    ScriptedRecorder scriptedRecorder{*this};
    RecordedSearchPanel searchPanel{calls};
    // An alias of the field inside `mic`. Writing to it changes the access silently, like a
    // permission changed with no notice, whereas `mic.become()` also emits `changed()`. The choice
    // matters: a waiting recording start continues at once on the signal, but not on a bare
    // assignment.
    MicrophoneAccess &microphone = mic.access;
    bool &micPrompt = mic.prompt;
    bool &askedMicrophone = mic.asked;
    QStringList events;
    // Declared last, so that even without `TearDown()` it would be destroyed before the
    // microphone, the recorder and the search panel it was given by reference.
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
    // The event is tied to the window being built. Later shows of the same window do not add
    // another one.
    EXPECT_EQ(events, QStringList{QStringLiteral("spotlight_opened")});
    settle();
    type(QStringLiteral("theme"));

    panel->show(); // already shown: nothing new
    panel->hide();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(panel->dataSource().isStarted());
    panel->show();
    EXPECT_EQ(panel->window(), w);
    // Hiding keeps the window and its model, so a summon after a hide finds the query where it was
    // left.
    EXPECT_EQ(window().model().query(), QStringLiteral("theme"));
    // The second entry comes from the hide above. Showing the kept window again added no
    // "spotlight_opened", so opens and closes do not come in pairs here.
    EXPECT_EQ(events, (QStringList{"spotlight_opened", "spotlight_closed"}));

    // A hidden panel destroyed records nothing; hide with none still does.
    panel->hide();
    panel->destroyPanel();
    // The count is one open and two closes. Destroying the hidden panel added none, while the
    // `hide()` below, with no window at all, does record a close.
    EXPECT_EQ(events.size(), 3);
    panel->hide();
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_closed"));
    EXPECT_FALSE(panel->dataSource().isStarted());
    panel->show();
    EXPECT_NE(panel->window(), nullptr);
    // Destruction dropped the model along with the window: the query "theme" from before is gone,
    // and the new window brings a new "spotlight_opened".
    EXPECT_TRUE(window().model().query().isEmpty());
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_opened"));
}

TEST_F(PanelTest, SecondSummonStartsRecordingAndThirdHides)
{
    // The same call does three things by state: with nothing shown it opens the launcher, with the
    // launcher open it starts a recording, and with the recording running it hides the launcher
    // without ending the recording's session.
    panel->toggle();
    ASSERT_TRUE(panel->isVisible());
    panel->toggle();
    EXPECT_TRUE(calls.contains(QStringLiteral("start recording")));
    EXPECT_TRUE(events.contains(QStringLiteral("spotlight_start_recording")));
    // The state has to change before the callback is called, since the scripted recorder does not
    // move by itself and the panel can ask for its state while handling the start.
    recorder = RecorderState::recording;
    started();
    EXPECT_TRUE(panel->isVisible()); // requested as the recording's surface
    panel->toggle();
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelTest, DesktopShellForwardsToTheSearchPanel)
{
    // The panel was already built when this is set. It still takes effect, because the panel asks
    // through its callback on each entry.
    desktopShell = true;
    panel->toggle();
    panel->show();
    EXPECT_EQ(calls, (QStringList{"search panel show", "search panel show"}));
    // Forwarding builds no launcher window. The same is checked again after the remaining entries,
    // so none of them creates one on the side.
    EXPECT_FALSE(panel->exists());

    // Every entry of the launcher reaches the search panel, none is dropped.
    calls.clear();
    panel->startRecordingInPanel();
    panel->performCapture(platform::CaptureMode::selection);
    panel->openWithFiles({}, {});
    panel->navigateToPage(QStringLiteral("/assistant"));
    panel->resetForAuthenticationBoundary();
    // The list shows how the page is opened: the search panel is hidden first, "/assistant" goes
    // to the home callback instead of the path one, and the main window comes last. The end of the
    // account's session then tears the search panel down instead of just hiding it.
    EXPECT_EQ(calls, (QStringList{"search panel recording", "search panel capture", "search panel files",
                                  "search panel hide", "home", "main window", "search panel tear down"}));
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
    // Blank and slash must be percent-encoded when the id goes into the address. "k 1/2" is
    // expected as "k%201%2F2"; a bare slash or blank would change how the path reads.
    task._id = "k 1/2";
    task.title = "Do it";
    PinnedTask agentTask = task;
    // The same task with an agent session opens that session's thread under the task's title, not
    // the task's own address. Its event is the same as for the plain task.
    agentTask.agentSessionId = "sess9";
    Person person;
    // An id holding "&" and "=" would add a parameter of its own if it were put in unencoded. The
    // expected address ends in "contact=p%201%26x%3Dy", so the whole id stays one value.
    person.id = "p 1&x=y";
    person.name = "P";
    person.isTeammate = false;
    QuickLaunchContentNode external;
    // Content from elsewhere is opened outside the app only if its address is suitable. The https
    // address is; the "javascript:" one made from it below is not, and leads to the content page
    // in the main window instead.
    external.origin = QStringLiteral("google");
    external.externalRef = QuickLaunchContentNode::ExternalRef{QStringLiteral("https://docs.example.com/d/1")};
    QuickLaunchContentNode script = external;
    script.externalRef = QuickLaunchContentNode::ExternalRef{QStringLiteral("javascript:alert(1)")};
    QuickLaunchContentNode doc;
    doc.origin = QStringLiteral("zelm");
    doc.internalRef = QuickLaunchContentNode::InternalRef{QStringLiteral("editorDocuments"), QStringLiteral("d7")};
    // Only a reference into the editor's documents has an address of its own. With the table
    // changed to "files" and the id kept, the row falls back to the content page.
    QuickLaunchContentNode otherTable = doc;
    otherTable.internalRef->table = QStringLiteral("files");
    // The hit has no title, so its thread is opened as "(untitled)". Its type "task" appears in
    // the tracked metadata.
    SessionSearchHit hit{"s1", std::nullopt, "task", "now", false, {}, {}};
    // Each case lists the exact calls in order. Navigation comes before the main window, except
    // for a new document, where the main window comes first. A new chat, a new task, a copied
    // address and an external link bring no main window. The page "//evil.example/x" starts with
    // two slashes, which names a host and not a path: it is not navigated to, yet its choice is
    // still tracked.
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
        // Each choice ends by destroying the launcher, so it is shown anew for each case. The
        // lists are cleared after that, to leave the "spotlight_opened" of this show out of the
        // comparison.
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
        // Deletes the previous window now, so that windows of earlier cases do not pile up behind
        // the one being tested.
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
    // The access was set without a signal, and the attempt finds it denied when it checks. It is
    // kept waiting behind the prompt, not dropped as in the offline case above.
    panel->startRecordingInPanel();
    EXPECT_TRUE(micPrompt);
    EXPECT_TRUE(events.contains(QStringLiteral("spotlight_recording_blocked_no_mic")));
    EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission);
    // A silent change again: the waiting attempt does not continue by itself. The refresh lets the
    // prompt read the new access and offer its start button.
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
    // The prompt is dismissed before the recorder is asked. The exact comparison also shows that
    // one click starts one recording.
    EXPECT_EQ(calls, (QStringList{"dismiss mic", "start recording"}));

    // A failure is shown in the launcher.
    failed(QStringLiteral("The microphone is busy"));
    // Here `failed` answers the start in place of `started`. The message goes to the data source,
    // from which the open launcher shows it, and not to `told`.
    EXPECT_EQ(panel->dataSource().recordingStartError(), QStringLiteral("The microphone is busy"));
    EXPECT_TRUE(panel->isVisible());
}

// Refused: the prompt's "Open Settings" opens the sound input settings and
// keeps the prompt; access granted there continues the waiting start, and
// the prompt then offers "Start Recording".
TEST_F(PanelTest, MicrophonePromptOpensSettingsAndAGrantContinuesTheWaitingStart)
{
    microphone = MicrophoneAccess::denied;
    panel->startRecordingInPanel();
    ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission);
    window().view().refreshNow();
    // Only a visible button counts. Widgets of an earlier build of the view can still be children
    // of the window, hidden until they are deleted, and would otherwise be found by the same text.
    const auto buttonNamed = [this](const QString &text) -> QPushButton * {
        for (QPushButton *b : window().findChildren<QPushButton *>())
            if (b->text() == text && b->isVisible())
                return b;
        return nullptr;
    };
    QPushButton *settings = buttonNamed(QStringLiteral("Open Settings"));
    ASSERT_TRUE(settings);
    calls.clear();
    settings->click();
    // Nothing but the settings is called: the prompt is not dismissed and no start is tried while
    // access is still refused.
    EXPECT_EQ(calls, QStringList{QStringLiteral("mic settings")});
    EXPECT_TRUE(micPrompt);

    calls.clear();
    // This time the change is announced. The waiting start goes through within the signal, and
    // "dismiss mic" is absent from the calls, so the prompt stays up and now offers "Start
    // Recording".
    mic.become(MicrophoneAccess::granted);
    EXPECT_EQ(calls, QStringList{QStringLiteral("start recording")});
    EXPECT_TRUE(buttonNamed(QStringLiteral("Start Recording")));
    ASSERT_TRUE(started);
    // Reporting the start as done uses up the waiting attempt, which the rest of the test depends
    // on.
    started();

    // A grant with nothing waiting starts nothing.
    calls.clear();
    // Two grants with a refusal between them. If the attempt were still remembered, either grant
    // would start a second recording; the empty list also shows that a refusal alone does not
    // bring the prompt back.
    mic.become(MicrophoneAccess::granted);
    mic.become(MicrophoneAccess::denied);
    mic.become(MicrophoneAccess::granted);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QStringLiteral(", ")).toStdString();
}

// Nothing tells the app that a microphone was plugged in: while its prompt
// is up the launcher looks, and one that appears shows in the prompt and
// continues the waiting start. Hidden, it stops looking.
TEST_F(PanelTest, AMicrophonePluggedInWhileThePromptIsUpContinuesTheWaitingStart)
{
    microphone = MicrophoneAccess::denied;
    // Needed because the probe's result has to travel through `storeStatus()` into `status()` and
    // the `changed()` signal; without it the store would be noted and nothing would follow.
    mic.storesStatus = true;
    panel->startRecordingInPanel();
    ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission);
    calls.clear();
    // Five seconds of looking while the probe agrees with what is stored. Not even a store is
    // noted, so only a difference is passed on.
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(calls.isEmpty()) << "no microphone yet: " << calls.join(QStringLiteral(", ")).toStdString();

    // From here the probe finds a microphone while the stored access is still denied. One second
    // of the clock is enough for the next look to come round.
    mic.plugged = MicrophoneAccess::granted;
    clock.advance(std::chrono::seconds(1));
    // The order matters: the found access is stored first, and the start follows from the change
    // that the store announces.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("store mic 0"), QStringLiteral("start recording")}));

    // Unplugged and the prompt up again, but the launcher hidden.
    ASSERT_TRUE(started);
    started();
    // The denied state and the prompt are set by hand after the first start is reported, so the
    // conditions for looking hold again except that the launcher is hidden below. The microphone
    // is then made to appear, and still no probe stores it in five seconds.
    microphone = MicrophoneAccess::denied;
    mic.plugged.reset();
    micPrompt = true;
    panel->hide();
    calls.clear();
    mic.plugged = MicrophoneAccess::granted;
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QStringLiteral(", ")).toStdString();
}

// A start the microphone watch continued takes the prompt away once the
// recording runs: it does not stay over the recording it asked for.
TEST_F(PanelTest, AStartTheMicrophoneWatchContinuedTakesThePromptAway)
{
    microphone = MicrophoneAccess::denied;
    mic.storesStatus = true;
    panel->startRecordingInPanel();
    ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission);
    mic.plugged = MicrophoneAccess::granted;
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(calls.contains(QStringLiteral("start recording")));
    // The request alone does not remove the prompt. It goes when the recorder reports that the
    // recording has begun, so a start that fails is not preceded by an empty launcher.
    EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission) << "until it runs";

    ASSERT_TRUE(started);
    // Set before the callback, so the panel finds a running recording when it decides what to show
    // in place of the prompt.
    recorder = RecorderState::recording;
    started();
    EXPECT_FALSE(micPrompt);
    EXPECT_TRUE(calls.contains(QStringLiteral("dismiss mic")));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_NE(window().model().mode(), QuickLaunchViewModel::Mode::MicrophonePermission)
        << "the prompt still covers the recording";
}

// Files opened with the app that the launcher cannot take are named with
// the reason, with those beyond the number a message takes, in one word;
// when none could be taken the word comes without a launcher.
TEST_F(PanelTest, OpenedFilesLeftOutAreNamedWithTheirReason)
{
    std::vector<QuickLaunchDroppedFile> files;
    // One small file more than a message takes, 21 in all with the limit of 20 that the message
    // names. The oversized one inserted below makes 22.
    for (int i = 0; i < maxAttachments + 1; ++i)
        files.push_back({QUuid::createUuid(), {}, QStringLiteral("note-%1.txt").arg(i), QStringLiteral("text/plain"), "a"});
    // One byte over the size limit, placed between "note-2.txt" and "note-3.txt". Because it is in
    // the middle, its removal shows in the position of the files that follow it.
    files.insert(files.begin() + 3, QuickLaunchDroppedFile{QUuid::createUuid(), {}, QStringLiteral("huge.mov"),
                                                           QStringLiteral("video/quicktime"),
                                                           QByteArray(int(maxAttachmentBytes) + 1, 'v')});
    const std::vector<RefusedAttachment> refused = {
        {QStringLiteral("locked.txt"), RefusedAttachment::Reason::unreadable},
        {QStringLiteral("big.pdf"), RefusedAttachment::Reason::tooLarge},
    };
    panel->openWithFiles({}, std::move(files), refused);
    ASSERT_TRUE(panel->isVisible());
    const auto &attached = window().model().droppedFiles();
    // Oversized files are sorted out before the number is counted: "note-0.txt" to "note-19.txt"
    // fill the 20 places and only "note-20.txt" is over. Had the large file used a place, two
    // would have been reported.
    ASSERT_EQ(attached.size(), std::size_t(maxAttachments));
    EXPECT_EQ(attached[3].fileName, QStringLiteral("note-3.txt")) << "the oversized one is not attached";
    // Both sources of refusals meet in one message, grouped by reason. "big.pdf" was refused
    // before the files reached the panel and "huge.mov" by the panel itself, yet they share one
    // group, which stands ahead of the unreadable file although that one was listed first.
    EXPECT_EQ(told, QStringList{QStringLiteral("Not added: big.pdf, huge.mov (larger than 20 MiB); locked.txt (could "
                                               "not be read). A message takes at most 20 attachments: 1 more was "
                                               "not added.")});

    told.clear();
    panel->destroyPanel();
    // With no image and no file to attach, only the refusal remains. It is told without building a
    // window that would be empty.
    panel->openWithFiles({}, {}, {{QStringLiteral("gone.txt"), RefusedAttachment::Reason::unreadable}});
    EXPECT_FALSE(panel->exists()) << "nothing to show";
    EXPECT_EQ(told, QStringList{QStringLiteral("Not added: gone.txt (could not be read).")});

    // A long list is cut.
    told.clear();
    std::vector<RefusedAttachment> many;
    for (int i = 0; i < 8; ++i)
        many.push_back({QStringLiteral("f%1.bin").arg(i), RefusedAttachment::Reason::tooLarge});
    // Five names are spelled out and the rest is counted: eight files give "f0.bin" to "f4.bin"
    // and "3 more".
    EXPECT_EQ(refusedAttachmentsText(many),
              QStringLiteral("Not added: f0.bin, f1.bin, f2.bin, f3.bin, f4.bin and 3 more (larger than 20 MiB)."));
}

// Attachments beyond the limit are left out with a word, whichever way they
// came: opened with the app, pasted, or dropped with files.
TEST_F(PanelTest, AttachmentsBeyondTheLimitAreLeftOutWithAWord)
{
    std::vector<QuickLaunchPastedImage> opened;
    for (int i = 0; i < maxAttachments + 3; ++i)
        opened.push_back({QUuid::createUuid(), QImage(4, 4, QImage::Format_RGB32)});
    // 23 images against a limit of 20. The first 20 are attached, and the user is told once about
    // the three left over, not once for each.
    panel->openWithFiles(opened, {});
    EXPECT_EQ(window().model().pastedImages().size(), std::size_t(maxAttachments));
    EXPECT_EQ(told, QStringList{QStringLiteral("A message takes at most 20 attachments: 3 more were not added.")});

    told.clear();
    // Frees exactly one place, leaving 19. The next call brings one image and two files, three
    // attachments for that single place, so two must be left out.
    window().model().removeAttachment(window().model().pastedImages().front().id);
    std::vector<QuickLaunchDroppedFile> files(2, QuickLaunchDroppedFile{QUuid::createUuid(), {}, QStringLiteral("a.txt"),
                                                                        QStringLiteral("text/plain"), "a"});
    window().model().addAttachments({QImage(4, 4, QImage::Format_RGB32)}, files);
    // Images and files count against one common limit, so it is the sum that has to be 20.
    EXPECT_EQ(window().model().pastedImages().size() + window().model().droppedFiles().size(),
              std::size_t(maxAttachments));
    EXPECT_EQ(told, QStringList{QStringLiteral("A message takes at most 20 attachments: 2 more were not added.")});
}

// Offline while a recording runs the launcher stays usable; Send then keeps
// the message and says why instead of doing nothing.
TEST_F(PanelTest, SendingOfflineKeepsTheMessageAndSaysWhy)
{
    // A running recording keeps the launcher out of its offline state, as the mode check below
    // confirms. Without it the connection's loss would replace the search and there would be no
    // message to send.
    recorder = RecorderState::recording;
    panel->show();
    connected = false;
    window().model().setQuery(QStringLiteral("first line\nsecond line"));
    ASSERT_NE(window().model().mode(), QuickLaunchViewModel::Mode::Offline);
    // Confirming must not pass the message on: the offline text is told, the query keeps both of
    // its lines, and the launcher stays open so the user can try again.
    window().model().confirmSelection();
    EXPECT_EQ(told, QStringList{QStringLiteral(
                        "You're offline. Your message stays in the launcher: send it once you're back online.")});
    EXPECT_EQ(window().model().query(), QStringLiteral("first line\nsecond line"));
    EXPECT_TRUE(panel->isVisible());
}

// The list that shows the recording's header, if any.
QuickLaunchRowList *recordingHeaderList(QWidget &window)
{
    // Lists of earlier builds wait hidden for their deletion.
    for (QuickLaunchRowList *list : window.findChildren<QuickLaunchRowList *>())
        for (const QuickLaunchRowList::Entry &e : list->entries())
            if (e.kind == QuickLaunchRowList::Entry::Kind::RecordingHeader && list->isVisible())
                return list;
    // Null when no list on screen has a recording header; callers assert this before they use the
    // result. The list should be looked up again after a change that can rebuild the view.
    return nullptr;
}

// Under the desktop's reduce motion the recording dot holds still at full
// strength; it pulses again when motion is back, also in an open launcher.
TEST_F(PanelTest, TheRecordingDotHoldsStillUnderReduceMotion)
{
    recorder = RecorderState::recording;
    // Set before the window exists, so the launcher has to apply it while it is built. The second
    // half of the test changes it on the open window, which is the other way it can arrive.
    panel->setReduceMotion(true);
    panel->show();
    window().view().refreshNow();
    QuickLaunchRowList *list = recordingHeaderList(window());
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isPulsing());
    // Drawn at full strength: the dot's own red is in the picture.
    const QImage still = list->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The search is for the exact opaque colour. A dot drawn at less than full strength would be
    // blended with its background and give other values, so one matching pixel is proof enough and
    // ends both loops.
    bool fullRed = false;
    for (int y = 0; y < still.height() && !fullRed; ++y)
        for (int x = 0; x < still.width() && !fullRed; ++x)
            fullRed = still.pixel(x, y) == qRgba(255, 59, 48, 255);
    EXPECT_TRUE(fullRed);

    panel->setReduceMotion(false);
    // Looked up again, because the change can have replaced the list that was found before it.
    list = recordingHeaderList(window());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isPulsing());
}

// The launcher's pause and stop rows reach the recording it was made with.
TEST_F(PanelTest, PauseAndStopRowsDriveTheRecording)
{
    recorder = RecorderState::recording;
    panel->show();
    window().view().refreshNow();
    calls.clear();
    // Commands are counted from 0 without the header: 0 pauses or resumes, 1 stops and uploads, 2
    // asks about deleting. In the list's entries the same rows stand one further down, since entry
    // 0 is the header.
    window().view().performRecordingCommand(0);
    window().view().performRecordingCommand(1);
    EXPECT_EQ(calls, (QStringList{QStringLiteral("toggle pause"), QStringLiteral("stop and upload")}))
        << calls.join(QStringLiteral(", ")).toStdString();
}

// A delete question belongs to the recording it asks about: that
// recording's end withdraws it unanswered, and only a question asked about
// the running recording deletes it.
TEST_F(PanelTest, ADeleteQuestionEndsWithItsRecording)
{
    recorder = RecorderState::paused;
    panel->show();
    window().view().refreshNow();
    // Finds the question that is on screen now. One that has been closed can still be a child of
    // the window until it is deleted, so visibility is what tells them apart.
    const auto question = [this]() -> QMessageBox * {
        for (QMessageBox *box : window().findChildren<QMessageBox *>())
            if (box->isVisible())
                return box;
        return nullptr;
    };
    window().view().performRecordingCommand(2);
    ASSERT_TRUE(question());

    recorder = RecorderState::idle;
    // The question has to close when its recording ends. Closing takes turns of the event loop, so
    // the test waits for it instead of looking at once.
    panel->recorderChanged();
    EXPECT_TRUE(pumpUntil(clock, [&] { return !question(); }));
    // A new recording begins right after the old question was withdrawn. If the withdrawal counted
    // as a yes, or its answer arrived late, this recording would be cancelled; the round trip
    // gives such an answer time to arrive.
    recorder = RecorderState::recording;
    panel->recorderChanged();
    roundTrip();
    EXPECT_FALSE(calls.contains(QStringLiteral("cancel recording")));

    window().view().performRecordingCommand(2);
    QMessageBox *box = question();
    ASSERT_TRUE(box);
    // The button is found by its text, independently of the order in which the box places its
    // buttons.
    QAbstractButton *del = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == QStringLiteral("Delete"))
            del = button;
    ASSERT_TRUE(del);
    del->click();
    // The cancel follows the click on a later turn, as the answer is awaited, so it is pumped for.
    EXPECT_TRUE(pumpUntil(clock, [&] { return calls.contains(QStringLiteral("cancel recording")); }));
}

TEST_F(PanelTest, DestroyedLauncherDropsAnAttemptWaitingForTheSystemPrompt)
{
    // With the access still unknown the panel has to ask the system before it can start. The
    // attempt is then in the middle of its wait when the launcher is destroyed.
    microphone = MicrophoneAccess::unknown;
    panel->startRecordingInPanel();
    // The system's answer comes on a later turn; the launcher goes first.
    panel->destroyPanel();
    microphone = MicrophoneAccess::granted;
    roundTrip();
    // Shows that the attempt really got as far as asking. Without this, the missing start below
    // could also mean that it had ended earlier for another reason.
    EXPECT_TRUE(askedMicrophone);
    EXPECT_FALSE(calls.contains(QStringLiteral("start recording")));
}

TEST_F(PanelTest, MenuRowRecordingClosesTheLauncherOnceStarted)
{
    panel->show();
    QuickLaunchResult r;
    r.id = QStringLiteral("rec");
    r.kind = QuickLaunchResultKind::plain(Type::StartRecording);
    // The choice leaves the launcher open until the recording runs, so a failure would still have
    // a place to be shown. Unlike a start made by a second summon, which keeps the launcher as the
    // recording's surface, this one closes it once started.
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
    // The outcome is prepared before the capture is asked for, because the scripted capture copies
    // it when it is called.
    captureOutcome.image = QImage(40, 30, QImage::Format_RGB32);
    captureOutcome.image.fill(Qt::darkCyan);
    panel->performCapture(platform::CaptureMode::fullScreen);
    EXPECT_FALSE(panel->isVisible());
    // The whole screen is taken only after the panel has gone.
    EXPECT_FALSE(calls.contains(QStringLiteral("capture full")));
    // The full-screen capture waits on the scheduler after the panel is hidden, so it moves only
    // with the test's clock; 200 milliseconds cover that wait. The captures of a selection below
    // need no advance.
    clock.advance(std::chrono::milliseconds(200));
    roundTrip();
    EXPECT_TRUE(calls.contains(QStringLiteral("capture full")));
    ASSERT_TRUE(panel->isVisible());
    // The picture joins the attachments of the same launcher that was hidden: the text typed
    // before the capture is still there.
    EXPECT_EQ(window().model().pastedImages().size(), 1u);
    EXPECT_EQ(window().model().query(), QStringLiteral("look at this"));
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_capture mode=full_screen"));

    // Cancelled: recorded, and the launcher it hid comes back as it was,
    // without a word.
    captureOutcome = platform::CaptureOutcome::failed(platform::CaptureError::cancelled);
    // Marks where this capture's events begin, so that the "spotlight_closed" found after it
    // cannot be the one from the capture before.
    const qsizetype beforeCancel = events.size();
    panel->performCapture(platform::CaptureMode::selection);
    roundTrip();
    EXPECT_TRUE(events.mid(beforeCancel).contains(QStringLiteral("spotlight_closed"))) << "hidden for the capture";
    EXPECT_TRUE(panel->isVisible()) << "a cancelled capture left the launcher hidden";
    EXPECT_EQ(window().model().query(), QStringLiteral("look at this"));
    EXPECT_EQ(window().model().pastedImages().size(), 1u);
    // Recorded last, after the close. The earlier picture and the query stay as they were, and a
    // cancelled capture, being the user's own choice, is not told as a failure.
    EXPECT_EQ(events.back(), QStringLiteral("spotlight_capture_cancelled"));
    EXPECT_TRUE(told.isEmpty());

    // Failed, or no image and no error: logged with the reason, no capture
    // event; the launcher comes back and the user is told why.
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
        SCOPED_TRACE(platform::describe(failure.reason).toStdString());
        // Only events from this index on belong to the case at hand. A close is allowed among
        // them, since the launcher is hidden for the capture, but nothing that begins with
        // "spotlight_capture".
        const qsizetype tracked = events.size();
        told.clear();
        // The third outcome is default-made, with neither a picture nor an error. The panel has to
        // treat it as a failed capture and not attach an empty image.
        captureOutcome = failure.outcome;
        panel->performCapture(platform::CaptureMode::selection);
        roundTrip();
        EXPECT_TRUE(calls.contains(QStringLiteral("error Screen capture failed: ") + platform::describe(failure.reason)));
        for (qsizetype i = tracked; i < events.size(); ++i)
            EXPECT_FALSE(events[i].startsWith(QStringLiteral("spotlight_capture"))) << events[i].toStdString();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(told, QStringList{platform::describe(failure.reason)});
    }

    // From the capture shortcut with no launcher: a failure is told, and no
    // launcher appears for it.
    panel->destroyPanel();
    told.clear();
    captureOutcome = platform::CaptureOutcome::failed(platform::CaptureError::captureFailed);
    panel->performCapture(platform::CaptureMode::selection);
    roundTrip();
    // The failure is told although no launcher was open, and none is built for it: the launcher
    // comes back only if it was there before the capture.
    EXPECT_FALSE(panel->exists());
    EXPECT_EQ(told, QStringList{platform::describe(platform::CaptureError::captureFailed)});

    // Not available: the launcher goes and the settings open.
    captureAvailable = false;
    panel->show();
    panel->performCapture(platform::CaptureMode::selection);
    // Destroyed, not hidden, unlike in the captures above: no picture is coming for which the
    // window would have to be kept. The refusal is tracked with an event of its own.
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
    // One hundred bytes that are no audio format. The file exists and can be read, which is all
    // that an upload needs, but a player cannot open it.
    file.write(QByteArray(100, 'z'));
    file.close();
    // The initialiser follows the struct's field order: id, title, time of creation, seconds,
    // partial, upload status, file, and then the reason and the error, both absent here.
    recordings = {{QStringLiteral("r1"), QStringLiteral("Standup notes"), QDateTime::currentDateTimeUtc(), 12, true,
                   QStringLiteral("failed"), path, std::nullopt, std::nullopt}};
    panel->show();
    // Selecting a recording's id is what turns the launcher to the recovery view. The view follows
    // on the refresh.
    window().model().setSelectedRecordingId(QStringLiteral("r1"));
    window().view().refreshNow();
    ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
    auto *player = window().findChild<QuickLaunchRecoveryPlayerView *>();
    ASSERT_TRUE(player);
    EXPECT_FALSE(player->hasPlayer());
    ASSERT_TRUE(player->loadError());
    // The text after the prefix depends on the platform's audio support, so only the beginning is
    // compared.
    EXPECT_TRUE(player->loadError()->startsWith(QStringLiteral("Could not open recording: "))) << player->loadError()->toStdString();
    QPushButton *upload = nullptr;
    for (QPushButton *b : window().findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("Upload"))
            upload = b;
    ASSERT_TRUE(upload);
    EXPECT_TRUE(upload->isEnabled());
    upload->click();
    EXPECT_EQ(calls.back(), QStringLiteral("retry r1"));
    // Uploading also drops the selection, which takes the launcher back from the recovery view to
    // the search.
    EXPECT_FALSE(window().model().selectedRecordingId());
}

TEST_F(PanelTest, SwitchThemeFlipsTheStoredTheme)
{
    struct Case {
        std::optional<QString> stored;
        bool dark;
        QString written;
    };
    // A stored "light" or "dark" is flipped whatever the desktop prefers, as the first two cases
    // show by contradicting it. For "system", a missing value or an unknown one such as "sepia",
    // the desktop's preference counts as the current theme and its opposite is written: dark gives
    // "light".
    const std::vector<Case> cases = {{QStringLiteral("light"), true, "dark"},
                                     {QStringLiteral("dark"), false, "light"},
                                     {QStringLiteral("system"), true, "light"},
                                     {std::nullopt, false, "dark"},
                                     {QStringLiteral("sepia"), true, "light"}};
    for (const Case &c : cases) {
        // Removing the key tests a setting that was never made, which is not the same as one
        // stored with an empty text.
        if (c.stored)
            defaults->set(QStringLiteral("appTheme"), *c.stored);
        else
            defaults->remove(QStringLiteral("appTheme"));
        prefersDark = c.dark;
        QuickLaunchResult r;
        r.kind = QuickLaunchResultKind::plain(Type::SwitchTheme);
        // No launcher is shown for these cases. The row's action works on the stored setting alone
        // and needs no window.
        panel->runSelection(r, QString(), {}, {});
        EXPECT_EQ(defaults->stringValue(QStringLiteral("appTheme")), c.written);
    }
}

TEST_F(PanelTest, KeyboardSearchAndChooseAgainstTheStandIn)
{
    // The hit carries its title twice, plain and with the match marked. The marked one is for
    // display; the thread must be opened under the plain one.
    sessionHits = {{"s42", QStringLiteral("Quarterly plan"), "chat", "now", false,
                    QStringLiteral("the <mark>quarterly</mark> numbers"), QStringLiteral("<mark>Quarterly</mark> plan")}};
    panel->show();
    settle();
    type(QStringLiteral("quarterly"));
    // The search waits for typing to pause, on the test's clock. The answer then arrives through
    // the event loop, so it is pumped for before the keys are sent.
    clock.advance(std::chrono::milliseconds(180));
    ASSERT_TRUE(pumpUntil(clock, [this] { return panel->dataSource().sessionSearch().hits().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(searched.back(), QStringLiteral("quarterly"));
    // Two steps down from the first row reach the session's row. The keys are sent after the hits
    // are in, since the rows would otherwise change under the selection.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // The thread gets the plain title, without the marks around "Quarterly".
    EXPECT_EQ(calls, (QStringList{"thread s42 Quarterly plan", "main window"}));
    EXPECT_FALSE(panel->exists());
}

TEST_F(PanelTest, EscapeClearsAttachmentsThenCloses)
{
    QuickLaunchDroppedFile file{QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                QStringLiteral("a.txt"), QStringLiteral("text/plain"), "hi"};
    panel->openWithFiles({}, {file});
    ASSERT_TRUE(panel->isVisible());
    // An attachment alone is enough for composing; no text was typed.
    EXPECT_TRUE(window().model().isComposerMode());
    key(Qt::Key_Escape);
    // Escape is taken in two steps, so that one press cannot lose the attachments and the launcher
    // together. The second press destroys the launcher instead of hiding it, so nothing of it is
    // kept.
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(window().model().hasAttachments());
    key(Qt::Key_Escape);
    EXPECT_FALSE(panel->exists());
}

// Grabs of the panel in each state, light and dark: the panel in the
// scheme's tone, the pasted picture's thumbnail in the composer, the danger
// colour for the recording's error only.
TEST_F(PanelTest, Shots)
{
    // The build passes the folder for the pictures as a macro holding a string literal. The name
    // hides the fixture's temporary `dir` within this test, as the pictures are to remain after
    // it.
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
        const QuickLaunchPalette palette = QuickLaunchPalette::of(scheme);
        // Two checks for each picture: its main colour must fit the scheme, and the danger colour
        // must be present in the state "error" and absent in the others. The comparison with the
        // state's name makes both directions one expectation; a share up to one pixel in ten
        // thousand counts as absent.
        const auto looksRight = [&](const QImage &shot, const char *state) {
            const QColor tone = zelm::test::mainColor(shot);
            EXPECT_TRUE(zelm::test::toneFits(tone, scheme == ColorScheme::dark)) << state << " " << tone.name().toStdString();
            const double danger = zelm::test::shareNear(shot, palette.danger, 10);
            EXPECT_EQ(danger > 1e-4, qstrcmp(state, "error") == 0) << state << " " << danger;
        };
        // The scheme is set before the old launcher is destroyed and a new one shown, so each
        // round starts in its own colours and without the query or picture of the round before.
        panel->setColorScheme(scheme);
        panel->destroyPanel();
        panel->show();
        settle();
        window().view().refreshNow();
        looksRight(zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-menu") + suffix, dir), "menu");

        type(QStringLiteral("light"));
        // Lets the delayed search for "light" run, so that the picture shows hits with their
        // marked words and not a list that is still waiting.
        clock.advance(std::chrono::milliseconds(180));
        ASSERT_TRUE(pumpUntil(clock, [this] { return panel->dataSource().sessionSearch().hits().has_value(); }));
        key(Qt::Key_Down);
        window().view().refreshNow();
        looksRight(zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-search") + suffix, dir), "search");

        // A colour chosen for the picture can be looked for again in the composer's grab. More
        // than 0.2 percent of the grab within a distance of 4 from it means that the thumbnail is
        // really drawn.
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(0x4a, 0x7d, 0xd8));
        window().view().injectImage(image);
        window().view().refreshNow();
        const QImage composer = zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-composer") + suffix, dir);
        looksRight(composer, "composer");
        EXPECT_GT(zelm::test::shareNear(composer, QColor(0x4a, 0x7d, 0xd8), 4), 0.002) << "the pasted picture's thumbnail";

        // The composer's attachments would carry over into a refreshed window, so the recording
        // state starts from a new one.
        panel->destroyPanel();
        recorder = RecorderState::recording;
        recordings = {{QStringLiteral("r1"), QStringLiteral("Standup notes"),
                       QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC), 754, true, QStringLiteral("failed"), {},
                       QStringLiteral("Recovered after unexpected shutdown"), QStringLiteral("Upload was interrupted")}};
        panel->show();
        window().view().refreshNow();
        // Saved for looking at only. It does not go through `looksRight`, nor do the recovery,
        // microphone, offline and signed-out pictures below.
        zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recording") + suffix, dir);
        // The recording ends before the error is set, so the picture shows the failed start in the
        // ordinary menu and not beside a running recording.
        recorder = RecorderState::idle;
        panel->dataSource().setRecordingStartError(QStringLiteral("The microphone is in use by another program."));
        window().view().refreshNow();
        looksRight(zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-error") + suffix, dir), "error");
        window().model().setSelectedRecordingId(QStringLiteral("r1"));
        window().view().refreshNow();
        EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
        const QImage recovery = zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recovery") + suffix, dir);
        EXPECT_FALSE(recovery.isNull()) << window().width() << "x" << window().height() << " "
                                        << window().view().sizeHint().height() << " "
                                        << window().findChildren<QPushButton *>().size() << " " << window().isVisible() << " " << events.join(",").toStdString();
        // The recordings and the error are taken away before the next state. Each flag below is
        // likewise reset after its picture, so the states do not cover one another and the dark
        // round begins like the light one did.
        recordings.clear();
        panel->dataSource().setRecordingStartError(std::nullopt);

        // Set directly: the prompt is shown for its looks, with access granted and no attempt
        // waiting behind it.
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


// The recovery view of one interrupted recording, opened as the recordings
// section's open action does.
class RecoveryViewTest : public PanelTest {
protected:
    QuickLaunchRecording interrupted(const QString &id, std::optional<QString> reason,
                                     std::optional<QString> error = std::nullopt)
    {
        // The entry has no file. Tests that need the upload button enabled set `filePath` to an
        // existing one. It counts as interrupted through `isPartial`, whatever its upload status
        // says.
        QuickLaunchRecording r;
        r.id = id;
        r.title = QStringLiteral("Recording");
        r.createdAt = QDateTime(QDate(2026, 12, 14), QTime(9, 30), Qt::UTC);
        r.durationSeconds = 61.5;
        r.isPartial = true;
        r.uploadStatus = QStringLiteral("pending");
        r.partialReason = std::move(reason);
        r.errorMessage = std::move(error);
        return r;
    }

    void open(const QString &id)
    {
        // Works from any state: a launcher that already exists is reused as it is, and one is
        // shown only if there is none.
        if (!panel->exists())
            panel->show();
        // The id must be among `recordings` and of a kind that can be opened; otherwise the mode
        // stays at the search and the assertion at the end fails. As elsewhere, such a failure
        // ends only this helper.
        window().model().setSelectedRecordingId(id);
        window().view().refreshNow();
        QCoreApplication::processEvents();
        // New widgets of a shown window show on a later turn.
        ASSERT_TRUE(pumpUntil(clock, [this] { return named<QPushButton>("recovery.close") != nullptr; }));
        ASSERT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
    }

    // A file of 64 bytes in `folder`.
    static QString smallFile(const QTemporaryDir &folder, const QString &name)
    {
        const QString path = folder.filePath(name);
        QFile f(path);
        // An expectation and not an assertion, because an assertion returns without a value and
        // this function has to return the path. The file is closed, and its bytes written out,
        // when `f` goes out of scope.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64, '\0'));
        return path;
    }

    // In the recovery view on screen, not one replaced by a rebuild.
    template <class W>
    W *named(const char *name)
    {
        // The widget's parent is tested, not the widget itself. A replaced view is hidden as a
        // whole and is skipped, while a label that the current view hides on purpose is still
        // found, such as the explanation when its text is empty.
        for (W *w : window().findChildren<W *>(QString::fromLatin1(name)))
            if (!w->parentWidget()->isHidden())
                return w;
        return nullptr;
    }

    // As from the keyboard, to the focused widget: the window's shortcuts
    // see it first.
    void press(Qt::Key key)
    {
        // Without a focused widget the window itself receives the key. Nothing is read from the
        // window after the click, because Escape can have destroyed the launcher by then.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window(), key);
        QCoreApplication::processEvents();
    }
};

TEST_F(RecoveryViewTest, ExplanationIsTheEntrysOwnTextShownPlain)
{
    const QString partialDefault =
        QStringLiteral("This recording was recovered after an unexpected interruption. It may be incomplete.");
    struct Case {
        const char *what;
        std::optional<QString> reason;
        std::optional<QString> error;
        QString shown;
    };
    // An empty reason and a missing one are different: `QString()` is a value and is shown as it
    // is, while no value brings the default sentence. The upload's error does not replace either
    // of them for an interrupted recording.
    const std::vector<Case> cases = {
        {"the queue's reason", QStringLiteral("Recovered after unexpected shutdown"), std::nullopt,
         QStringLiteral("Recovered after unexpected shutdown")},
        {"an empty reason stays empty", QString(), std::nullopt, QString()},
        {"no reason: the default sentence", std::nullopt, std::nullopt, partialDefault},
        {"interrupted and failed: the reason, not the error", QStringLiteral("Power cut"),
         QStringLiteral("Upload was interrupted"), QStringLiteral("Power cut")},
        {"interrupted without a reason, failed: still the default", std::nullopt,
         QStringLiteral("Upload was interrupted"), partialDefault},
        {"markup is text", QStringLiteral("<b>cut</b> &amp; <img src=\"file:///etc/passwd\">"), std::nullopt,
         QStringLiteral("<b>cut</b> &amp; <img src=\"file:///etc/passwd\">")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        recordings = {interrupted(QStringLiteral("r1"), c.reason, c.error)};
        open(QStringLiteral("r1"));
        QLabel *title = named<QLabel>("recovery.title");
        QLabel *explanation = named<QLabel>("recovery.explanation");
        ASSERT_TRUE(title && explanation);
        EXPECT_EQ(title->text(), QStringLiteral("Interrupted recording"));
        EXPECT_EQ(explanation->textFormat(), Qt::PlainText);
        EXPECT_EQ(explanation->text(), c.shown);
        // The label is hidden when there is nothing to say, so an empty reason leaves no gap. The
        // check is relative to the window and does not depend on the window being mapped yet.
        EXPECT_EQ(explanation->isVisibleTo(&window()), !c.shown.isEmpty());
        // Each case uses the id "r1" again. Clearing the selection and refreshing takes the old
        // view down, so the next case is not judged by texts built from the previous entry.
        window().model().setSelectedRecordingId(std::nullopt);
        window().view().refreshNow();
    }
}

TEST_F(RecoveryViewTest, ALongUnbrokenMessageWrapsInsideThePanel)
{
    // 300 equal letters without a blank or a hyphen. A label has nowhere to break such a text and
    // would ask for its full width, pushing the panel wider.
    const QString address = QStringLiteral("https://storage.example.com/") + QString(300, QLatin1Char('a'));
    recordings = {interrupted(QStringLiteral("r1"), address)};
    open(QStringLiteral("r1"));
    QLabel *explanation = named<QLabel>("recovery.explanation");
    ASSERT_TRUE(explanation);
    // Only break opportunities were added; the words are the entry's.
    EXPECT_EQ(QString(explanation->text()).remove(QChar(0x200B)), address);
    // The label's text has invisible break opportunities (U+200B) between its letters. The
    // accessible name is the untouched address, so a screen reader does not meet them.
    EXPECT_EQ(explanation->accessibleName(), address);
    // 32 pixels less than the panel's 560, so at most 528. The minimum is what counts here: a
    // larger one would force the window to grow, which the next line rules out as well.
    EXPECT_LE(explanation->minimumSizeHint().width(), QuickLaunchView::panelWidth - 32);
    EXPECT_EQ(window().width(), QuickLaunchView::panelWidth);
    zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recovery-long-light"), QStringLiteral(ZELM_SHOTS_DIR));

    // A text past any sensible length is cut rather than filling the screen.
    recordings = {interrupted(QStringLiteral("r1"), QString(5000, QLatin1Char('x')))};
    window().model().setSelectedRecordingId(std::nullopt);
    open(QStringLiteral("r1"));
    explanation = named<QLabel>("recovery.explanation");
    ASSERT_TRUE(explanation);
    // The inserted break characters are taken out before counting, since they would make the
    // 5000-letter text look longer than what is shown of it. The cut is marked by an ellipsis,
    // U+2026.
    EXPECT_LT(QString(explanation->text()).remove(QChar(0x200B)).size(), 1000);
    EXPECT_TRUE(explanation->text().endsWith(QChar(0x2026)));

    // The cut never splits a character of two code units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\x99");
    // The emoji takes two code units. After 598, 599 and 600 letters it fills units 598 to 599,
    // 599 to 600 and 600 to 601, so a cut after 600 units would fall right behind it, through its
    // middle and right before it.
    for (int before : {598, 599, 600}) {
        const QString reason = QString(before, QLatin1Char('x')) + emoji + QStringLiteral(" and more");
        recordings = {interrupted(QStringLiteral("r1"), reason)};
        window().model().setSelectedRecordingId(std::nullopt);
        open(QStringLiteral("r1"));
        explanation = named<QLabel>("recovery.explanation");
        ASSERT_TRUE(explanation);
        QString shown = QString(explanation->text()).remove(QChar(0x200B));
        ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << before;
        // Removes the ellipsis, which is the only character not from the reason. What is left must
        // be a true beginning of it, and must not end in the first half of a pair.
        shown.chop(1);
        EXPECT_TRUE(reason.startsWith(shown)) << before;
        EXPECT_FALSE(shown.back().isHighSurrogate()) << before;
    }
}

TEST_F(RecoveryViewTest, EscapeGoesBackAndReturnUploadsOnlyWhileEnabled)
{
    QTemporaryDir files;
    const QString wav = smallFile(files, QStringLiteral("r1.wav"));
    QuickLaunchRecording present = interrupted(QStringLiteral("r1"), QStringLiteral("Power cut"));
    present.filePath = wav;
    QuickLaunchRecording missing = interrupted(QStringLiteral("r2"), QStringLiteral("Power cut"));
    // This file is not created, which is what disables the upload; in everything else the two
    // recordings are alike.
    missing.filePath = files.filePath(QStringLiteral("gone.wav"));
    missing.createdAt = present.createdAt.addSecs(-60);
    recordings = {present, missing};
    panel->show();
    // Shortcuts and focus work only in the active window, and activation takes a moment after the
    // show. Keys sent earlier could miss their target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel->window()));

    // Escape is the close button's: back to the search, the launcher stays.
    // Replacing the search by the recovery view keeps the keyboard here
    // (the window is never sized to nothing in between).
    open(QStringLiteral("r1"));
    EXPECT_EQ(QApplication::activeWindow(), panel->window());
    press(Qt::Key_Escape);
    // The first Escape only drops the selection. The mode is read after a refresh, as the view
    // follows the model later.
    EXPECT_FALSE(window().model().selectedRecordingId().has_value());
    window().view().refreshNow();
    EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Search);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(calls.filter(QRegularExpression(QStringLiteral("^(retry|discard) "))).isEmpty());

    // Return with "Upload" disabled (the file is gone) does nothing.
    open(QStringLiteral("r2"));
    QPushButton *upload = named<QPushButton>("recovery.upload");
    ASSERT_TRUE(upload);
    EXPECT_FALSE(upload->isEnabled());
    press(Qt::Key_Return);
    // The recovery view is still there and nothing was retried: a disabled button's shortcut does
    // not act, and the key does not reach another action either.
    EXPECT_EQ(window().model().selectedRecordingId(), QStringLiteral("r2"));
    EXPECT_FALSE(calls.contains(QStringLiteral("retry r2")));

    // Return and the keypad's Enter upload the shown recording and go back.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Emptied for each key, so that one retry is expected from each and a second one caused by
        // the same press would show. The scripted recorder keeps the recording, which lets it be
        // opened and uploaded twice.
        calls.clear();
        open(QStringLiteral("r1"));
        ASSERT_TRUE(named<QPushButton>("recovery.upload") && named<QPushButton>("recovery.upload")->isEnabled());
        press(key);
        EXPECT_EQ(calls.filter(QStringLiteral("retry")), QStringList{QStringLiteral("retry r1")});
        EXPECT_FALSE(window().model().selectedRecordingId().has_value());
    }

    // Back in the search, Escape is the search field's again: it closes.
    window().view().refreshNow();
    // The field gets the keyboard back explicitly, because the press goes to whatever has the
    // focus. There Escape closes the launcher for good, while in the recovery view it only went
    // back.
    window().view().focusField();
    press(Qt::Key_Escape);
    EXPECT_FALSE(panel->exists());
}

// A recording waiting for its upload, or whose upload failed, plays in the
// recovery view with its own texts, and Upload there retries it; one whose
// upload runs does not open.
TEST_F(RecoveryViewTest, WaitingAndFailedRecordingsOpenInThePlayer)
{
    QTemporaryDir files;
    const QString wav = smallFile(files, QStringLiteral("w.wav"));
    auto queued = [&](const char *id, const char *status, std::optional<QString> error) {
        // No reason is given and the partial mark is removed, which makes this a complete
        // recording that merely has not been uploaded. The view then uses the title "Recording
        // awaiting upload" and not the one for interrupted recordings.
        QuickLaunchRecording r = interrupted(QString::fromLatin1(id), std::nullopt, std::move(error));
        r.isPartial = false;
        r.uploadStatus = QString::fromLatin1(status);
        r.filePath = wav;
        return r;
    };
    recordings = {queued("waiting", "pending", std::nullopt), queued("failed", "failed", QStringLiteral("The service did not answer")),
                  queued("sending", "uploading", std::nullopt)};
    struct Case {
        const char *id;
        QString explanation;
    };
    // For a complete recording the upload's error is shown if there is one, with a sentence about
    // waiting otherwise. This differs from interrupted ones, where the error stays out of the
    // explanation.
    const std::vector<Case> cases = {
        {"waiting", QStringLiteral("This recording is saved on this computer and awaiting upload.")},
        {"failed", QStringLiteral("The service did not answer")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        calls.clear();
        open(QString::fromLatin1(c.id));
        EXPECT_EQ(named<QLabel>("recovery.title")->text(), QStringLiteral("Recording awaiting upload"));
        EXPECT_EQ(named<QLabel>("recovery.explanation")->text(), c.explanation);
        EXPECT_TRUE(window().findChild<QuickLaunchRecoveryPlayerView *>());
        QPushButton *upload = named<QPushButton>("recovery.upload");
        ASSERT_TRUE(upload && upload->isEnabled());
        upload->click();
        // The list was emptied before opening, so the retry found here can only come from this
        // click.
        ASSERT_TRUE(pumpUntil(clock, [&] { return !calls.filter(QStringLiteral("retry")).isEmpty(); }));
        EXPECT_EQ(calls.filter(QStringLiteral("retry")), QStringList{QStringLiteral("retry ") + QString::fromLatin1(c.id)});
        EXPECT_FALSE(window().model().selectedRecordingId().has_value());
    }
    // The id exists in the list but its upload is running, so selecting it does not change the
    // mode. `open()` cannot be used here, as it insists on the recovery view.
    window().model().setSelectedRecordingId(QStringLiteral("sending"));
    window().view().refreshNow();
    EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Search);
}

// The store's entries reach the recovery view with their own texts: a real
// store over a private folder, restarted after a crash left one recording
// unfinished and one upload running.
TEST_F(RecoveryViewTest, TextsComeFromTheRecordingStore)
{
    const QString root = dir.filePath(QStringLiteral("Recordings"));
    ASSERT_TRUE(QDir().mkpath(root));
    auto entry = [](const char *id, recording::LocalRecording::UploadStatus status, bool partial,
                    std::optional<QString> reason) {
        recording::LocalRecording r;
        r.id = QString::fromLatin1(id);
        // The id's length is added so that the entries have different times: the ids have 3, 5, 6
        // and 7 letters.
        r.createdAt = recording::fromReferenceDateSeconds(787000000 + std::strlen(id));
        r.durationMs = 4000;
        r.uploadStatus = status;
        r.isPartial = partial;
        r.partialReason = std::move(reason);
        return r;
    };
    using Status = recording::LocalRecording::UploadStatus;
    // "cut" was still being recorded and "sending" still uploading when the program ended; these
    // two the store has to put right. "quiet" and "marked" are already settled, with an empty
    // reason and with one that looks like markup, and must come through unchanged.
    const QList<recording::LocalRecording> queue = {
        entry("cut", Status::Recording, false, std::nullopt),
        entry("quiet", Status::Pending, true, QString()),
        entry("marked", Status::Pending, true, QStringLiteral("Saved <i>before</i> the battery ran out")),
        entry("sending", Status::Uploading, true, std::nullopt),
    };
    for (const recording::LocalRecording &r : queue) {
        QFile wav(root + QLatin1Char('/') + r.id + QStringLiteral(".wav"));
        ASSERT_TRUE(wav.open(QIODevice::WriteOnly));
        // The lengths are given explicitly, since the text contains null bytes at which a plain
        // literal would end. 12 and 32 bytes make a 44-byte header whose size fields are zero, as
        // in a file that was not finished, followed by 2000 bytes of sound data.
        wav.write(QByteArray("RIFF\0\0\0\0WAVE", 12) + QByteArray(32, '\0') + QByteArray(2000, '\1'));
    }
    // The queue is written before the store is made, because the store reads it and settles the
    // unfinished entries when it starts. The files stand in the folder by then for the same
    // reason.
    defaults->set(QString::fromLatin1(recording::LocalRecordingStore::defaultsKey),
                  DefaultsValue(recording::RecordingQueueCodec::encode(queue)));
    recording::LocalRecordingStore::Dependencies deps;
    deps.scheduler = &clock;
    deps.defaults = defaults.get();
    deps.storageRoot = root;
    recording::LocalRecordingStore store(std::move(deps));
    // Goes through the same conversion that turns the store's entries into the launcher's
    // recordings, so the texts are checked over the whole way from the stored queue to the label.
    recordings = quickLaunchRecordings(store);
    ASSERT_EQ(recordings.size(), 4u);

    struct Case {
        const char *id;
        QString explanation;
    };
    // "cut" had no reason stored and gets the store's own. "sending" was already partial without a
    // reason; it gets none from the store, so the view falls back to its default sentence.
    const std::vector<Case> cases = {
        {"cut", QString::fromLatin1(recording::LocalRecording::recoveredReason)},
        {"quiet", QString()},
        {"marked", QStringLiteral("Saved <i>before</i> the battery ran out")},
        // Cut off mid-upload: failed with the store's error, still interrupted.
        {"sending", QStringLiteral("This recording was recovered after an unexpected interruption. It may be incomplete.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        open(QString::fromLatin1(c.id));
        QLabel *explanation = named<QLabel>("recovery.explanation");
        ASSERT_TRUE(explanation);
        EXPECT_EQ(explanation->text(), c.explanation);
    }
    const auto sending = std::find_if(recordings.begin(), recordings.end(),
                                      [](const QuickLaunchRecording &r) { return r.id == QLatin1String("sending"); });
    // The interrupted upload is recorded as an error beside the explanation, not in it. The status
    // must have left "uploading", as such an entry could not be opened.
    EXPECT_EQ(sending->errorMessage, QString::fromLatin1(recording::LocalRecording::interruptedMessage));
    EXPECT_EQ(sending->uploadStatus, QStringLiteral("failed"));
}

// One recording in each state the recordings section lists, and the one
// being captured, which it never lists.
std::vector<QuickLaunchRecording> recordingsInEachState()
{
    // Read once, so the ages of the recordings relative to each other are exact.
    const QDateTime at = QDateTime::currentDateTimeUtc();
    auto r = [&](const char *id, const char *status, bool partial, int minutesAgo) {
        QuickLaunchRecording out;
        out.id = QString::fromLatin1(id);
        out.title = QStringLiteral("Recording");
        // Counted in 64 bits and negative, so the recording lies that many minutes in the past.
        out.createdAt = at.addSecs(-60LL * minutesAgo);
        out.durationSeconds = 754;
        out.isPartial = partial;
        out.uploadStatus = QString::fromLatin1(status);
        return out;
    };
    QuickLaunchRecording failed = r("failed", "failed", false, 3);
    failed.errorMessage = QStringLiteral("The service did not answer");
    QuickLaunchRecording cut = r("cut", "pending", true, 60);
    cut.partialReason = QStringLiteral("Recovered after unexpected shutdown");
    // The order is relied on by the tests: `front()` is the recording being captured and `back()`
    // the interrupted one. It is deliberately not the order of the section, so the sorting is
    // tested as well.
    return {r("live", "recording", false, 0), failed, r("waiting", "pending", false, 5), r("sending", "uploading", false, 1),
            cut};
}

class RecordingsSectionTest : public PanelTest {
protected:
    QuickLaunchRecordingsSectionView *section()
    {
        // Not one a rebuild replaced (hidden, deleted on a later turn).
        for (auto *s : window().findChildren<QuickLaunchRecordingsSectionView *>())
            if (s->isVisibleTo(&window()))
                return s;
        return nullptr;
    }

    QStringList shownIds()
    {
        // Empty both when there is no section and when it has no rows; tests that care about the
        // difference look at `section()` itself.
        QStringList out;
        if (QuickLaunchRecordingsSectionView *s = section())
            for (QuickLaunchRecordingRowView *row : s->rows())
                out << row->recordingId();
        return out;
    }

    QuickLaunchRecordingRowView *row(const QString &id)
    {
        // The row belongs to the section as it is now. After a refresh it has to be fetched again,
        // since the section can have been rebuilt.
        if (QuickLaunchRecordingsSectionView *s = section())
            for (QuickLaunchRecordingRowView *r : s->rows())
                if (r->recordingId() == id)
                    return r;
        return nullptr;
    }

    void click(QWidget *w, QPoint at = {})
    {
        // A default-made point stands for the widget's centre. As `QPoint(0, 0)` is null too, the
        // very corner cannot be clicked through this helper.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.isNull() ? w->rect().center() : at);
        QCoreApplication::processEvents();
    }
};

TEST_F(RecordingsSectionTest, ListsEachStateWithItsControlsAndActs)
{
    recordings = recordingsInEachState();
    panel->show();
    settle();
    window().view().refreshNow();
    ASSERT_TRUE(section());
    // The rows are ordered by state and not by age alone: the interrupted one, an hour old, comes
    // first, and the failed one is last although it is two minutes younger than the waiting one.
    // The recording being captured is missing.
    EXPECT_EQ(shownIds(), (QStringList{"cut", "sending", "waiting", "failed"}));

    struct Case {
        const char *id;
        const char *title;
        bool retryAndDiscard;
        bool progress;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"cut", "Recording Interrupted", false, false, true},
        {"sending", "Uploading Voice Memo", false, true, false},
        {"waiting", "Voice Memo", true, false, true},
        {"failed", "Upload Failed", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QuickLaunchRecordingRowView *r = row(QString::fromLatin1(c.id));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->title(), QString::fromLatin1(c.title));
        // The two buttons come and go together: a waiting or failed upload has both, a running one
        // has the progress indicator instead, and an interrupted one has neither and can only be
        // opened.
        EXPECT_EQ(r->findChild<QPushButton *>(QStringLiteral("recordings.retry")) != nullptr, c.retryAndDiscard);
        EXPECT_EQ(r->findChild<QToolButton *>(QStringLiteral("recordings.discard")) != nullptr, c.retryAndDiscard);
        EXPECT_EQ(r->findChild<QuickLaunchProgressIndicator *>() != nullptr, c.progress);
        // The arrow marks the interrupted row, whose only way on is opening.
        EXPECT_EQ(r->findChild<QLabel *>(QStringLiteral("recordings.open")) != nullptr, r->recordingId() == "cut");
        // A screen reader reads the row and can open it unless it uploads.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(r);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromLatin1(c.title));
        EXPECT_EQ(item->text(QAccessible::Value), r->subtitle());
        ASSERT_TRUE(item->actionInterface());
        // The press action is offered exactly where a click on the row opens it. The uploading row
        // is still read as a list item with its name and value, but cannot be pressed.
        EXPECT_EQ(item->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()), c.opens);
    }
    EXPECT_TRUE(row(QStringLiteral("failed"))->subtitle().endsWith(QStringLiteral("\u2022 The service did not answer")));
    // 754 seconds are 12 minutes and 34 seconds. The tilde marks the length of an interrupted
    // recording as approximate, and its reason follows the dot.
    EXPECT_TRUE(row(QStringLiteral("cut"))->subtitle().startsWith(QStringLiteral("~12:34 \u2022 Recovered")));
    auto *discard = row(QStringLiteral("failed"))->findChild<QToolButton *>(QStringLiteral("recordings.discard"));
    EXPECT_EQ(discard->toolTip(), QStringLiteral("Discard recording"));
    EXPECT_EQ(discard->accessibleName(), QStringLiteral("Discard recording"));

    // A click on an uploading row itself does nothing.
    click(row(QStringLiteral("sending")), QPoint(60, 10));
    // The point lies beside the centre, on the row itself. Neither the recorder nor the selection
    // may react.
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(window().model().selectedRecordingId());

    // Retry and discard act at once, without a question.
    click(row(QStringLiteral("failed"))->findChild<QPushButton *>(QStringLiteral("recordings.retry")));
    click(row(QStringLiteral("waiting"))->findChild<QToolButton *>(QStringLiteral("recordings.discard")));
    // The scripted recorder leaves both entries in the list, so the rows are still there for the
    // clicks that follow.
    EXPECT_EQ(calls, (QStringList{"retry failed", "discard waiting"}));
    EXPECT_FALSE(window().view().isAsking());

    // A click on a waiting or failed row beside its buttons opens it too.
    for (const char *id : {"waiting", "failed"}) {
        SCOPED_TRACE(id);
        click(row(QString::fromLatin1(id)), QPoint(60, 10));
        EXPECT_EQ(window().model().selectedRecordingId(), QString::fromLatin1(id));
        EXPECT_EQ(window().model().mode(), QuickLaunchViewModel::Mode::Recovery);
        // Returns to the search before the next round; while the recovery view is open there are
        // no rows to click.
        window().model().setSelectedRecordingId(std::nullopt);
        window().view().refreshNow();
    }

    // A click anywhere on the interrupted row, its arrow too, opens it.
    QuickLaunchRecordingRowView *cut = row(QStringLiteral("cut"));
    // A point 14 pixels from the right edge, where the arrow is. The arrow is a label without a
    // click of its own, so the press has to reach the row.
    click(cut, QPoint(cut->width() - 14, cut->height() / 2));
    EXPECT_EQ(window().model().selectedRecordingId(), QStringLiteral("cut"));
}

TEST_F(RecordingsSectionTest, FollowsTheStoreAndTheHostsRules)
{
    // Only the recording being captured: no section.
    recordings = {recordingsInEachState().front()};
    recorder = RecorderState::recording;
    panel->show();
    settle();
    window().view().refreshNow();
    // The recording being captured is the only entry. As it is not listed, the section is left out
    // altogether instead of being shown empty.
    EXPECT_FALSE(section());

    // Stored recordings appear on the store's change, below the controls.
    recordings = recordingsInEachState();
    panel->refresh();
    // A refresh of the panel is carried out on a later turn, unlike the view's `refreshNow()`, so
    // the section is waited for.
    ASSERT_TRUE(pumpUntil([this] { return section() != nullptr; }));
    EXPECT_EQ(shownIds().size(), 4);
    // Down from the three controls focuses the interrupted row.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    window().view().refreshNow();
    ASSERT_TRUE(row(QStringLiteral("cut")));
    // The selection starts on the first of the three controls, at index 0, so three steps lead to
    // index 3, the first row of the section. The keyboard therefore runs through controls and
    // recordings as one list.
    EXPECT_TRUE(row(QStringLiteral("cut"))->isFocused());
    EXPECT_FALSE(row(QStringLiteral("failed"))->isFocused());
    key(Qt::Key_Return);
    EXPECT_EQ(window().model().selectedRecordingId(), QStringLiteral("cut"));
    window().model().setSelectedRecordingId(std::nullopt);

    // Composing hides it; so does a session that is not synchronised.
    recorder = RecorderState::idle;
    // The recorder is set to idle first. The attached picture turns the launcher into the
    // composer, whose view has no place for the section.
    window().view().injectImage(QImage(8, 8, QImage::Format_RGB32));
    window().view().refreshNow();
    EXPECT_FALSE(section());
    // Removes the picture before the next condition is tested, so that the missing section can
    // only be due to the session not being synchronised.
    window().model().clear();
    synced = false;
    window().view().refreshNow();
    EXPECT_FALSE(section());
    synced = true;

    // Discarding the last listed recording hides the section.
    recordings = {recordingsInEachState().front(), recordingsInEachState().back()};
    // The list now holds the captured recording and the interrupted one, of which just one is
    // shown.
    window().view().refreshNow();
    ASSERT_TRUE(section());
    // Takes out the interrupted one. The vector is still not empty, so the section has to judge by
    // what it can list and not by the number of stored recordings.
    recordings.pop_back();
    panel->refresh();
    ASSERT_TRUE(pumpUntil([this] { return section() == nullptr; }));
}

// The section with one recording in each state, light and dark, to be
// looked at: each row is drawn with its badge, and the failed row's Retry
// is on screen.
TEST_F(RecordingsSectionTest, Shots)
{
    const QString dir = QStringLiteral(ZELM_SHOTS_DIR);
    recordings = recordingsInEachState();
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QString suffix = scheme == ColorScheme::dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        panel->setColorScheme(scheme);
        panel->destroyPanel();
        panel->show();
        settle();
        // The interrupted row focused, as the keyboard leaves it.
        window().model().setSelectedIndex(0);
        // Applies the selection before the grab, so the picture has the first row highlighted.
        window().view().refreshNow();
        const QImage shot = zelm::test::saveWidgetShot(window(), QStringLiteral("quicklaunch-recordings") + suffix, dir);
        ASSERT_TRUE(section());
        ASSERT_EQ(section()->rows().size(), 4u);
        const QColor backdrop = QuickLaunchPalette::of(scheme).background;
        for (QuickLaunchRecordingRowView *r : section()->rows()) {
            SCOPED_TRACE(r->recordingId().toStdString());
            ASSERT_TRUE(r->isVisibleTo(&window()));
            // The icon in its badge is drawn in the foreground colour.
            const QPoint badge = r->mapTo(&window(), QPoint(10 + 14, r->height() / 2)) * shot.devicePixelRatio();
            // The point is 24 pixels into the row, in the middle of its badge, and is scaled by
            // the picture's pixel ratio, as the grab counts device pixels and the widget does not.
            const QColor centre = shot.pixelColor(badge);
            // A difference in lightness is asked for and not a certain colour, because the edges
            // of an icon are smoothed. A badge left undrawn would have the backdrop's lightness,
            // in the light scheme as well as in the dark.
            EXPECT_GT(std::abs(centre.lightness() - backdrop.lightness()), 8)
                << centre.name().toStdString() << " on " << backdrop.name().toStdString();
        }
        QPushButton *retry = row(QStringLiteral("failed"))->findChild<QPushButton *>(QStringLiteral("recordings.retry"));
        ASSERT_TRUE(retry);
        // The button's corner is brought into the window's coordinates. Its whole rectangle must
        // lie inside the window, and it must keep at least 40 pixels of width, so that long texts
        // in the row cannot squeeze or push it out.
        const QRect onScreen(retry->mapTo(&window(), QPoint()), retry->size());
        EXPECT_TRUE(QRect(QPoint(), window().size()).contains(onScreen));
        EXPECT_GE(retry->width(), 40);
    }
}

// The rows as drawn and as a screen reader finds them: through the list's
// accessible items, which also pick a row.
class LauncherRowsTest : public PanelTest {
protected:
    // The list of result rows on screen.
    QuickLaunchRowList *results()
    {
        // A list counts when at least one entry is a row in the result style. The recording's
        // controls have command rows and are passed over, as is a list that only has headers or
        // status lines.
        for (QuickLaunchRowList *list : window().findChildren<QuickLaunchRowList *>())
            if (list->isVisibleTo(&window()))
                for (const QuickLaunchRowList::Entry &e : list->entries())
                    if (e.kind == QuickLaunchRowList::Entry::Kind::Row && e.style == QuickLaunchRowList::Entry::Style::Result)
                        return list;
        return nullptr;
    }

    QAccessibleInterface *item(const QString &name)
    {
        // Asking for the interface of a null widget gives null, so this also covers the case in
        // which no results are on screen.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(results());
        if (!list)
            return nullptr;
        // The items are searched by the name a screen reader would speak. Headers and status lines
        // are children too, so they can be found in the same way as rows.
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface *child = list->child(i); child && child->text(QAccessible::Name) == name)
                return child;
        return nullptr;
    }

    const QuickLaunchRowList::Entry *entry(const QString &title)
    {
        // The result points into the list's own entries. It is good until the list is refreshed,
        // so it should be fetched again after that and not kept.
        if (QuickLaunchRowList *list = results())
            for (const QuickLaunchRowList::Entry &e : list->entries())
                if (e.title == title)
                    return &e;
        return nullptr;
    }
};

TEST_F(LauncherRowsTest, BadgesDotsAndFaintCapturesAsDrawnAndRead)
{
    answers["assistant/queries:listPinnedThreads"] =
        json(R"([{"_id":"t1","title":"Launch checklist","isUnread":true},{"_id":"t2","title":"Hiring plan","isUnread":false}])");
    assignedShortcuts[QuickLaunchShortcutSlot::CaptureFullScreen] = QStringLiteral("Ctrl+Shift+4");
    // Captures are refused, which dims the row but does not take it away: it stays in the list,
    // with its key and its hint.
    captureAvailable = false;
    panel->show();
    settle();
    window().view().refreshNow();
    ASSERT_TRUE(results());
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(results());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    // There is one item per entry, headers included, so positions in the two agree.
    EXPECT_EQ(list->childCount(), int(results()->entries().size()));

    struct Case {
        const char *title;
        bool selected;
        std::optional<QString> shortcut;
        bool unread;
        bool dimmed;
        const char *hint;
    };
    const std::vector<Case> cases = {
        // Selected first row: the return badge, no key (none assigned).
        {"Ask anything", true, std::nullopt, false, false, "Open"},
        {"Capture screen", false, QStringLiteral("Ctrl+Shift+4"), false, true, "Open"},
        {"Launch checklist", false, std::nullopt, true, false, "Open pinned chat"},
        {"Hiring plan", false, std::nullopt, false, false, "Open pinned chat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const QuickLaunchRowList::Entry *e = entry(QString::fromLatin1(c.title));
        ASSERT_TRUE(e);
        // Each row is checked twice, as the entry the list draws from and as the item a screen
        // reader gets, so that the two cannot drift apart unnoticed.
        EXPECT_EQ(e->selected, c.selected);
        EXPECT_EQ(e->shortcut, c.shortcut);
        EXPECT_EQ(e->unread, c.unread);
        EXPECT_EQ(e->dimmed, c.dimmed);
        QAccessibleInterface *row = item(QString::fromLatin1(c.title));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->text(QAccessible::Description), QString::fromLatin1(c.hint));
        EXPECT_EQ(row->text(QAccessible::Value), e->subtitle.value_or(QString()));
        EXPECT_EQ(row->state().selected, c.selected);
        EXPECT_TRUE(row->state().selectable);
        // An item without a place could not be pointed at or highlighted by a screen reader.
        EXPECT_FALSE(row->rect().isEmpty());
    }
    // Headers and status lines are read, not picked.
    QAccessibleInterface *heading = item(QStringLiteral("Pinned"));
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    // The heading has an action interface without any action in it, so asking is possible but
    // pressing is not offered.
    EXPECT_TRUE(heading->actionInterface()->actionNames().isEmpty());

    // Assigning a shortcut while the launcher is open shows it.
    assignedShortcuts[QuickLaunchShortcutSlot::NewChat] = QStringLiteral("Ctrl+Alt+N");
    panel->refresh();
    // The refresh is carried out later, so the entry is looked up again on each turn instead of
    // being held from before.
    ASSERT_TRUE(pumpUntil([this] {
        const QuickLaunchRowList::Entry *e = entry(QStringLiteral("Ask anything"));
        return e && e->shortcut == QStringLiteral("Ctrl+Alt+N");
    }));

    // A screen reader's press picks the row as a click does.
    QAccessibleInterface *pinned = item(QStringLiteral("Launch checklist"));
    ASSERT_TRUE(pinned && pinned->actionInterface());
    // Goes the same way as a click, down to the thread being opened and the launcher destroyed.
    // The interfaces fetched above belong to widgets that go with it and are not used again.
    pinned->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, (QStringList{"thread t1 Launch checklist", "main window"}));
    EXPECT_FALSE(panel->exists());
}

// The default menu as its list reads, through the pinned section's states:
// its status line (the text shown, what a screen reader hears, a spinner or
// not) between the "Pinned" header and "More Actions", which comes only
// while actions follow the first new-task action.
TEST_F(LauncherRowsTest, TheDefaultMenuSaysWhereThePinnedSectionStands)
{
    using Kind = QuickLaunchRowList::Entry::Kind;
    // One line per entry: "# header", "~ status | spoken | spinner", or a row's title.
    const auto read = [this] {
        // Gives the whole list as text, so that order, headings and status are compared at once.
        // With no results list on screen it gives no lines, which cannot match an expectation.
        QStringList lines;
        if (QuickLaunchRowList *list = results())
            for (const QuickLaunchRowList::Entry &e : list->entries()) {
                if (e.kind == Kind::Header)
                    lines << QStringLiteral("# ") + e.title;
                else if (e.kind == Kind::Status)
                    lines << QStringLiteral("~ %1 | %2 | %3")
                                 .arg(e.title, e.accessibleName,
                                      e.showsProgress ? QStringLiteral("spinner") : QStringLiteral("still"));
                else if (e.kind == Kind::Row)
                    lines << e.title;
            }
        return lines;
    };
    const QStringList leading{QStringLiteral("# Actions"), QStringLiteral("Ask anything"),
                              QStringLiteral("Capture screen"), QStringLiteral("Make a task"),
                              QStringLiteral("# Pinned")};
    const QStringList pinnedRows{QStringLiteral("Send the invoices"), QStringLiteral("Launch checklist"),
                                 QStringLiteral("Hiring plan")};
    const QStringList more{QStringLiteral("# More Actions"), QStringLiteral("Switch theme")};
    struct Case {
        const char *state;
        std::function<void()> step;
        QStringList expected; // the list's first lines
    };
    // The cases build on each other and must stay in this order: each step changes the backend as
    // the one before left it. The failed state, for instance, keeps showing the rows that the
    // third case loaded.
    const std::vector<Case> cases = {
        {"loading: the menu from its cache, the pinned lists unanswered",
         [this] {
             // The first show fills the menu's cache and is then thrown away. With the backend
             // silenced afterwards, a new launcher can draw its menu from that cache while its
             // pinned lists get no answer, which holds the loading state still.
             panel->show();
             settle();
             panel->hide();
             panel->destroyPanel();
             backend.setSilent(true);
             panel->show();
         },
         leading + QStringList{QStringLiteral("~ Loading pinned items\u2026 | Loading pinned chats and tasks | spinner")}
             + more},
        {"empty: both lists answered empty", [this] { backend.setSilent(false); },
         leading + QStringList{QStringLiteral("~ No pinned chats or tasks | No pinned chats or tasks | still")} + more},
        {"items: the task first, then the chats",
         [this] {
             // The tasks' answer is only put in place, while the threads are pushed.
             answers["tasks/queries:listPinnedTasks"] = json(R"([{"_id":"k1","title":"Send the invoices","pinnedAt":1}])");
             push("assistant/queries:listPinnedThreads",
                  R"([{"_id":"t1","title":"Launch checklist"},{"_id":"t2","title":"Hiring plan"}])");
         },
         leading + pinnedRows + more},
        {"failed: the rows that loaded, then the retry row",
         [this] {
             // The query is made to fail before the backend invalidates its results, so that the
             // repeated query meets the failure. Rows that had already loaded must stay above the
             // retry row.
             failing.insert("assistant/queries:listPinnedThreads");
             backend.invalidate();
         },
         leading + pinnedRows + QStringList{QStringLiteral("Couldn\u2019t load pinned items")} + more},
        {"refreshing: the known rows, then the status line",
         [this] {
             // Silenced first, so the retry stays unanswered and the refreshing state lasts long
             // enough to be read.
             backend.setSilent(true);
             panel->dataSource().retryPinnedItems();
         },
         leading + pinnedRows
             + QStringList{QStringLiteral("~ Refreshing pinned items\u2026 | Refreshing pinned chats and tasks | spinner")}
             + more},
        {"no action after the new-task one: no \"More Actions\"",
         [this] {
             // The failure is taken back before the backend speaks again. The new menu then has
             // nothing after the new-task action, so there is nothing to put under a second
             // heading.
             failing.clear();
             backend.setSilent(false);
             push("commandMenu/config:getCommandMenuConfig", R"({"sections":[
               {"kind":"group","id":"actions","heading":"Actions","items":[
                 {"id":"chat","label":"Ask anything","icon":"plusCircle","keywords":[],"action":{"type":"invoke","actionId":"newChat"}},
                 {"id":"task","label":"Make a task","icon":"checkSquare","keywords":[],"action":{"type":"invoke","actionId":"newTask"}}]}]})");
         },
         QStringList{QStringLiteral("# Actions"), QStringLiteral("Ask anything"), QStringLiteral("Make a task"),
                     QStringLiteral("# Pinned")}
             + pinnedRows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        c.step();
        // The last case's list is whole; the others go on with more actions.
        const bool whole = &c == &cases.back();
        // The view is rebuilt on each attempt and the list compared afresh, for up to ten seconds,
        // because the steps take effect through answers that arrive later.
        const bool shown = pumpUntil(
            clock,
            [&] {
                window().view().refreshNow();
                const QStringList lines = read();
                // Earlier cases compare as many lines as they expect, since more actions from the
                // menu follow. The last one compares the full list, which is the only way to see
                // that nothing comes after the pinned rows.
                return whole ? lines == c.expected : lines.mid(0, int(c.expected.size())) == c.expected;
            },
            std::chrono::seconds(10));
        EXPECT_TRUE(shown) << read().join(u'\n').toStdString();
    }
}

TEST_F(LauncherRowsTest, RecordingControlsAreCommandRowsWithSpokenLabels)
{
    // Paused, so the first command has to read as resuming, with the play icon.
    recorder = RecorderState::paused;
    panel->show();
    settle();
    window().view().refreshNow();
    QuickLaunchRowList *controls = nullptr;
    for (QuickLaunchRowList *list : window().findChildren<QuickLaunchRowList *>())
        if (list->isVisibleTo(&window()) && !list->entries().empty() &&
            list->entries().front().kind == QuickLaunchRowList::Entry::Kind::RecordingHeader)
            controls = list;
    ASSERT_TRUE(controls);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(controls);
    // One header and three commands. Item 0 is the elapsed time, so the commands are items 1 to 3.
    ASSERT_EQ(a->childCount(), 4);
    EXPECT_EQ(a->child(0)->text(QAccessible::Name), QStringLiteral("Elapsed recording time"));
    EXPECT_EQ(a->child(0)->text(QAccessible::Value), QStringLiteral("1:05"));
    EXPECT_EQ(a->child(1)->text(QAccessible::Name), QStringLiteral("Resume recording"));
    EXPECT_EQ(a->child(3)->text(QAccessible::Name), QStringLiteral("Delete recording"));
    EXPECT_EQ(controls->entries()[1].icon, QStringLiteral("play"));
    // The paused dot is steady at half strength; a recording one pulses.
    EXPECT_DOUBLE_EQ(QuickLaunchRowList::pulseOpacity(0, true), 0.5);
    // A different time gives the same strength, so the paused dot does not depend on the clock. A
    // running one goes from 1.0 to 0.3 at 900 milliseconds and back to 1.0 at 1800.
    EXPECT_DOUBLE_EQ(QuickLaunchRowList::pulseOpacity(450, true), 0.5);
    EXPECT_DOUBLE_EQ(QuickLaunchRowList::pulseOpacity(0, false), 1.0);
    EXPECT_NEAR(QuickLaunchRowList::pulseOpacity(900, false), 0.3, 1e-9);
    EXPECT_NEAR(QuickLaunchRowList::pulseOpacity(1800, false), 1.0, 1e-9);

    // Hovered, a command row is highlighted; the pointer away, not.
    const QRect pause = controls->entryRect(1);
    // The centre of entry 1, the first command below the header. The highlight appears both in the
    // list's own position and in the item's state.
    QTest::mouseMove(controls, pause.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(controls->hoveredPosition(), 1);
    EXPECT_TRUE(a->child(1)->state().hotTracked);
    // The leave event is sent by hand, as moving the test's pointer off the widget is not certain
    // to produce one. -1 stands for no row.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(controls, &leave);
    EXPECT_EQ(controls->hoveredPosition(), -1);
}

// Drops anywhere on the launcher, through the application's own event
// delivery (the text field refuses them and the launcher takes them).
class ComposerDropTest : public PanelTest {
protected:
    QString file(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        // Needs no check of its own: a file that could not be written would be missing from the
        // attachments a test then counts. It is closed when the function returns, so its bytes are
        // there before the drop.
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

    void drop(QMimeData &mime)
    {
        // The drag is aimed at the field's viewport, the widget under the pointer when something
        // is dropped on the text. The launcher gets it only because the field refuses it and the
        // event goes on to the parents.
        QWidget *target = window().view().textField().viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // The three results are taken between entering and dropping, because the drop ends the
        // highlighted state. Tests read them afterwards from the fixture.
        entered = enter.isAccepted();
        targeted = window().view().isDragTargeted();
        auto *overlay = window().findChild<QWidget *>(QStringLiteral("composerDropOverlay"));
        overlayShown = overlay && overlay->isVisibleTo(&window());
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent even when the entering was refused, so a test can also show that such a drop
        // changes nothing. The data belongs to the caller and must live until this returns.
        QApplication::sendEvent(target, &dropped);
    }

    bool entered = false;
    bool targeted = false;
    bool overlayShown = false;
};

TEST_F(ComposerDropTest, FilesAreTakenByTheirExtension)
{
    QByteArray png;
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        // The buffer writes into `png` and is closed at the end of this block, before the bytes
        // are used for the files below.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Four become files and one a picture. "Shot.PNG" is decoded, whatever the case of its
    // extension. "broken.png" cannot be decoded and is attached as a file, as is the SVG. The zip,
    // the "tif" (although its bytes are a valid picture), the name without extension and the
    // remote address are left out.
    const QList<QUrl> urls = {
        QUrl::fromLocalFile(file(QStringLiteral("Shot.PNG"), png)),
        QUrl::fromLocalFile(file(QStringLiteral("archive.zip"), "PK\3\4")),
        QUrl::fromLocalFile(file(QStringLiteral("notes.txt"), "minutes")),
        QUrl::fromLocalFile(file(QStringLiteral("drawing.svg"), "<svg xmlns='http://www.w3.org/2000/svg'/>")),
        QUrl::fromLocalFile(file(QStringLiteral("broken.png"), "not an image")),
        QUrl::fromLocalFile(file(QStringLiteral("plan.gdoc"), "{}")),
        QUrl::fromLocalFile(file(QStringLiteral("short.tif"), png)),
        QUrl::fromLocalFile(file(QStringLiteral("README"), "no extension")),
        QUrl(QStringLiteral("https://example.com/remote.txt")),
    };
    panel->show();
    settle();
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    // A file's drag wins over an image it also carries.
    mime->setImageData(QImage(2, 2, QImage::Format_RGB32));
    // Moves the selection away from the first row, so that its return to 0 after the drop can be
    // seen.
    window().model().setSelectedIndex(2);
    drop(*mime);
    EXPECT_TRUE(entered);
    EXPECT_TRUE(targeted);
    EXPECT_TRUE(overlayShown);
    EXPECT_FALSE(window().view().isDragTargeted());
    // The files are read after the drop has returned, so their number is waited for. Four is the
    // full set, after which the picture must be there too.
    ASSERT_TRUE(pumpUntil([this] { return window().model().droppedFiles().size() == 4; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(window().model().pastedImages().size(), 1u);
    // 4 by 4 is the size of the dropped file. The image carried by the same drag is 2 by 2, so its
    // size tells which of the two was taken.
    EXPECT_EQ(window().model().pastedImages().front().image.size(), QSize(4, 4));
    QStringList files;
    for (const QuickLaunchDroppedFile &f : window().model().droppedFiles())
        files << f.fileName + QLatin1Char(' ') + f.mimeType;
    // The order of the drop is kept. A type that is not known, here "gdoc", falls back to the
    // general binary one, while the broken picture keeps the type of its extension.
    EXPECT_EQ(files, (QStringList{"notes.txt text/plain", "drawing.svg image/svg+xml", "broken.png image/png",
                                  "plan.gdoc application/octet-stream"}));
    EXPECT_EQ(window().model().selectedIndex(), 0);
    EXPECT_TRUE(calls.filter(QStringLiteral("error")).isEmpty());

    // An image without any file (dragged out of another program).
    auto picture = std::make_unique<QMimeData>();
    picture->setImageData(QImage(3, 3, QImage::Format_RGB32));
    drop(*picture);
    EXPECT_TRUE(entered);
    // A picture carried in the drag itself needs no file to be read, so it is attached by the time
    // the drop returns and joins the one already there.
    EXPECT_EQ(window().model().pastedImages().size(), 2u);

    // Plain text is not an attachment: the drag is refused.
    auto text = std::make_unique<QMimeData>();
    text->setText(QStringLiteral("hello"));
    drop(*text);
    EXPECT_FALSE(entered);
    EXPECT_FALSE(targeted);
    // The refused text does not end up in the query either, although the drop was delivered to the
    // text field.
    EXPECT_EQ(window().model().query(), QString());
}

TEST_F(ComposerDropTest, CaptureRowsFollowTheirPermission)
{
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        // Set before the launcher is built again, since the attach menu takes its state from the
        // permission.
        captureAvailable = allowed;
        panel->destroyPanel();
        panel->openWithFiles({}, {{QUuid::createUuid(), QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                   QStringLiteral("a.txt"), QStringLiteral("text/plain"), "hi"}});
        window().view().refreshNow();
        QToolButton *attach = nullptr;
        // Only the button on screen is taken; the destroyed launcher of the round before has
        // another with the same name.
        for (QToolButton *b : window().findChildren<QToolButton *>(QStringLiteral("composer.attach")))
            if (b->isVisibleTo(&window()))
                attach = b;
        ASSERT_TRUE(attach && attach->menu());
        EXPECT_EQ(attach->toolTip(), QStringLiteral("Attach files"));
        QMap<QString, bool> enabled;
        for (QAction *a : attach->menu()->actions())
            if (!a->isSeparator())
                enabled[a->text()] = a->isEnabled();
        // A missing action would give the default `!allowed` and so fail in both rounds. This way
        // one line checks that the action exists and that its state is right.
        EXPECT_EQ(enabled.value(QStringLiteral("Capture Full Screen"), !allowed), allowed);
        EXPECT_EQ(enabled.value(QStringLiteral("Capture Selection"), !allowed), allowed);
        EXPECT_TRUE(enabled.value(QStringLiteral("Browse Files\u2026")));
        EXPECT_EQ(enabled.size(), 3);
    }
}

TEST(QuickLaunchAttachmentTypes, TheAcceptedSetsAndTheirChecks)
{
    EXPECT_EQ(allowedDropExtensions().size(), 34);
    EXPECT_EQ(imageDropExtensions().size(), 7);
    // Pictures are recognised among the allowed files, so each picture extension has to be in the
    // larger set as well; otherwise it would be refused before it could be decoded.
    for (const QString &image : imageDropExtensions())
        EXPECT_TRUE(allowedDropExtensions().contains(image)) << image.toStdString();
    struct Case {
        const char *path;
        bool allowed;
    };
    // Only the part after the last dot counts, in any case of letters: "a.tar.gz" is judged by
    // "gz" and refused, and "report.Pages" is accepted. A name that begins with its only dot, such
    // as ".md", still has an extension.
    const std::vector<Case> cases = {{"/x/a.PNG", true},  {"/x/a.tif", false},      {"/x/a.bmp", false},
                                     {"/x/a.gslides", true}, {"/x/README", false},  {"/x/.md", true},
                                     {"/x/a.tar.gz", false}, {"/x/report.Pages", true}};
    for (const Case &c : cases)
        EXPECT_EQ(isAllowedDropFile(QString::fromLatin1(c.path)), c.allowed) << c.path;
}

TEST(QuickLaunchPlacementTest, FirstFrameCentredAcrossAndKeptOnItsScreen)
{
    struct Case {
        const char *what;
        QRect area;
        QSize size;
        QPoint topLeft;
    };
    // The left edge centres the width, and the top lies 60 above the area's middle whatever the
    // height. On full HD that is (1920 - 560) / 2 = 680 and 540 - 60 = 480. Then the frame is
    // pushed inside: 500 high on 600 would start at 240 and end at 740, so it moves up to 100.
    const std::vector<Case> cases = {
        {"full HD", {0, 0, 1920, 1080}, {560, 120}, {680, 480}},
        {"a top bar takes 32", {0, 32, 1920, 1048}, {560, 120}, {680, 496}},
        {"second screen to the right", {1920, 0, 2560, 1440}, {560, 120}, {2920, 660}},
        {"screen left of the primary", {-1280, 0, 1280, 1024}, {560, 120}, {-920, 452}},
        {"screen above the primary", {0, -900, 1440, 900}, {560, 300}, {440, -510}},
        {"tall content moves up to the bottom edge", {0, 0, 800, 600}, {560, 500}, {120, 100}},
        {"taller than the screen: top on the top edge", {0, 0, 800, 600}, {560, 700}, {120, 0}},
        {"wider than the screen: left on the left edge", {100, 0, 500, 800}, {560, 120}, {100, 340}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QuickLaunchPlacement::initialTopLeft(c.area, c.size), c.topLeft) << c.what;
        const QRect frame(c.topLeft, c.size);
        // A frame larger than its area cannot lie inside it. For those cases only the corner is
        // compared, which shows that top and left win over bottom and right.
        if (c.size.width() <= c.area.width() && c.size.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(frame)) << c.what;
        }
    }
    // Growing content keeps its top until the bottom edge, then moves up.
    const QRect area(0, 0, 800, 600);
    // From 240, a height of 300 ends at 540 and fits. With 420 it would end at 660, 60 too low, so
    // the top goes to 180. In the third line both directions are corrected at once: 800 - 560 =
    // 240 across, and up to 0 down.
    EXPECT_EQ(QuickLaunchPlacement::keptInside(area, {120, 240, 560, 300}), QPoint(120, 240));
    EXPECT_EQ(QuickLaunchPlacement::keptInside(area, {120, 240, 560, 420}), QPoint(120, 180));
    EXPECT_EQ(QuickLaunchPlacement::keptInside(area, {700, -20, 560, 100}), QPoint(240, 0));
    // Without a known screen area there is nothing to keep inside of, so the position is returned
    // as it was.
    EXPECT_EQ(QuickLaunchPlacement::keptInside(QRect(), {7, 8, 560, 100}), QPoint(7, 8));
}

// Which screen the launcher opens on needs more than one: this test runs
// itself again over two offscreen screens side by side, the second lower
// and smaller, with the pointer on each in turn.
constexpr const char *twoScreensVariable = "ZELM_QUICKLAUNCH_TWO_SCREENS";

TEST_F(PanelTest, OpensOnTheScreenUnderThePointer)
{
    // Screens are fixed when the application starts, so the outer run only prepares them and
    // starts this same test in a new process. The variable it passes on leads that process past
    // this block, which also keeps it from starting yet another one.
    if (qEnvironmentVariableIsEmpty(twoScreensVariable)) {
        QTemporaryDir config;
        const QString path = config.filePath(QStringLiteral("screens.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens":[
            {"name":"left","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},
            {"name":"right","x":1280,"y":200,"width":1024,"height":600,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        // Closed before the child starts, so that it reads the complete file. The temporary folder
        // lives until this block is left, after the child has ended.
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + path);
        env.insert(QString::fromLatin1(twoScreensVariable), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Both channels in one, so that the child's failures can be printed here whichever way it
        // wrote them.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PanelTest.OpensOnTheScreenUnderThePointer")});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString out = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        // A run whose filter matches no test also ends with 0, so the exit code alone would not
        // show that the inner test was carried out.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        return;
    }
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    struct Case {
        QPoint pointer;
        QRect area;
    };
    // The third point is level with the right screen's columns but above its top at 200, and
    // beyond the left screen's last column at 1279, so no screen contains it.
    const std::vector<Case> cases = {
        {{1500, 500}, {1280, 200, 1024, 600}},
        {{100, 100}, {0, 0, 1280, 800}},
        // Between the screens' rectangles, on none: the primary one.
        {{1500, 50}, {0, 0, 1280, 800}},
    };
    for (const Case &c : cases) {
        QCursor::setPos(c.pointer);
        QCoreApplication::processEvents();
        panel->show();
        QWidget *w = panel->window();
        EXPECT_EQ(w->screen()->geometry(), c.area) << c.pointer.x() << "," << c.pointer.y();
        // Centred on the chosen screen and not on the whole desktop: on the right one 1280 + (1024
        // - 560) / 2 = 1512, on the left one 360.
        EXPECT_EQ(w->x(), c.area.x() + (c.area.width() - QuickLaunchView::panelWidth) / 2);
        // Its top above the middle, or higher when its content needs it.
        EXPECT_LE(w->y(), c.area.y() + c.area.height() / 2 - QuickLaunchPlacement::aboveMiddle);
        EXPECT_TRUE(c.area.contains(w->frameGeometry())) << c.pointer.x() << "," << c.pointer.y();
        // A kept window would come back where it was, so each pointer position gets a new
        // launcher.
        panel->destroyPanel();
    }
    // Content growing past the smaller screen's bottom lifts the panel.
    QCursor::setPos(1500, 500);
    // Four pinned threads make the menu longer once they arrive. They are answered after the
    // launcher is shown, so the window grows while it is already placed.
    answers["assistant/queries:listPinnedThreads"] = json(
        R"([{"_id":"t1","title":"One"},{"_id":"t2","title":"Two"},{"_id":"t3","title":"Three"},{"_id":"t4","title":"Four"}])");
    panel->show();
    settle();
    window().view().refreshNow();
    QCoreApplication::processEvents();
    const QRect right(1280, 200, 1024, 600);
    EXPECT_GT(window().height(), 240);
    // Starting at 440, the window has 360 pixels down to the screen's edge at 800. Whatever it
    // needs beyond that must be gained by moving up, not by hanging over the edge.
    EXPECT_TRUE(right.contains(window().frameGeometry()))
        << window().y() << "+" << window().height();
}

} // namespace
} // namespace zelm::quicklaunch::test
