#include "app/AppRoot.h"

#include "app/ActiveTabStartupFeed.h"
#include "app/AppTabBridges.h"
#include "app/FullscreenWindowState.h"
#include "app/DesktopServices.h"
#include "app/DesktopShell.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/TabbedContentView.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/engine/WebViewDownloads.h"
#include "webview/tab/WebViewTab.h"
#include "app/FeedbackWindowHost.h"
#include "app/notifications/NotificationServices.h"
#include "app/permissions/PermissionServices.h"
#include "app/quicklaunch/QuickLaunchServices.h"
#include "app/recording/RecordingServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "app/voice/VoiceServices.h"
#include "app/settings/SettingsServices.h"
#include "settings/ShortcutsSettingsPage.h"
#include "shortcuts/ShortcutCaptureState.h"
#include "updates/UpdaterController.h"
#include "app/sidebar/ClassicWorkspace.h"
#include "app/sidebar/SidebarServices.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/FeedbackWindowState.h"
#include "telemetry/LaunchSignposts.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"
#include "app/lifecycle/AppDelegate.h"
#include "desktop/quit/MessageBoxQuitAlertPresenter.h"
#include "app/lifecycle/OnboardingSheetQuitAdapter.h"
#include "app/lifecycle/PlatformQuitFilter.h"
#include "desktop/quit/QuitController.h"
#include "app/lifecycle/RecordingStoreQueue.h"
#include "app/lifecycle/RestartQuitAdapter.h"
#include "desktop/quit/SystemPowerQuitInhibitor.h"
#include "desktop/tray/TrayController.h"
#include "app/window/TaskbarVisibility.h"
#include "app/window/MainWindowManager.h"
#include "auth/AdminState.h"
#include "auth/AuthTelemetry.h"
#include "auth/SessionTokenCache.h"
#include "auth/ZelmAuthService.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "backend/realtime/RealtimeClient.h"
#include "auth/recovery/AuthModel.h"
#include "core/GuardedConnection.h"
#include "auth/recovery/ConnectionWatchdog.h"
#include "auth/recovery/ConvexAuthState.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebAuthHandover.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/WiringAudit.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/SystemScheduler.h"
#include "core/UserDefaults.h"
#include "design/Appearance.h"
#include "design/ApplicationPalette.h"
#include "desktop/chrome/WindowDragMonitor.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/state/DesktopUIState.h"
#include "devicetools/DeviceToolEnvironment.h"
#include "devicetools/DeviceToolService.h"
#include "design/FontRegistrar.h"
#include "design/SemanticColors.h"
#include "mainwindow/session/LiveRootServices.h"
#include "mainwindow/session/PhoneSignInAvailability.h"
#include "tabhost/handshake/RootTabHost.h"
#include "mainwindow/session/RootViewModel.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "mainwindow/views/RootView.h"
#include "design/WebAppBackground.h"
#include "permissions/restart/OnboardingRestartCoordinator.h"
#include "permissions/restart/OnboardingSheetPresentation.h"
#include "platform/portal/MotionPreference.h"
#include "recording/capture/RecordingInputGainPreference.h"
#include "platform/shell/ApplicationIcon.h"
#include "platform/shell/LinuxTaskbarIcon.h"
#include "platform/shell/PersistentTaskbarIcon.h"
#include "platform/shell/SchemeHandlerRegistration.h"
#include "platform/shell/SingleInstance.h"
#include "recording/dictation/ComposerDictation.h"
#include "recording/capture/AudioRecorder.h"
#include "recording/session/RecordingSession.h"
#include "recording/store/LocalRecordingStore.h"
#include "recording/upload/LocalStoreAttemptAccess.h"
#include "platform/shell/SystemPower.h"
#include "telemetry/Analytics.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/crash/CrashReporterConfig.h"
#include "engagement/NativeEngagementAnalytics.h"
#include "feedback/SendFeedbackView.h"
#include "telemetry/gates/SharedAccountGates.h"

#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>

#include <memory>

namespace zelm {

namespace {
const Logger logger("lifecycle");

// The feedback window, as every opener opens it: a new one with an empty
// form, one already open as it is.
void openFeedbackWindow(Application &app)
{
    FeedbackWindowState::shared().noteWillOpen();
    app.openWindow(QString::fromLatin1(FeedbackWindowHost::identifier));
}

// A recording and a voice call share the microphone: each side asks the
// other before it starts, and the call hears when a recording comes or goes.
void linkRecordingAndVoiceCall()
{
    app::RecordingServices &recording = app::RecordingServices::shared();
    app::VoiceServices &voice = app::VoiceServices::shared();
    recording.setHasVoiceCall([&voice] { return voice.hasSession(); });
    auto busy = [&recording] {
        const recording::RecordingSession &session = recording.session();
        return session.isRecording() || session.isStarting() || session.isStopping()
               || recording.dictation().state() != recording::ComposerDictation::State::idle;
    };
    voice.setRecordingState(busy, [&recording] { return recording.session().isRecording(); });
    connectGuarded(&recording.session(), &recording::RecordingSession::changed, &recording.session(), logger,
                   "recording state to the voice call", [&voice] { voice.recordingStateDidChange(); });
    connectGuarded(&recording.dictation(), &recording::ComposerDictation::stateChanged, &recording.dictation(), logger,
                   "dictation state to the voice call", [&voice] { voice.recordingStateDidChange(); });
}

// The realtime client's socket, closed while signed out and idle, opens
// again when the user comes back or the machine does: on activation, on a
// shown main window, after a wake and when the network returns.
void wakeQuietRealtimeClient(Application &app, SystemPower &power)
{
    realtime::RealtimeClient &client = auth::zelmConvexClient();
    auto wake = [&client] { client.wake(); };
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, &client, logger, "AppRoot::realtimeActive",
                   [wake](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive)
                           wake();
                   });
    connectGuarded(&app, &Application::mainWindowShown, &client, logger, "AppRoot::realtimeWindowShown", wake);
    connectGuarded(&power, &SystemPower::didWake, &client, logger, "AppRoot::realtimeWake", wake);
    connectGuarded(&auth::NetworkMonitor::shared(), &auth::NetworkMonitor::isConnectedChanged, &client, logger,
                   "AppRoot::realtimeNetwork", [wake](bool connected) {
                       if (connected)
                           wake();
                   });
}

