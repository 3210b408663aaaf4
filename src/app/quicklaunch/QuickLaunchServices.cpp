/*
 * Assembles the quick-launch panel from the app's shared services and makes it reachable from
 * shortcuts, the search panel, the tray, opened files and the page. Adapters give the panel its
 * microphone, recorder and web search panel. The constructor builds the search client, analytics,
 * new chat and new task before the panel, because callbacks and later objects hold raw pointers to
 * them. Signals then refresh the open panel, and sign-out takes it down and clears the account.
 * installQuickLaunch() creates the services before registering the adapters that reach them
 * through shared().
 */
#include "app/quicklaunch/QuickLaunchServices.h"

#include "app/notifications/NotificationServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/recording/RecordingServices.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/NetworkMonitor.h"
#include "core/WiringAudit.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "desktop/state/DesktopUIState.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "permissions/indicators/PermissionIndicatorsView.h"
#include "platform/BrowserOpener.h"
#include "platform/HttpClient.h"
#include "platform/capture/ScreenCaptureManager.h"
#include "platform/portal/MotionPreference.h"
#include "quicklaunch/model/QuickLaunchShortcutSlot.h"
#include "quicklaunch/panel/QuickLaunchStoreRecordings.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/overlay/TranscriptOverlay.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "recording/store/LocalRecordingStore.h"
#include "searchpanel/DesktopSearchPanel.h"
#include "shortcuts/GlobalHotkeyManager.h"
#include "searchpanel/SearchFileQueue.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/handshake/NavigationState.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"

#include <QClipboard>
#include <QGuiApplication>

namespace zelm::app {

namespace {

const Logger logger("quicklaunch");
using namespace quicklaunch;

// Maps the probe's three answers one to one onto the launcher's. The switch has no default label,
// so a compiler can warn about a new value; until it is handled, such a value comes out as
// unknown.
MicrophoneAccess access(platform::PermissionStatus status)
{
    switch (status) {
    case platform::PermissionStatus::granted: return MicrophoneAccess::granted;
    case platform::PermissionStatus::denied: return MicrophoneAccess::denied;
    case platform::PermissionStatus::unknown: break;
    }
    return MicrophoneAccess::unknown;
}

// The inverse of access(): each of the three values survives a round trip through both functions
// unchanged.
platform::PermissionStatus status(MicrophoneAccess a)
{
    switch (a) {
    case MicrophoneAccess::granted: return platform::PermissionStatus::granted;
    case MicrophoneAccess::denied: return platform::PermissionStatus::denied;
    case MicrophoneAccess::unknown: break;
    }
    return platform::PermissionStatus::unknown;
}

// This computer has no separate prompt: the probe is the answer.
QCoro::Task<void> noPrompt() { co_return; }

permissions::PermissionsManager &permissionsModel() { return PermissionServices::shared().manager(); }

// The keys of the row's shortcut while one is assigned.
std::optional<QString> shortcutText(const QuickLaunchResult &result)
{
    // A row without a shortcut slot ends here with nullopt, before the hotkey manager is asked for
    // anything.
    const std::optional<QuickLaunchShortcutSlot> slot = shortcutSlot(result);
    if (!slot)
        return std::nullopt;
    const shortcuts::GlobalHotkeyManager &keys = shortcuts::GlobalHotkeyManager::shared();
    // Both conditions are needed: an action that is assigned but has an empty display string gives
    // nullopt, not an empty text for the row to show.
    auto assigned = [](bool isAssigned, QString text) {
        return isAssigned && !text.isEmpty() ? std::optional<QString>(std::move(text)) : std::nullopt;
    };
    auto of = [&](shortcuts::HotkeyAction action) {
        return assigned(keys.isShortcutAssigned(action), keys.displayString(action));
    };
    switch (*slot) {
    case QuickLaunchShortcutSlot::NewChat:
        return of(shortcuts::HotkeyAction::newChat);
    case QuickLaunchShortcutSlot::NewTask:
        return of(shortcuts::HotkeyAction::newTask);
    case QuickLaunchShortcutSlot::StartRecording:
        // Both the check and the text come from the manager's effective start-recording calls,
        // while the other slots ask about one plain action through of(). The two have to stay a
        // pair, or the text could belong to a different shortcut than the one checked.
        return assigned(keys.isEffectiveStartRecordingShortcutAssigned(), keys.effectiveStartRecordingDisplayString());
    case QuickLaunchShortcutSlot::CaptureFullScreen:
        return of(shortcuts::HotkeyAction::captureFullScreen);
    case QuickLaunchShortcutSlot::CaptureSelection:
        return of(shortcuts::HotkeyAction::captureSelection);
    case QuickLaunchShortcutSlot::Approvals:
        return of(shortcuts::HotkeyAction::approvals);
    case QuickLaunchShortcutSlot::Home:
        return of(shortcuts::HotkeyAction::home);
    }
    // Reached just for a value outside the cases above. Leaving out a default label lets a
    // compiler point at a slot added later.
    return std::nullopt;
}

RecorderState recorderState()
{
    // Idle breaks out to the final return, which also takes in a state not listed here, so an
    // unknown state reads as no recording.
    switch (RecordingServices::shared().recorder().state()) {
    case recording::AudioRecorder::State::recording: return RecorderState::recording;
    case recording::AudioRecorder::State::paused: return RecorderState::paused;
    case recording::AudioRecorder::State::idle: break;
    }
    return RecorderState::idle;
}

// Looked up at each call, so the callbacks that use it need to capture no pointer to the tab host.
tabhost::NavigationState &navigation() { return tabhost::LiveTabHost::shared().navigation(); }

// The app's permissions model: this computer has no separate microphone
// question, so a probe that finds an input is the answer.
class PermissionsMicrophone final : public QuickLaunchMicrophone {
public:
    // Folds two signals of the model into the single changed(): the status signal when it concerns
    // the microphone, and the onboarding flag whatever its new value. Listeners then read status()
    // and showsOnboarding() for themselves.
    PermissionsMicrophone()
    {
        permissions::PermissionsManager &model = permissionsModel();
        // The model reports other capabilities through the same signal, so the handler filters;
        // without that, an unrelated permission change would make the launcher look at the
        // microphone again.
        connectGuarded(&model, &permissions::PermissionsManager::statusChanged, this, logger,
                       "QuickLaunchServices.microphoneStatus",
                       [this](permissions::PermissionCapability capability, platform::PermissionStatus) {
                           if (capability == permissions::PermissionCapability::microphone)
                               Q_EMIT changed();
                       });
        connectGuarded(&model, &permissions::PermissionsManager::showMicrophoneOnboardingChanged, this, logger,
                       "QuickLaunchServices.microphoneOnboarding", [this](bool) { Q_EMIT changed(); });
    }