// The browser hands a sign-in back through a "zelm-assistant:" address:
// with no handler registered for it the sign-in would wait for ever.
void registerSchemeHandler()
{
    const SchemeHandlerRegistration::Result result = SchemeHandlerRegistration::forThisApplication().ensureRegistered();
    switch (result.outcome) {
    case SchemeHandlerRegistration::Outcome::alreadyRegistered:
        return;
    case SchemeHandlerRegistration::Outcome::registered:
        logger.notice(QStringLiteral("registered this app as the handler of zelm-assistant: addresses"));
        return;
    case SchemeHandlerRegistration::Outcome::otherHandler:
        logger.warning(QStringLiteral("zelm-assistant: addresses open %1 (named in %2), not this app: a sign-in in "
                                      "the browser comes back there (to change it: %3)")
                           .arg(result.detail, result.associations, SchemeHandlerRegistration::manualCommand()));
        return;
    case SchemeHandlerRegistration::Outcome::failed:
        logger.warning(QStringLiteral("could not register this app for zelm-assistant: addresses (%1); "
                                      "to do it by hand: %2")
                           .arg(result.detail, SchemeHandlerRegistration::manualCommand()));
        return;
    }
}

// The taskbar icon on every window's icon, kept in the user's icon theme;
// the recording dot in the design's danger colour with a light ring.
void installTaskbarIcon()
{
    ServiceRoot &root = ServiceRoot::current();
    ApplicationIcon &icon = root.instance<ApplicationIcon>(
        [] { return std::make_unique<ApplicationIcon>(ApplicationIcon::installedIcon()); });
    PersistentTaskbarIcon &persistent = root.instance<PersistentTaskbarIcon>([] {
        return std::make_unique<PersistentTaskbarIcon>(PersistentTaskbarIcon::defaultPath(),
                                                       PersistentTaskbarIcon::defaultWriter());
    });
    LinuxTaskbarIcon::RecordingDot dot{SemanticColors::ns::danger().resolve(ColorScheme::light),
                                       SemanticColors::ns::overlayLight().resolve(ColorScheme::light)};
    TaskbarIcon::install(std::make_unique<LinuxTaskbarIcon>(icon, persistent, dot));
}

// Parts made late that earlier wiring reaches, held by the current root so
// a nested root starts without its outer root's.
struct LateParts {
    // The delegate once launching has made it (a ServiceRoot instance).
    QPointer<app::AppDelegate> delegate;
    // The notifications once the main window's content has made them.
    QPointer<app::NotificationServices> notifications;
};

LateParts &lateParts()
{
    return ServiceRoot::current().instance<LateParts>([] { return std::make_unique<LateParts>(); });
}

// The signed-in workspace's content for the next root view, owned by the
// root: its factories hold the root's services.
struct WorkspaceContent {
    mainwindow::RootView::Content content;
};

mainwindow::RootView::Content &workspaceContent()
{
    return ServiceRoot::current().instance<WorkspaceContent>([] { return std::make_unique<WorkspaceContent>(); }).content;
}

// logind's sleep, wake and session end (or the stand-in without logind).
SystemPower &systemPower()
{
    return ServiceRoot::current().instance<SystemPower>(
        [] { return SystemPower::create(QDBusConnection::systemBus()); });
}

// The delegate's foreground episodes are the engagement analytics' queue.
class EngagementEpisodes final : public app::ForegroundEpisodes {
public:
    void beginForeground(Reason reason) override
    {
        telemetry::NativeEngagementAnalytics::shared().beginForeground(
            reason == Reason::coldForeground ? telemetry::NativeEngagementActivationReason::ColdForeground
                                             : telemetry::NativeEngagementActivationReason::WarmResume);
    }
    void endForeground() override { telemetry::NativeEngagementAnalytics::shared().endForeground(); }
    QCoro::Task<void> persistPendingForegrounds() override
    {
        auto persist = telemetry::NativeEngagementAnalytics::shared().persistPendingForegrounds();
        co_await persist;
    }
};

// Sends what analytics still holds (bounded), then ends the event loop.
QCoro::Task<void> flushAnalyticsAndQuit()
{
    try {
        auto flush = telemetry::Analytics::shared().flushForQuit();
        co_await flush;
    } catch (const std::exception &error) {
        logger.warning(QStringLiteral("analytics flush at quit failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        logger.warning(QStringLiteral("analytics flush at quit failed"));
    }
    QCoreApplication::quit();
}

// Made right after the system scheduler, so it goes right before it: by
// then every later service has gone and cancelled its tasks, whose
// cancelled sleeps end through the scheduler's timers. Running the event
// loop here lets them end instead of being cut off.
struct TeardownDrain {
    TeardownDrain() = default;
    TeardownDrain(const TeardownDrain &) = delete;
    TeardownDrain &operator=(const TeardownDrain &) = delete;
    ~TeardownDrain()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }
};

// The main window's session: its model (one for the life of the process),
// the tab host it reads and the user's interface. Made once the session's
// services exist; the views it made go before it.
struct MainWindowSession {
    explicit MainWindowSession(mainwindow::LiveRootServices::Hooks hooks)
        : services(std::move(hooks)), tabs(tabhost::LiveTabHost::shared().host()),
          model(services, tabs, NotificationCenter::defaultCenter())
    {
    }
    MainWindowSession(const MainWindowSession &) = delete;
    MainWindowSession &operator=(const MainWindowSession &) = delete;
    ~MainWindowSession()
    {
        for (const QPointer<QWidget> &view : views)
            delete view.data();
    }

    mainwindow::LiveRootServices services;
    // Made before the session, so it outlives it.
    tabhost::RootTabHost &tabs;
    mainwindow::DesktopInterfaceState desktop;
    // The active tab's start-up state reaches the root view through this.
    ActiveTabStartupFeed startupFeed{tabhost::LiveTabHost::shared().host(), desktop};
    mainwindow::RootViewModel model;
    std::vector<QPointer<QWidget>> views;
};

mainwindow::LiveRootServices::Hooks mainWindowHooks()
{
    mainwindow::LiveRootServices::Hooks hooks;
    hooks.startAdminState = [] { auth::AdminState::shared().start(); };
    hooks.stopAdminState = [] { auth::AdminState::shared().stop(); };
    hooks.startDesktopUI = [] { desktop::DesktopUIState::shared().start(); };
    hooks.clearLaunchAvatar = [] { desktop::DesktopLaunchAvatar::clear(); };
    // A rejected restore leaves no launcher showing the old account.
    hooks.resetPanelsForAuthenticationBoundary = [] {
        app::QuickLaunchServices::shared().panel().resetForAuthenticationBoundary();
    };
    hooks.useWebsiteDataOf = [](const QString &accountId) {
        auth::SharedWebProfile::shared().setAccount(accountId);
        app::QuickLaunchServices::shared().setAccount(accountId);
    };
    hooks.startBadgeSubscription = [] {
        if (lateParts().notifications)
            lateParts().notifications->manager().startBadgeSubscription();
    };
    hooks.stopBadgeSubscription = [] {
        if (lateParts().notifications)
            lateParts().notifications->manager().stopBadgeSubscription();
    };
    // The onboarding is offered once a signed-in session starts.
    hooks.promptForPermissionsOnboarding = [] {
        app::PermissionServices::shared().manager().promptForPermissionsOnboardingIfNeeded();
    };
    hooks.showWarningAlert = [](const QString &message, const QString &informativeText) {
        QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok);
        box.setInformativeText(informativeText);
        box.exec();
    };
    return hooks;
}

// The window's content until launching has finished: its background only.
QWidget *blankMainContent(QWidget *parent)
{
    auto *blank = new QWidget(parent);
    QPalette palette = blank->palette();
    palette.setColor(QPalette::Window,
                     WebAppBackground::classic(Appearance::shared().colorScheme()));
    blank->setPalette(palette);
    blank->setAutoFillBackground(true);
    return blank;
}

Application &makeApp()
{
    return ServiceRoot::current().instance<Application>([] {
        // Asked for first, so they outlive the application.
        UserDefaults &defaults = UserDefaults::standard();
        FeedbackWindowState &feedback = FeedbackWindowState::shared();
        return LaunchSignposts::shared().measure(LaunchSignposts::Interval::AppInit, [&] {
            return std::make_unique<Application>(AppRoot::liveStartup(), defaults, feedback);
        });
    });
}
} // namespace

AppRoot::AppRoot() = default;

AppRoot::~AppRoot()
{
    // Signals first: nothing may reach the quit path while services go.
    m_signals.reset();
}

bool AppRoot::handOverToRunningInstance(const QStringList &arguments)
{
    const OpenRequest request = OpenRequest::fromArguments(arguments, QDir::currentPath());
    if (!SingleInstance::forward(SingleInstance::defaultName(), request, 3000))
        return false;
    logger.notice(QStringLiteral("handed the launch to the running instance"));
    return true;
}

bool AppRoot::forwardToRunningInstance(const QStringList &arguments)
{
    const OpenRequest request = OpenRequest::fromArguments(arguments, QDir::currentPath());
    m_instance = std::make_unique<SingleInstance>(SingleInstance::defaultName());
    switch (m_instance->claim(request)) {
    case SingleInstance::Outcome::forwarded:
        logger.notice(QStringLiteral("handed the launch to the running instance"));
        return true;
    case SingleInstance::Outcome::failed:
        logger.warning(QStringLiteral("no running instance answered and none can listen; running alone"));
        return false;
    case SingleInstance::Outcome::primary:
        break;
    }
    return false;
}

Application &AppRoot::start()
{
    Scheduler::system();
    installTaskbarIcon();
    ServiceRoot::current().instance<TeardownDrain>([] { return std::make_unique<TeardownDrain>(); });
    Application &app = makeApp();
    // The window manager reopens the main scene through the application.
    MainWindowManager::setOpenMainWindow([&app] { app.openWindow(QString::fromLatin1(MainWindow::identifier)); });
    app.setShowOrRecreateMainWindow([] { return MainWindowManager::showOrRecreate(); });
    if (m_instance) {
        connectGuarded(m_instance.get(), &SingleInstance::openRequested, &app, logger, "AppRoot::laterLaunch",
                       [&app](const OpenRequest &request) {
                           if (!request.isEmpty()) {
                               app.openUrls(request.allUrls());
                               return;
                           }
                           // A launch without arguments: reopen, as a click on the app would.
                           if (!lateParts().delegate || lateParts().delegate->applicationShouldHandleReopen())
                               app.openWindow(QString::fromLatin1(MainWindow::identifier));
                       });
    }
    Appearance &appearance = Appearance::shared();
    app.setColorScheme(appearance.colorScheme());
    connectGuarded(&appearance, &Appearance::colorSchemeChanged, &app, logger, "AppRoot::colorScheme",
                   [&app](ColorScheme scheme) { app.setColorScheme(scheme); });
    app.setMenuActions(liveMenuActions(app, false));
    app.setMainContent(blankMainContent);
    app.feedbackWindow().setContentFactory([](std::function<void()> dismiss, QWidget *parent) -> QWidget * {
        return new feedback::SendFeedbackView(std::move(dismiss), parent);
    });

    m_signals = std::make_unique<TerminationSignals>();
    connectGuarded(m_signals.get(), &TerminationSignals::received, &app, logger, "AppRoot::terminationSignal",
                   [&app](int signalNumber) {
                       logger.notice(QStringLiteral("signal %1: quitting").arg(signalNumber));
                       // The session ending or being killed: quit without asking, as at a
                       // logout; uploads left over resume at the next launch.
                       app.endSession();
                   });

    // What a download cut short in an earlier run left while its save
    // dialog was open; only the one instance that runs may clear it.
    if (m_instance && m_instance->isListening())
        detach(webview::WebViewDownloads::sweepStaging(), logger, "AppRoot::sweepStaging");

    app.launch();
    return app;
}