    MicrophoneAccess check() override { return access(permissionsModel().checkMicrophone()); }
    MicrophoneAccess status() const override { return access(permissionsModel().microphoneStatus()); }
    // The qualified name is needed: inside this class a plain status would find the member
    // function of that name, not the conversion above.
    void storeStatus(MicrophoneAccess a) override { permissionsModel().setMicrophoneStatus(app::status(a)); }
    QCoro::Task<void> requestAccess() override { return noPrompt(); }
    void promptIfNeeded() override { permissionsModel().promptForMicrophoneIfNeeded(); }
    void dismissOnboarding() override { permissionsModel().dismissMicrophoneOnboarding(); }
    bool showsOnboarding() const override { return permissionsModel().showMicrophoneOnboarding(); }
    void openSettings() override { permissionsModel().openMicrophoneSettings(); }
};

// The app's one recording session and its local store.
class LauncherRecording final : public QuickLaunchRecorder {
public:
    RecorderState state() const override { return recorderState(); }
    double durationSeconds() const override { return recording().recorder().duration(); }
    bool canStart() const override { return recording().session().canStartRecording(); }
    bool start(std::function<void()> onStarted, std::function<void(const QString &)> onFailure) override
    {
        return recording().session().startRecording(std::move(onStarted), std::move(onFailure));
    }
    void togglePause() override { recording().session().togglePause(); }
    // The session is told first and the overlay is hidden afterwards, here, without relying on the
    // session to do it. cancel() keeps the same order.
    void stopAndUpload() override
    {
        recording().session().stopAndUpload();
        recording().overlay().hide();
    }
    void cancel() override
    {
        recording().session().cancelRecording();
        recording().overlay().hide();
    }
    std::vector<QuickLaunchRecording> recordings() const override
    {
        return quickLaunchRecordings(recording::LocalRecordingStore::shared());
    }
    void retryUpload(const QString &id) override
    {
        // The recording is looked up again by id, because the row that asked may be out of date.
        // An unknown id, or a recording that is no longer recoverable in the launcher, does
        // nothing.
        recording::LocalRecordingStore &store = recording::LocalRecordingStore::shared();
        if (const auto r = store.recording(id); r && isRecoverableInLauncher(*r, store))
            store.retryUpload(id);
    }
    void discardRecording(const QString &id) override
    {
        // The same guard as in retryUpload(), which matters more here: a recording that the
        // launcher does not count as recoverable cannot be discarded from it.
        recording::LocalRecordingStore &store = recording::LocalRecordingStore::shared();
        if (const auto r = store.recording(id); r && isRecoverableInLauncher(*r, store))
            store.discardRecording(id);
    }

private:
    static RecordingServices &recording() { return RecordingServices::shared(); }
};

// The desktop shell's web search panel, where the launcher hands over.
class DesktopSearchPanelForLauncher final : public QuickLaunchSearchPanel {
public:
    bool isVisible() const override { return panel().isVisible(); }
    void show() override { panel().show(); }
    void hide() override { panel().hide(); }
    void tearDown() override { panel().tearDown(); }
    void startRecording() override { panel().startRecording(); }
    void capture(platform::CaptureMode mode) override { panel().performCapture(mode); }
    void openFiles(const std::vector<QuickLaunchPastedImage> &pasted,
                   const std::vector<QuickLaunchDroppedFile> &dropped) override
    {
        // Pasted images are reduced to their bare QImage and dropped files are copied field by
        // field, both in their original order. Two pasted images and one dropped file therefore
        // reach the panel as a list of two images and a list of one file.
        std::vector<QImage> images;
        for (const QuickLaunchPastedImage &image : pasted)
            images.push_back(image.image);
        std::vector<searchpanel::SearchFileQueue::File> files;
        for (const QuickLaunchDroppedFile &file : dropped) {
            searchpanel::SearchFileQueue::File entry;
            entry.id = file.id;
            entry.name = file.fileName;
            entry.mimeType = file.mimeType;
            // The dropped file's data becomes the queue entry's source; the id is kept, so an
            // entry can still be matched to the file it came from.
            entry.source = file.data;
            files.push_back(std::move(entry));
        }
        panel().openFiles(images, files);
    }

private:
    static searchpanel::DesktopSearchPanel &panel() { return SearchPanelServices::shared().panel(); }
};

void track(const QString &event, const QMap<QString, QString> &metadata)
{
    telemetry::Analytics::shared().track(event, metadata);
}

} // namespace

// The panel receives these three adapters by reference at the end of the constructor, so they are
// made first and have to outlive it.
QuickLaunchServices::QuickLaunchServices()
    : m_microphone(std::make_unique<PermissionsMicrophone>())
    , m_recorder(std::make_unique<LauncherRecording>())
    , m_searchPanel(std::make_unique<DesktopSearchPanelForLauncher>())
{
    SessionSearchClient::Dependencies search;
    // Host and token are functions asked for when needed, so a token renewed after construction is
    // picked up without rebuilding the client.
    search.baseUrl = [] { return ServiceHosts::build().devicePresenceHost.toString(); };
    search.token = [] { return auth::zelmAuthProvider().currentAuthToken(); };
    search.http = &platform::HttpClient::shared();
    WiringAudit::shared().note(search.missing());
    m_search = std::make_unique<SessionSearchClient>(std::move(search));

    QuickLaunchPanel::Dependencies d;
    // The search callback below captures this raw pointer. m_search keeps the ownership, so it
    // must not be replaced while the panel can still search.
    SessionSearchClient *client = m_search.get();
    d.dataSource.client = []() -> realtime::ConvexClient * { return &auth::convexClient(); };
    d.dataSource.defaults = &UserDefaults::standard();
    d.dataSource.scheduler = &Scheduler::system();
    d.dataSource.search = [client](QString query, int limit, CancellationToken cancel) {
        return client->search(std::move(query), limit, std::move(cancel));
    };
    d.dataSource.logWarning = [](const QString &message) {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Warn, QStringLiteral("spotlight"));
    };
    d.dataSource.canStartRecording = [] { return RecordingServices::shared().session().canStartRecording(); };
    // Clamped as a 64-bit number before it is narrowed to int: -3 becomes 0, and 5,000,000,000
    // becomes 1,073,741,824, which still fits. Narrowing first could turn a large count into a
    // negative or unrelated one.
    d.dataSource.approvalsBadgeCount = [] { return int(std::clamp<std::int64_t>(NotificationServices::shared().badgeCount(), 0, 1 << 30)); };
    d.dataSource.screenCaptureAvailable = [] { return screenCaptureManager().isAvailable(); };
    d.scheduler = &Scheduler::system();
    d.defaults = &UserDefaults::standard();
    // In the desktop shell the web search panel is the launcher.
    d.isDesktopShell = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    d.isConnected = [] { return auth::NetworkMonitor::shared().isConnected(); };
    d.isSynced = [] { return auth::ConvexAuthState::shared().isSynced(); };
    d.captureAvailable = [] { return screenCaptureManager().isAvailable(); };
    // The app's one capture service.
    d.capture = [](platform::CaptureMode mode) { return screenCaptureManager().capture(mode); };
    d.openCaptureSettings = [] { permissionsModel().openScreenRecordingSettings(); };
    d.showMainWindow = [] { surfaceMainWindowOnActiveScreen(); };
    d.navigateHome = [] { navigation().navigateHome(); };
    d.navigateToThread = [](const QString &id, const QString &title) {
        // An empty title becomes nullopt, so navigation is told that there is no title instead of
        // being given a blank one.
        navigation().navigateToThread(id, title.isEmpty() ? std::nullopt : std::optional<QString>(title));
    };
    d.navigateToPath = [](const QString &path) { navigation().navigate(path); };
    d.createAndOpenDocument = [] { navigation().createAndOpenDocument(); };
    d.startSignIn = [] {
        // The window comes up before the request is posted, so whatever answers the notification
        // finds it already brought forward.
        surfaceMainWindowOnActiveScreen();
        NotificationCenter::defaultCenter().post(NotificationName::signInRequested);
    };
    d.openExternalUrl = [](const QUrl &url) { platform::BrowserOpener::shared().open(url); };
    d.copyText = [](const QString &text) {
        // Without a clipboard the text is dropped silently.
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    d.prefersDark = [] {
        // A missing preference and one other than preferDark both give false. This asks for the
        // system's preference, which is a separate question from the scheme the app is showing,
        // given by d.colorScheme below.
        const auto preference = Appearance::shared().systemPreference();
        return preference && *preference == ColorSchemeSource::Preference::preferDark;
    };
    QuickLaunchSubmissionAnalytics::Dependencies attribution;
    attribution.client = []() -> realtime::ConvexClient * { return &auth::convexClient(); };
    attribution.compatibility = &telemetry::NativeAnalyticsSchemaCompatibility::shared();
    attribution.logWarning = [](const QString &message) {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Warn, QStringLiteral("spotlight"));
    };
    WiringAudit::shared().note(attribution.missing());
    // Made before new chat and new task, because both are handed its raw pointer.
    m_analytics = std::make_unique<QuickLaunchSubmissionAnalytics>(std::move(attribution));
    // Captures nothing and is copied into both structs below, so chats and tasks take the
    // foreground session from the same place.
    const auto foregroundSessionId = [] { return telemetry::NativeEngagementAnalytics::shared().foregroundSessionId(); };
    QuickLaunchNewChat::Dependencies chat;
    chat.client = []() -> realtime::ConvexClient * { return &auth::convexClient(); };
    chat.http = &platform::HttpClient::shared();
    // A value read once here, whereas the generation on the next line is a function because it can
    // change while the app runs.
    chat.appVersion = telemetry::AppVersion::current();
    chat.generation = [] { return auth::WebSessionGeneration::shared().current(); };
    // Just the id is at hand here, so the thread is opened without a title.
    chat.openThread = [](const QString &id) { navigation().navigateToThread(id, std::nullopt); };
    chat.logError = [](const QString &message) {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Error, QStringLiteral("spotlight"));
    };
    chat.tellUser = [](const QString &message) {
        NotificationServices::shared().manager().send(QStringLiteral("Zelm"), message);
    };
    chat.analytics = m_analytics.get();
    chat.now = [] { return Scheduler::system().wallNow(); };
    chat.foregroundSessionId = foregroundSessionId;
    WiringAudit::shared().note(chat.missing());
    m_newChat = std::make_unique<QuickLaunchNewChat>(std::move(chat));
    // Captured raw by the callback below, under the same rule as the search client: the member
    // owns it and has to outlive the panel's use of it.
    QuickLaunchNewChat *newChat = m_newChat.get();
    d.newChat = [newChat](const QString &query, const std::vector<QImage> &images,
                          const std::vector<quicklaunch::QuickLaunchDroppedFile> &files) {
        // The window is brought forward before the chat starts, so the move to the new thread
        // happens where the user can see it.
        surfaceMainWindowOnActiveScreen();
        newChat->start(query, images, files);
    };
    QuickLaunchNewTask::Dependencies task;
    task.client = []() -> realtime::ConvexClient * { return &auth::convexClient(); };
    task.scheduler = &Scheduler::system();
    task.signedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
    task.generation = [] { return auth::WebSessionGeneration::shared().current(); };
    task.foregroundSessionId = foregroundSessionId;
    task.analytics = m_analytics.get();
    // A new task is given the means to bring the window forward itself, unlike a new chat, whose
    // callback above does it before calling start().
    task.showMainWindow = [] { surfaceMainWindowOnActiveScreen(); };
    task.navigate = [](const QString &path) { navigation().navigate(path); };
    // The generation is the one the caller passes in and is not read again here, so the request
    // names the session the task was begun for. It travels in the notification's user info next to
    // the view's name.
    task.openComposer = [](std::uint64_t generation) {
        NotificationCenter::defaultCenter().post(
            NotificationName::openComposerOverlay,
            {{NotificationUserInfoKey::view, QStringLiteral("tasks")},
             {NotificationUserInfoKey::webSessionGeneration, QVariant::fromValue<qulonglong>(generation)}});
    };
    task.logError = [](const QString &message) {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Error, QStringLiteral("spotlight"));
    };
    WiringAudit::shared().note(task.missing());
    m_newTask = std::make_unique<QuickLaunchNewTask>(std::move(task));
    QuickLaunchNewTask *newTask = m_newTask.get();
    d.newTask = [newTask](const QString &query) { newTask->start(query); };
    d.track = [](const QString &event, const QuickLaunchPanel::Metadata &metadata) { track(event, metadata); };
    d.tellUser = [](const QString &message) {
        NotificationServices::shared().manager().send(QStringLiteral("Zelm"), message);
    };
    d.logError = [](const QString &message) {
        telemetry::Analytics::shared().log(message, telemetry::Analytics::LogLevel::Error, QStringLiteral("spotlight"));
    };
    d.colorScheme = [] { return Appearance::shared().colorScheme(); };
    d.shortcutFor = [](const QuickLaunchResult &result) { return shortcutText(result); };
    // Runs when the panel wants its indicators, not now. It reaches the panel through shared(), so
    // it must not be called before this constructor has finished and the instance is in place. The
    // account is read once per view.
    d.makeIndicators = [](QWidget *parent) -> QWidget * {
        permissions::PermissionIndicatorsView::Dependencies deps;
        deps.permissions = &permissionsModel();
        deps.reconnect.client = []() -> realtime::ConvexClient & { return auth::convexClient(); };
        // The reconnect list of the signed-in account only.
        deps.account = QuickLaunchServices::shared().panel().dataSource().account();
        deps.webOrigin = ServiceHosts::build().webOrigin;
        deps.openInBrowser = [](const QUrl &url) { platform::BrowserOpener::shared().open(url); };
        WiringAudit::shared().note(deps.missing());
        auto *view = new permissions::PermissionIndicatorsView(std::move(deps), {0, 0, false}, parent);
        // Gives the new view its starting scheme; nothing here connects it to later changes, which
        // reach the launcher through m_panel->setColorScheme().
        view->setColorScheme(Appearance::shared().colorScheme());
        return view;
    };
    // Taken before the struct is moved into the panel. The names are kept for
    // missingDependencies(), while the smaller structs above are noted in WiringAudit directly.
    m_missing = d.missing();
    m_panel = std::make_unique<QuickLaunchPanel>(std::move(d), *m_microphone, *m_recorder, *m_searchPanel);

    // The connections come after the panel is built because their handlers use m_panel without a
    // null check.
    connectGuarded(&RecordingServices::shared().recorder(), &recording::AudioRecorder::stateChanged, this, logger,
                   "QuickLaunchServices.recorder",
                   [this](recording::AudioRecorder::State) { m_panel->recorderChanged(); });
    // The recordings section and the shortcut badges follow their sources
    // while the launcher is open.
    connectGuarded(&recording::LocalRecordingStore::shared(), &recording::LocalRecordingStore::recordingsChanged, this,
                   logger, "QuickLaunchServices.recordings", [this] { m_panel->refresh(); });
    connectGuarded(&shortcuts::GlobalHotkeyManager::shared(), &shortcuts::GlobalHotkeyManager::shortcutsChanged, this,
                   logger, "QuickLaunchServices.shortcuts", [this] { m_panel->refresh(); });
    // The keys shown on a row depend on whether a shortcut is assigned as well as on its text, so
    // a change of assignment refreshes the panel too. The revision number itself is not used.
    connectGuarded(&shortcuts::GlobalHotkeyManager::shared(),
                   &shortcuts::GlobalHotkeyManager::shortcutAssignmentRevisionChanged, this, logger,
                   "QuickLaunchServices.shortcutAssignments", [this](int) { m_panel->refresh(); });
    connectGuarded(&Appearance::shared(), &Appearance::colorSchemeChanged, this, logger, "QuickLaunchServices.scheme",
                   [this](ColorScheme scheme) { m_panel->setColorScheme(scheme); });
    MotionPreference &motion = MotionPreference::shared();
    // Set by hand once, since the signal connected below brings just the later changes.
    m_panel->setReduceMotion(motion.reduceMotion());
    connectGuarded(&motion, &MotionPreference::reduceMotionChanged, this, logger, "QuickLaunchServices.motion",
                   [this](bool reduce) { m_panel->setReduceMotion(reduce); });
    // Sign-out: the launcher goes, with what it kept of the account.
    NotificationCenter::defaultCenter().addObserver(NotificationName::signOutRequested, this,
                                                    [this](const Notification &) {
                                                        // The launcher is taken down before its account is
                                                        // cleared, so it is not on show while its data goes.
                                                        // m_panel itself stays, which is why setAccount()
                                                        // can still reach the data source and later sign-ins
                                                        // can use the same object.
                                                        m_panel->destroyPanel();
                                                        setAccount(std::nullopt);
                                                    });
    // The launcher's creation shortcuts act on the open panel.
    NotificationCenter::defaultCenter().addObserver(NotificationName::spotlightNewChatShortcut, this,
                                                    [this](const Notification &) {
                                                        // The flag chooses the command: false for a new chat
                                                        // here, true for a new task in the observer below.
                                                        m_panel->runCreationShortcut(false);
                                                    });
    NotificationCenter::defaultCenter().addObserver(NotificationName::spotlightNewTaskShortcut, this,
                                                    [this](const Notification &) {
                                                        m_panel->runCreationShortcut(true);
                                                    });
}