void AppRoot::openArguments(const QStringList &arguments)
{
    if (!Application::exists())
        return;
    const OpenRequest request = OpenRequest::fromArguments(arguments, QDir::currentPath());
    if (!request.isEmpty())
        Application::shared().openUrls(request.allUrls());
}

Application::Startup AppRoot::liveStartup()
{
    using Interval = LaunchSignposts::Interval;
    Application::Startup startup;
    // The application delegate joins here once it exists.
    startup.startGlobalShortcuts = [] { app::ShortcutServices::shared().start(); };
    // The stored theme colours the whole application from here on.
    startup.readStoredTheme = [] { ApplicationPalette::shared(); };
    startup.registerFonts = [] { FontRegistrar::registerBundledFonts(); };
    startup.startCrashReporter = [] {
        LaunchSignposts::shared().measure(Interval::CrashReporterStart, [] { telemetry::CrashReporterConfig::start(); });
    };
    startup.startAnalytics = [] {
        LaunchSignposts::shared().measure(Interval::AnalyticsStart, [] {
            // The gates go in before analytics starts them.
            telemetry::SharedAccountGates::installShared();
            telemetry::Analytics::shared().start();
            // Registers itself with analytics, so an identify reaches its queue.
            telemetry::NativeEngagementAnalytics::shared();
        });
    };
    startup.trackAppLaunched = [] { telemetry::Analytics::shared().track(QStringLiteral("app_launched")); };
    startup.finishLaunching = [] {
        // Behind the main window's first picture: nothing on screen waits
        // for it, and addresses opened with the launch wait for launching.
        registerSchemeHandler();
        const QStringList missing = DesktopServices::missing();
        if (!missing.isEmpty())
            logger.warning(QStringLiteral("starting without: %1").arg(missing.join(QStringLiteral(", "))));
        startSessionServices();
        Application &app = Application::shared();
        startMainWindowContent(app);
        startLifecycle(app);
        app.setMenuActions(liveMenuActions(app, true));
        // Settings and updates: the channel is reconciled and the updater
        // starts; the Help menu follows it.
        app::SettingsServices &settingsServices = app::SettingsServices::shared();
        shortcuts::ShortcutCaptureState &keyCapture = shortcuts::ShortcutCaptureState::shared();
        settingsServices.setShortcutsPage(
            settings::ShortcutsSettingsPage::factory(app::ShortcutServices::shared().manager(),
                                                     app::PermissionServices::shared().manager(), keyCapture),
            [&keyCapture] { return keyCapture.isActive(); });
        auto followUpdates = [&app, &settingsServices] {
            app.setUpdateState(settingsServices.updater().canCheckForUpdates(),
                               settingsServices.updater().channel().rawValue());
        };
        followUpdates();
        connectGuarded(&settingsServices, &app::SettingsServices::updateStateChanged, &app, logger,
                       "AppRoot::updateState", followUpdates);
        tabhost::NavigationState &navigation = tabhost::LiveTabHost::shared().navigation();
        app.setHistory(navigation.canGoBack(), navigation.canGoForward());
        connectGuarded(&navigation, &tabhost::NavigationState::historyChanged, &app, logger, "AppRoot::history",
                       [&app](bool back, bool forward) { app.setHistory(back, forward); });
        auth::AdminState &admin = auth::AdminState::shared();
        app.setIsAdmin(admin.isAdmin());
        connectGuarded(&admin, &auth::AdminState::isAdminChanged, &app, logger, "AppRoot::isAdmin",
                       [&app](bool isAdmin) { app.setIsAdmin(isAdmin); });
        auth::AuthModel &auth = auth::AuthModel::shared();
        app.setIsSignedIn(auth.sessionPhase() == auth::SessionPhase::SignedIn);
        connectGuarded(&auth, &auth::AuthModel::sessionPhaseChanged, &app, logger, "AppRoot::sessionPhase",
                       [&app](auth::SessionPhase phase) { app.setIsSignedIn(phase == auth::SessionPhase::SignedIn); });
        // The onboarding's replay waits while the onboarding is on screen.
        permissions::PermissionsManager &permissions = app::PermissionServices::shared().manager();
        app.setIsOnboardingShown(permissions.showPermissionsOnboarding());
        connectGuarded(&permissions, &permissions::PermissionsManager::showPermissionsOnboardingChanged, &app, logger,
                       "AppRoot::onboardingShown", [&app](bool shown) { app.setIsOnboardingShown(shown); });
        followInterfaceInMenus(app);
        // After the delegate's own turn, which starts the tray and the
        // services it fills: a seam still empty then was never wired.
        Scheduler::system().schedule(Duration::zero(), [] {
            const QStringList missing = missingDependencies();
            if (missing.isEmpty())
                logger.info(QStringLiteral("every required dependency is wired"));
            else
                logger.warning(QStringLiteral("required dependencies left empty: %1").arg(missing.join(u", ")));
            // A part made later (a window, a page) is checked when it is made.
            WiringAudit::shared().reportLaterNotes([](const QStringList &later) {
                logger.warning(QStringLiteral("required dependencies left empty: %1").arg(later.join(u", ")));
            });
        });
    };
    WiringAudit::shared().note(startup.missing());
    return startup;
}

void AppRoot::startSessionServices()
{
    auth::ZelmAuthServiceContext &authContext = auth::ZelmAuthServiceContext::shared();
    auth::SessionTokenCache::shared();
    auth::AuthTelemetry::shared();
    auth::zelmAuthProvider();
    auth::zelmConvexClient();
    auth::zelmConvexAuthOperations();
    auth::convexClient();
    auth::NetworkMonitor::shared();
    auth::ConvexAuthState::shared();
    auth::AuthModel::shared();
    auth::WebSessionGeneration::shared();
    // Installs itself as what sign-out stops; started after a sign-in or
    // restore (the main window's session services).
    desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
    desktop::DesktopUIState::Neighbours neighbours = app::desktopUINeighbours();
    neighbours.resetLaunchersForAuthenticationBoundary = [] {
        app::QuickLaunchServices::shared().panel().resetForAuthenticationBoundary();
    };
    neighbours.setNotificationAccess = [](bool hasInbox) {
        if (lateParts().notifications)
            lateParts().notifications->inbox().setAccess(hasInbox);
    };
    WiringAudit::shared().note(neighbours.missing());
    desktopUI.setNeighbours(std::move(neighbours));
    desktop::DesktopLaunchAvatarCache::shared().setMessagingProbe([&desktopUI] { return desktopUI.isMessaging(); });
    // The web session's hand-over (WebAuthHandover::installShared) comes with
    // the main window's content: it makes the web engine's profile, which
    // starts the browser engine. Until then recovery uses its "unavailable"
    // stand-in.
    auth::AppConnectionCoordinator::shared();
    auth::ConnectionWatchdog::shared();
    auth::AdminState::shared();
    // Recordings cut short by a crash are recovered now; their uploads wait
    // for the session and the network.
    recording::LocalRecordingStore::shared();
    recording::installSharedRecordingUploader();

    Application &app = Application::shared();
    app.setOAuthCallbackHandler([&authContext](const QUrl &url) {
        return auth::ZelmAuthService(authContext).handleOAuthCallback(url);
    });
}

void AppRoot::startMainWindowContent(Application &app)
{
    // The workspace's views hear sleep and wake: made first, it outlives them.
    SystemPower &power = systemPower();
    MainWindowSession &session = ServiceRoot::current().instance<MainWindowSession>(
        [] { return std::make_unique<MainWindowSession>(mainWindowHooks()); });
    mainwindow::RootViewModel &model = session.model;
    auth::WebAuthHandover::installShared();
    // Made before the tab host, so the tabs' bridges outlive every tab.
    app::AppTabBridges &tabBridges = app::AppTabBridges::shared();
    tabhost::LiveTabHost &liveTabs = tabhost::LiveTabHost::shared();
    // Every tab follows the stored theme; a page's choice is stored.
    tabhost::WebViewThemeBinding &theme = tabhost::WebViewThemeBinding::shared();
    // The page's notifications and badge, and the badge of the sign-in to
    // come: made before the tray that shows its count.
    lateParts().notifications = &app::NotificationServices::shared();
    app::VoiceServices::shared().install();
    // The recording session, dictation and the transcript window, for the
    // page, the tray, quit, launch and activation.
    app::installRecordingBridge();
    // The launcher, behind the global shortcuts.
    app::installQuickLaunch();
    TrayRecording::installShared(app::RecordingServices::shared().tray());
    linkRecordingAndVoiceCall();
    app::SidebarServices::shared().setShellHooks(sidebarShellHooks(app));
    app::installSearchPanelServices();
    // Every area the page's bridge reaches, handed to the tabs once.
    tabBridges.install(liveTabs.host(), theme, app::SidebarServices::shared().prefs(), app::VoiceServices::shared());
    app::DesktopTabHostHooks::install({[&liveTabs] { return liveTabs.hasTabs(); },
                                       [&liveTabs] { liveTabs.resetTabsForInterfaceChange(); }});
    if (!workspaceContent().classic && !workspaceContent().desktop) {
        // The signed-in web application, in either interface.
        SystemPower *sleepWake = &power;
        // The classic interface: the native sidebar beside the content.
        workspaceContent().classic = [sleepWake](QWidget *parent) -> QWidget * {
            QWidget *content = tabhost::TabbedContentView::makeLive({}, sleepWake, nullptr);
            return app::SidebarServices::shared().makeClassicWorkspace(content, parent);
        };
        workspaceContent().desktop = [sleepWake](QWidget *parent, std::function<void(bool failed)> onFailure) -> QWidget * {
            return tabhost::TabbedContentView::makeLive(std::move(onFailure), sleepWake, parent);
        };
    }
    // The root view follows the signed-in user's interface.
    desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
    auto followInterface = [&desktopUI, &session] {
        session.desktop.setInterface(desktopUI.isResolved(), desktopUI.isMessaging());
    };
    followInterface();
    connectGuarded(&desktopUI, &desktop::DesktopUIState::changed, &model, logger, "AppRoot::desktopInterface",
                   followInterface);
    // The model hears the network and the backend's session expiry from here.
    connectGuarded(&auth::NetworkMonitor::shared(), &auth::NetworkMonitor::isConnectedChanged, &model, logger,
                   "AppRoot::networkChange", [&model](bool connected) { model.networkConnectivityChanged(connected); });
    connectGuarded(&auth::ConvexAuthState::shared(), &auth::ConvexAuthState::sessionExpiredChanged, &model, logger,
                   "AppRoot::sessionExpiry", [&model](bool expired) { model.sessionExpiredChanged(expired); });
    app.setMainContent([&session](QWidget *parent) -> QWidget * {
        mainwindow::RootView::Options options;
        options.phoneAvailability = [](CancellationToken cancel) {
            return mainwindow::PhoneSignInAvailability::isAvailable(std::move(cancel));
        };
        options.content = workspaceContent();
        options.launchInputs = [] {
            return desktop::DesktopLaunchView::Inputs::load(desktop::DesktopLaunchAvatarCache::shared(),
                                                            UserDefaults::standard());
        };
        options.openSettings = [] { app::SettingsServices::shared().openSettings(); };
        options.checkForUpdates = [] { app::SettingsServices::shared().checkForUpdates(); };
        auto *view = new mainwindow::RootView(session.model, session.desktop, std::move(options), parent);
        Appearance &appearance = Appearance::shared();
        view->setColorScheme(appearance.colorScheme());
        connectGuarded(&appearance, &Appearance::colorSchemeChanged, view, logger, "AppRoot::rootViewColorScheme",
                       [view](ColorScheme scheme) { view->setColorScheme(scheme); });
        MotionPreference &motion = MotionPreference::shared();
        view->setReduceMotion(motion.reduceMotion());
        QObject::connect(&motion, &MotionPreference::reduceMotionChanged, view, &mainwindow::RootView::setReduceMotion);
        followFullscreen(*view, tabhost::LiveTabHost::shared().host());
        session.views.emplace_back(view);
        // Hands the tray its "Settings…" each time the content appears.
        new TraySettingsBridge(traySettings([] { return lateParts().delegate.data(); }), view);
        app::PermissionServices::shared().installOnboardingSheet(view);
        app::installRecordToolbarButton(parent);
        return view;
    });
}