QuickLaunchServices::~QuickLaunchServices() = default;

QuickLaunchServices &QuickLaunchServices::shared()
{
    return ServiceRoot::current().instance<QuickLaunchServices>([] { return std::make_unique<QuickLaunchServices>(); });
}

QStringList QuickLaunchServices::missingDependencies() const
{
    return m_missing;
}

void QuickLaunchServices::setAccount(const std::optional<QString> &account)
{
    // The account is kept in the panel's data source and not copied here; makeIndicators reads it
    // back from there. Passing nullopt clears it, as sign-out does.
    m_panel->dataSource().setAccount(account);
}

namespace {

// The launcher as the global shortcuts act on it.
class QuickLaunchForShortcuts final : public ShortcutQuickLaunch {
public:
    // This adapter stands for the classic launcher, so the answer is fixed and does not depend on
    // the interface in use.
    bool servesDesktopShell() const override { return false; }
    bool isVisible() const override { return panel().isVisible(); }
    void toggle() override { panel().toggle(); }
    void startRecording() override { panel().startRecordingInPanel(); }
    void navigate(const QString &path) override { panel().navigateToPage(path); }
    void capture(shortcuts::HotkeyCaptureMode mode) override
    {
        // A two-way choice: a mode other than fullScreen is taken as a selection, so a mode added
        // later would land there unless it is handled.
        panel().performCapture(mode == shortcuts::HotkeyCaptureMode::fullScreen ? platform::CaptureMode::fullScreen
                                                                                : platform::CaptureMode::selection);
    }

private:
    // Looked up at each call, so the adapter holds no pointer to the panel that could go stale.
    static QuickLaunchPanel &panel() { return QuickLaunchServices::shared().panel(); }
};

// The launcher as the search panel's services hand over to it.
class QuickLaunchForSearchPanel final : public SearchPanelQuickLaunch {
public:
    void toggle() override { panel().toggle(); }
    // Its hide counts as a close in analytics: only when it is open.
    void hideIfOpen() override
    {
        if (panel().isVisible())
            panel().hide();
    }
    void capture(platform::CaptureMode mode) override { panel().performCapture(mode); }

private:
    static QuickLaunchPanel &panel() { return QuickLaunchServices::shared().panel(); }
};

} // namespace