void AppRoot::setWorkspaceContent(mainwindow::RootView::Content content)
{
    workspaceContent() = std::move(content);
}

app::SidebarServices::ShellHooks AppRoot::sidebarShellHooks(Application &app)
{
    app::SidebarServices::ShellHooks hooks;
    hooks.openUrl = [&app](const QUrl &url) { app.openUrl(url); };
    hooks.openFeedbackWindow = [&app] { openFeedbackWindow(app); };
    WiringAudit::shared().note(hooks.missing());
    return hooks;
}

const mainwindow::RootView::Content &AppRoot::currentWorkspaceContent() { return workspaceContent(); }

TraySettingsBridge::Dependencies AppRoot::traySettings(std::function<app::AppDelegate *()> delegate)
{
    TraySettingsBridge::Dependencies deps;
    deps.controller = &TrayController::shared();
    deps.openSettings = [] { app::SettingsServices::shared().openSettings(); };
    deps.existingMainWindow = [] { return MainWindowManager::existingMainWindow(); };
    deps.suppressMainWindowAutoShowOnNextActivate = [delegate = std::move(delegate)] {
        if (app::AppDelegate *current = delegate ? delegate() : nullptr)
            current->setSuppressMainWindowAutoShowOnNextActivate(true);
    };
    deps.scheduler = &Scheduler::system();
    WiringAudit::shared().note(deps.missing());
    return deps;
}

desktop::QuitController::Dependencies AppRoot::liveQuitDependencies(SystemPower &power)
{
    ServiceRoot &services = ServiceRoot::current();
    // The onboarding's restart and its sheet take part in every quit.
    permissions::OnboardingRestartCoordinator &restart = permissions::OnboardingRestartCoordinator::shared();
    auto &restartQuit =
        services.instance<app::RestartQuitAdapter>([&restart] { return std::make_unique<app::RestartQuitAdapter>(restart); });
    auto &sheetQuit = services.instance<app::OnboardingSheetQuitAdapter>([] {
        return std::make_unique<app::OnboardingSheetQuitAdapter>(permissions::OnboardingSheetPresentation::shared());
    });
    auto &alerts = services.instance<desktop::MessageBoxQuitAlertPresenter>(
        [] { return std::make_unique<desktop::MessageBoxQuitAlertPresenter>(); });
    auto &inhibitor = services.instance<desktop::SystemPowerQuitInhibitor>(
        [&power] { return std::make_unique<desktop::SystemPowerQuitInhibitor>(power); });
    desktop::QuitController::Dependencies deps;
    deps.scheduler = &Scheduler::system();
    deps.analytics = auth::AnalyticsSink::of(telemetry::Analytics::shared());
    deps.crashReporter = &telemetry::CrashReporter::shared();
    deps.uploads = &app::RecordingStoreQueue::shared();
    deps.recording = &app::RecordingServices::shared().lifecycle();
    deps.alerts = &alerts;
    deps.inhibitor = &inhibitor;
    deps.onboardingSheet = &sheetQuit;
    deps.voicePanel = &app::VoiceServices::shared();
    deps.restart = &restartQuit;
    deps.terminate = [] { flushAnalyticsAndQuit(); };
    WiringAudit::shared().note(deps.missing());
    return deps;
}

app::AppDelegate &AppRoot::lifecycleDelegate(desktop::QuitController &quit)
{
    ServiceRoot &services = ServiceRoot::current();
    auto &episodes = services.instance<EngagementEpisodes>([] { return std::make_unique<EngagementEpisodes>(); });
    app::AppDelegate &delegate = services.instance<app::AppDelegate>([&quit, &episodes] {
        app::AppDelegate::Dependencies deps = app::AppDelegate::liveDependencies();
        deps.recording = &app::RecordingServices::shared().lifecycle();
        // The recorder given above tells the readiness wait when it goes idle.
        deps.watchReadiness = [live = std::move(deps.watchReadiness)](QObject *context, std::function<void()> changed) {
            live(context, changed);
            recording::AudioRecorder &recorder = app::RecordingServices::shared().session().recorder();
            connectGuarded(&recorder, &recording::AudioRecorder::stateChanged, context, logger,
                           "AppRoot::readinessRecorder", [changed] { changed(); });
        };
        deps.episodes = &episodes;
        deps.voicePanel = &app::VoiceServices::shared();
        deps.hooks.startNotifications = [] { app::NotificationServices::shared().start(); };
        deps.hooks.migrateInputGain = [](bool wasExistingInstall) {
            recording::RecordingInputGainPreference::migrateIfNeeded(wasExistingInstall, UserDefaults::standard());
        };
        deps.hooks.startPermissions = [] { app::PermissionServices::shared().start(); };
        deps.hooks.startShortcuts = [] { app::ShortcutServices::shared().start(); };
        deps.openedFiles = &app::openedFilesPanels();
        deps.hooks.recheckShortcutAccessibility = [] {
            app::ShortcutServices::shared().manager().recheckAccessibility();
        };
        deps.hooks.recheckPermissionsOnFocus = [] { app::PermissionServices::shared().manager().recheckOnFocus(); };
        deps.hooks.recheckAccessibilityOnFocus = [] {
            app::PermissionServices::shared().manager().recheckAccessibilityOnFocus();
        };
        deps.hooks.startTray = [&quit] {
            TrayController &menuBar = TrayController::shared();
            menuBar.setVoicePanel(&app::VoiceServices::shared());
            menuBar.commands().requestQuit = [&quit] { quit.requestQuit(desktop::QuitController::Source::tray); };
            menuBar.commands().isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
            menuBar.commands().newDesktopMessageInActiveTab = [] {
                const std::shared_ptr<tabhost::HostedTab> active = tabhost::LiveTabHost::shared().host().activeTab();
                auto *tab = dynamic_cast<tabhost::WebViewTabAdapter *>(active.get());
                if (!tab)
                    return false;
                tab->newDesktopMessage();
                return true;
            };
            // The main window's content installs the same once it appears.
            if (!menuBar.hasOpenSettings()) {
                menuBar.setOpenSettings([settings = traySettings([] { return lateParts().delegate.data(); })] {
                    TraySettingsBridge::openSettings(settings);
                });
            }
            app::addQuickLaunchTrayCommands(menuBar.commands());
            app::installSearchPanelTrayCommands(menuBar.commands());
            menuBar.start();
        };
        // Without a tray item a hidden window could not be brought back:
        // closing it quits instead.
        deps.hooks.hasStatusItem = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
        deps.hooks.quitFromClosedWindow = [&quit] { quit.requestQuit(desktop::QuitController::Source::windowManager); };
        deps.hooks.applyStoredTaskbarVisibility = [] { TaskbarVisibility::applyStoredPreference(); };
        deps.hooks.refreshTaskbarVisibility = [] { TaskbarVisibility::refresh(); };
        deps.hooks.applyLaunchAvatar = [] { desktop::DesktopLaunchAvatarCache::shared().applyTaskbarIcon(); };
        // Frameless windows move by their top strip until the page's chrome
        // takes over; the shell stops the monitor once it is in use.
        deps.hooks.startWindowDragMonitor = [] { desktop::WindowDragMonitor::shared().start(); };
        return std::make_unique<app::AppDelegate>(std::move(deps));
    });
    lateParts().delegate = &delegate;
    app::AppTabBridges::shared().resume()
        .attach(delegate, [] { return telemetry::NativeEngagementAnalytics::shared().webViewForegroundSessionScript(); });
    return delegate;
}

void AppRoot::startLifecycle(Application &app)
{
    ServiceRoot &root = ServiceRoot::current();
    SystemPower &power = systemPower();

    permissions::OnboardingRestartCoordinator &restart = permissions::OnboardingRestartCoordinator::shared();
    desktop::QuitController &quit = root.instance<desktop::QuitController>(
        [&power] { return std::make_unique<desktop::QuitController>(liveQuitDependencies(power)); });
    app.setQuitHandler([&quit] { quit.requestQuit(desktop::QuitController::Source::menu); });
    // The app lives on in the tray: closing its last visible window ends
    // nothing (without a tray, closing the main window asks to quit), and a
    // quit Qt starts itself takes the quit controller's path.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    root.instance<app::PlatformQuitFilter>([&quit] { return std::make_unique<app::PlatformQuitFilter>(quit); });
    wakeQuietRealtimeClient(app, power);
    restart.setTerminate([&quit] { quit.requestQuit(desktop::QuitController::Source::restart); });
    connectGuarded(&power, &SystemPower::sessionEnding, &quit, logger, "AppRoot::sessionEnd",
                   [&quit] { quit.sessionEnding(); });

    app::AppDelegate &delegate = lifecycleDelegate(quit);
    app.setSessionEndHandler([&quit] { quit.sessionEnding(); });
    app.setOpenedUrlsHandler([&delegate](const QList<QUrl> &urls) {
        callSafely(logger, "opened addresses", [&delegate, &urls] { delegate.openUrls(urls); });
    });
    // What the delegate reaches may throw; it stops here, not in the event loop.
    connectGuarded(&power, &SystemPower::willSleep, &delegate, logger, "AppRoot::systemWillSleep",
                   [&delegate] { delegate.systemWillSleep(); });
    connectGuarded(&power, &SystemPower::didWake, &delegate, logger, "AppRoot::systemDidWake",
                   [&delegate] { delegate.systemDidWake(); });
    devicetools::SystemEventSource &systemEvents = devicetools::SystemEventSource::shared();
    QObject::connect(&power, &SystemPower::didWake, &systemEvents, &devicetools::SystemEventSource::didWake);
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, &systemEvents, logger,
                   "AppRoot::systemEventsActive", [&systemEvents](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive)
                           Q_EMIT systemEvents.didBecomeActive();
                   });
    // The device tools listen while a user is signed in.
    auth::AuthModel &authModel = auth::AuthModel::shared();
    connectGuarded(&authModel, &auth::AuthModel::sessionPhaseChanged, &delegate, logger, "AppRoot::deviceTools",
                   [](auth::SessionPhase phase) {
                       if (phase == auth::SessionPhase::SignedIn)
                           devicetools::DeviceToolService::shared().start();
                       else
                           devicetools::DeviceToolService::shared().stop();
                   });
    // Each activation restarts the badge's subscriptions, for the life of the process.
    app::NotificationServices &notifications = app::NotificationServices::shared();
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, &notifications, logger,
                   "AppRoot::notificationsActive", [&notifications](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive)
                           notifications.manager().activated();
                   });
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, &delegate, logger, "AppRoot::applicationState",
                   [&delegate](Qt::ApplicationState state) {
                       if (state == Qt::ApplicationActive)
                           delegate.activated();
                       else
                           delegate.deactivated();
                   });
    delegate.launchFinished();
    // Launching finishes behind the main window's first picture, so the
    // desktop may have activated the window before anything above listened.
    // That activation is heard now, after the delegate's own launch work (as
    // it would come from the event loop), unless a later change came first.
    auto changed = std::make_shared<bool>(false);
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, &delegate, logger,
                   "AppRoot::applicationStateSeen", [changed] { *changed = true; });
    Scheduler::system().schedule(Duration::zero(), [changed, delegate = QPointer<app::AppDelegate>(&delegate)] {
        if (*changed || !delegate || QGuiApplication::applicationState() != Qt::ApplicationActive)
            return;
        callSafely(logger, "AppRoot::activeAtLaunch", [&] {
            Q_EMIT devicetools::SystemEventSource::shared().didBecomeActive();
            app::NotificationServices::shared().manager().activated();
            delegate->activated();
        });
    });
}