void installQuickLaunch()
{
    // The launcher exists before anything hands over to it.
    QuickLaunchServices::shared();
    // The root keeps the ownership of both adapters. The shortcuts get a bare pointer and the
    // search panel's services a reference, so neither of them may delete what it is given.
    setShortcutQuickLaunch(
        &ServiceRoot::current().instance<QuickLaunchForShortcuts>([] { return std::make_unique<QuickLaunchForShortcuts>(); }));
    // The menu's and the tray's Search and captures in the classic interface.
    SearchPanelServices::shared().setQuickLaunch(
        ServiceRoot::current().instance<QuickLaunchForSearchPanel>([] { return std::make_unique<QuickLaunchForSearchPanel>(); }));
}

// Sets the launcher and navigation entries and leaves the rest of the struct as the caller had it.
// The lambdas capture nothing, so the commands can be copied or kept after this call.
void addQuickLaunchTrayCommands(TrayCommands &commands)
{
    commands.toggleQuickLaunch = [] { QuickLaunchServices::shared().panel().toggle(); };
    commands.navigateHome = [] { navigation().navigateHome(); };
    commands.navigateTo = [](const QString &path) { navigation().navigate(path); };
    commands.createAndOpenNewChat = [] { navigation().createAndOpenNewChat(); };
    commands.createAndOpenDocument = [] { navigation().createAndOpenDocument(); };
}

// The log counts images and files together and refusals apart: two images, one file and one
// refusal read as 3 handed over and 1 refused, although the refusals go to the panel as well.
void openWithFilesInQuickLaunch(const OpenedFiles &opened)
{
    // The launcher holds them to its limits and says what it left out.
    logger.info(QStringLiteral("%1 opened file(s) handed to the quick-launch panel, %2 refused")
                    .arg(opened.images.size() + opened.files.size())
                    .arg(opened.refused.size()));
    QuickLaunchServices::shared().panel().openWithFiles(opened.images, opened.files, opened.refused);
}

namespace {

// The two routes for opened files differ in what they take: the search panel gets plain local
// paths, while the launcher gets files already sorted into images, other files and refusals.
class AppOpenedFilesPanels final : public OpenedFilesPanels {
public:
    void openInSearchPanel(const QList<QUrl> &files) override
    {
        // Addresses are checked one by one, so a remote one is left out without stopping the rest,
        // which keep their order. The log line does not repeat the address.
        QStringList paths;
        for (const QUrl &url : files) {
            if (url.isLocalFile())
                paths << url.toLocalFile();
            else
                logger.notice(QStringLiteral("an opened address that is not a local file left out"));
        }
        // When nothing local is left, the search panel is not even looked up, so a list of remote
        // addresses alone does not open it.
        if (!paths.isEmpty())
            SearchPanelServices::shared().panel().openFiles(paths);
    }
    void openInQuickLaunch(const OpenedFiles &opened) override { openWithFilesInQuickLaunch(opened); }
};

} // namespace

OpenedFilesPanels &openedFilesPanels()
{
    return ServiceRoot::current().instance<AppOpenedFilesPanels>([] { return std::make_unique<AppOpenedFilesPanels>(); });
}

void installRecordToolbarButton(QWidget *window)
{
    // The launcher is looked up when the callback runs, so installing the button does not by
    // itself create it.
    RecordingServices::shared().installToolbarButton(window, [] { QuickLaunchServices::shared().panel().show(); });
}

// The page acts on the same panel as the global shortcuts, so its toggle can close a launcher that
// was opened by a key.
void QuickLaunchTabBridge::toggle() { QuickLaunchServices::shared().panel().toggle(); }

void QuickLaunchTabBridge::startRecordingInPanel() { QuickLaunchServices::shared().panel().startRecordingInPanel(); }

} // namespace zelm::app

#include "moc_QuickLaunchServices.cpp"