QStringList AppRoot::missingDependencies()
{
    QStringList missing;
    if (lateParts().delegate)
        missing << lateParts().delegate->missingDependencies();
    else
        missing << QStringLiteral("AppDelegate");
    missing << mainWindowHooks().missing();
    missing << app::PermissionServices::shared().missingDependencies();
    missing << app::missingShortcutNeighbours();
    missing << app::QuickLaunchServices::shared().missingDependencies();
    missing << app::SearchPanelServices::shared().missingDependencies();
    missing << app::AppTabBridges::shared().missingDependencies();
    missing << TrayController::shared().commands().missing();
    missing << WiringAudit::shared().names();
    missing << tabhost::LiveTabHost::shared().host().missingDependencies();
    missing << app::SidebarServices::shared().shellHooks().missing();
    missing << app::DesktopTabHostHooks::current().missing();
    missing << workspaceContent().missing();
    missing << auth::AppConnectionCoordinator::shared().missingDependencies();
    // Made with the feedback window, from the same function.
    missing << feedback::SendFeedbackView::Dependencies::standard().missing();
    return missing;
}

void AppRoot::followInterfaceInMenus(Application &app)
{
    desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
    app.setIsMessaging(desktopUI.isMessaging());
    connectGuarded(&desktopUI, &desktop::DesktopUIState::changed, &app, logger, "AppRoot::menuInterface",
                   [&app, &desktopUI] { app.setIsMessaging(desktopUI.isMessaging()); });
}

MenuCommands::Actions AppRoot::liveMenuActions(Application &app, bool withSessionServices)
{
    MenuCommands::Actions actions;
    NotificationCenter &center = NotificationCenter::defaultCenter();
    actions.post = [&center](const QString &name, const QVariantMap &userInfo) { center.post(name, userInfo); };
    UserDefaults &defaults = UserDefaults::standard();
    actions.storeTheme = [&defaults](AppTheme theme) { AppTheme::store(defaults, theme); };
    actions.openFeedbackWindow = [&app] { openFeedbackWindow(app); };
    actions.quit = [&app] { app.requestQuit(); };
    if (!withSessionServices)
        return actions;
    actions.replayOnboarding = [] {
        MainWindowManager::showOrRecreate();
        if (auth::AdminState::shared().isAdmin())
            app::PermissionServices::shared().manager().restartPermissionsOnboarding();
    };
    actions.openSettings = [] { app::SettingsServices::shared().openSettings(); };
    actions.checkForUpdates = [] { app::SettingsServices::shared().checkForUpdates(); };
    actions.chooseUpdateChannel = [](const QString &channel) {
        if (const auto chosen = updates::UpdateChannel::fromRawValue(channel))
            app::SettingsServices::shared().chooseChannelFromMenu(*chosen);
    };
    actions.toggleSearch = [] { app::SearchPanelServices::shared().toggleSearch(); };
    actions.goBack = [] { tabhost::LiveTabHost::shared().navigation().goBack(); };
    actions.goForward = [] { tabhost::LiveTabHost::shared().navigation().goForward(); };
    actions.toggleSidebar = [] {
        tabhost::NavigationState &navigation = tabhost::LiveTabHost::shared().navigation();
        navigation.setSidebarCollapsed(!navigation.sidebarCollapsed());
    };
    actions.toggleDesktopSidebar = [] {
        if (auto *tab = tabhost::WebViewTabAdapter::of(tabhost::LiveTabHost::shared().host().activeTab().get()))
            tab->tab().toggleDesktopSidebar();
    };
    auth::ConvexAuthState &authState = auth::ConvexAuthState::shared();
    auth::ConnectionCoordinator &coordinator = auth::AppConnectionCoordinator::shared();
    actions.reportSessionExpired = [&authState] {
        authState.reportSessionExpired(QStringLiteral("debug_menu_simulate"), std::nullopt);
    };
    actions.foregroundResume = [&coordinator](double seconds) {
        coordinator.handle(auth::ConnectionInput::foreground(seconds));
    };
    actions.socketStalled = [&coordinator] { coordinator.handle(auth::ConnectionInput::socketStalled()); };
    // The simulated sleep and wake take the real ones' path.
    SystemPower &power = systemPower();
    actions.willSleep = [&power] { Q_EMIT power.willSleep(); };
    actions.didWake = [&power] { Q_EMIT power.didWake(); };
    actions.scheduler = &Scheduler::system();
    WiringAudit::shared().note(actions.missing());
    return actions;
}

} // namespace zelm
