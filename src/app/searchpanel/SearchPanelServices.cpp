/*
 * Connects the web search panel to the rest of the app. The constructor fills an environment of
 * callbacks, many of which look up their service when called, hands it to the panel, and then
 * wires the events that tear the panel down, retheme it or tell it of a new active tab. Search and
 * captures go to the panel while the UI state says messaging, otherwise to the quick launch, and
 * without one to the main window. installSearchPanelServices() then joins the panel to the
 * shortcuts, the voice state and the reload coordinator.
 */
#include "app/searchpanel/SearchPanelServices.h"

#include "app/recording/RecordingServices.h"
#include "app/settings/SettingsServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "desktop/tray/TrayController.h"
#include "app/voice/VoiceServices.h"
#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebAuthService.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/MissingDependencies.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/WiringAudit.h"
#include "desktop/recordingmenu/DesktopRecordingRecoveryMenu.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "desktop/state/DesktopUIState.h"
#include "design/Appearance.h"
#include "platform/capture/SystemScreenCapture.h"
#include "recording/overlay/TranscriptOverlay.h"
#include "recording/overlay/TranscriptPanel.h"
#include "recording/session/RecordingSession.h"
#include "searchpanel/DesktopSearchWindow.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "telemetry/Analytics.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QMessageBox>
#include <QPointer>
#include <QWebEnginePage>

#include <utility>

namespace zelm::app {

namespace {

const Logger logger("desktop-search");

// Null when no tab is active or when the active one is not a WebViewTabAdapter, since dynamic_cast
// gives null for both, so callers have to test it. The pointer is borrowed: the shared_ptr that
// held the tab ends with this function, so use the result at once and don't store it.
webview::WebViewTab *activeWebViewTab()
{
    const std::shared_ptr<tabhost::HostedTab> hosted = tabhost::LiveTabHost::shared().host().activeTab();
    auto *adapter = dynamic_cast<tabhost::WebViewTabAdapter *>(hosted.get());
    return adapter ? &adapter->tab() : nullptr;
}

// The app's one recording session, its recorder and transcript window.
class AppSearchPanelRecorder final : public searchpanel::SearchPanelRecorder {
public:
    recording::AudioRecorder::State state() const override { return recording().recorder().state(); }
    double durationSeconds() const override { return recording().recorder().duration(); }
    bool recoveryAvailable() const override { return RecordingServices::recoveryAvailable(); }
    void observe(QObject *context, std::function<void()> changed) override
    {
        recording().observeRecordingState(context, std::move(changed));
    }
    void startRecording() override { recording().session().startRecordingWithPermissions(); }
    void togglePause() override { recording().session().togglePause(); }
    void stopAndUpload() override { recording().session().stopAndUpload(); }
    void cancelRecording() override { recording().session().cancelRecording(); }
    void showTranscript() override { recording().overlay().show(); }
    void hideTranscript() override { recording().overlay().hide(); }

private:
    // Looked up at each call, so the adapter holds no state and can be made before the recording
    // services exist.
    static RecordingServices &recording() { return RecordingServices::shared(); }
};

// The user's choice as stored, which can be "system" and is not yet resolved to light or dark;
// "system" is also the answer when nothing is stored.
QString storedTheme()
{
    return UserDefaults::standard().stringValue(QString::fromLatin1(Appearance::themeKey)).value_or(QStringLiteral("system"));
}

// Returns at once, because open() does not wait for the answer, and the box deletes itself when
// closed, so callers own nothing. The title serves both as window title and as main text, with the
// message below it. With a parent the box blocks that window alone; with a null parent it blocks
// the whole application.
void showAlert(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, parent);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

} // namespace

platform::ScreenCaptureManager &screenCaptureManager()
{
    return ServiceRoot::current().instance<platform::ScreenCaptureManager>([] {
        platform::ScreenCaptureManager::Hooks hooks;
        hooks.track = [](const QString &name, const QMap<QString, QString> &metadata) {
            telemetry::Analytics::shared().track(name, metadata);
        };
        hooks.openCaptureSettings = [] {
            showAlert(nullptr, QStringLiteral("Screen capture unavailable"),
                      QStringLiteral("This session offers no screen capture to Zelm. Install and run "
                                     "xdg-desktop-portal with a backend for your desktop, or use an X11 session."));
        };
        // Has to come before the move in the next statement, after which the hooks can no longer
        // be relied on to show what was set.
        WiringAudit::shared().note(hooks.missing());
        return std::make_unique<platform::ScreenCaptureManager>(platform::makeScreenCapture(), std::move(hooks));
    });
}

// Delegates with the origin the build names, or an empty string when it names none.
SearchPanelServices::SearchPanelServices()
    : SearchPanelServices(webview::WebAppOrigin::build().webAppOrigin().value_or(QString()), auth::WebAuthService::live())
{
}

SearchPanelServices::SearchPanelServices(QString webOrigin, std::unique_ptr<auth::WebAuthService> handover)
    : m_auth(std::move(handover)), m_recorder(std::make_unique<AppSearchPanelRecorder>())
{
    searchpanel::SearchPanelEnvironment env;
    env.webOrigin = std::move(webOrigin);
    env.scheduler = &Scheduler::system();
    env.isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    env.isSignedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
    env.webSessionGeneration = [] { return quint64(auth::WebSessionGeneration::shared().current()); };
    // A plain pointer is enough for the callback: m_auth is declared before m_panel, so it is
    // destroyed after the panel that keeps the callback.
    auth::WebAuthService *service = m_auth.get();
    env.authenticatedURL = [service](QString path) { return service->getAuthenticatedURL(std::move(path)); };
    env.sessionToken = [] { return webview::WebViewTabBridges::current().session->token(); };
    env.profile = [] { return &auth::SharedWebProfile::shared().profile(); };
    env.storedTheme = storedTheme;
    env.systemIsDark = [] { return Appearance::shared().colorScheme() == ColorScheme::dark; };
    env.setTheme = [](const QString &theme) { webview::WebViewTabBridges::current().theme->store(theme); };
    env.showMainWindow = [] { MainWindowManager::showOrRecreate(); };
    // Asked for at each use, because the active tab can change between two calls. Null covers both
    // no web tab and a tab without a view.
    env.mainDocumentPage = []() -> QWebEnginePage * {
        webview::WebViewTab *tab = activeWebViewTab();
        return tab && tab->webView() ? tab->webView()->page() : nullptr;
    };
    env.mainDocumentGeneration = [] {
        webview::WebViewTab *tab = activeWebViewTab();
        // -1 is the answer for no active web tab.
        return tab ? tab->desktopDocumentGeneration() : qint64(-1);
    };
    env.mainDocumentStartupReady = [] {
        webview::WebViewTab *tab = activeWebViewTab();
        return tab && tab->desktopStartupReady();
    };
    // One launcher at a time; a capture leaves the tray's menu out of the picture.
    env.hideQuickLaunch = [this] {
        // Read when the callback runs, not when it is made: setQuickLaunch() can only be called
        // after this constructor, and until then there is nothing to hide.
        if (m_quickLaunch)
            m_quickLaunch->hideIfOpen();
    };
    env.closeTrayMenu = [] { TrayController::shared().closePopover(); };
    env.requestOptionalReload = [](QWebEngineView *view, const QString &documentID, std::function<bool()> isCurrent,
                                   std::function<void()> reload) {
        // The coordinator's callback receives a string that the panel's own reload callback does
        // not take, so the inner lambda drops it. Both callbacks are moved along, as the request
        // may outlive this call.
        webview::WebViewTabBridges::current().reloads->requestOptional(
            view, documentID, QStringLiteral("deployment_update"), std::move(isCurrent), {},
            [reload = std::move(reload)](const QString &) { reload(); });
    };
    env.cancelOptionalReload = [](QWebEngineView *view) {
        webview::WebViewTabBridges::current().reloads->cancelOptional(view);
    };
    env.recordWebIntent = [](const QString &documentID, const QString &reason) {
        webview::WebViewTabBridges::current().reloads->recordWebIntent(documentID, reason);
    };
    env.showRecordingRecoveryMenu = [](QWidget *view, const webview::BridgeBody &anchor,
                                       std::function<void()> onDismiss) {
        // The recovery menu takes its anchor as a QHash, so the body's entries are copied over one
        // by one with their keys unchanged.
        QHash<QString, QString> rect;
        for (auto it = anchor.cbegin(); it != anchor.cend(); ++it)
            rect.insert(it.key(), it.value());
        desktop::DesktopRecordingRecoveryMenu::shared().show(view, rect, std::move(onDismiss));
    };
    env.recoveryMenuShown = [] { return desktop::DesktopRecordingRecoveryMenu::shared().isShown(); };
    env.closeRecoveryMenu = [] { desktop::DesktopRecordingRecoveryMenu::shared().close(); };
    env.voiceMessage = [this](const webview::BridgeBody &body) {
        // Tested for each message rather than once here, because voiceMessage is a public field
        // that can be set after construction.
        if (voiceMessage)
            voiceMessage(body);
        else
            webview::WebViewTabBridges::current().voicePanel->mainMessage(body);
    };
    env.openSettings = [] { desktop::DesktopSettingsRequest::open([] { MainWindowManager::showOrRecreate(); }); };
    env.withdrawSettingsRequest = [] { desktop::DesktopSettingsRequest::setPending(false); };
    env.checkForUpdates = [] { SettingsServices::shared().checkForUpdates(); };
    env.openExternal = [](const QUrl &url) { webview::WebViewTabBridges::current().navigation->openInBrowser(url); };
    env.capture = &screenCaptureManager();
    env.showFileAlert = [](QWidget *parent, const QString &message) {
        showAlert(parent, QStringLiteral("Couldn’t attach file"), message);
    };
    // Taken while env is still whole. The next line moves it into the panel, and
    // missingDependencies() later answers from this saved list.
    m_missing = env.missing();
    m_panel = std::make_unique<searchpanel::DesktopSearchPanel>(std::move(env), *m_recorder);

    // Sign-out, the end of the desktop-shell interface and a new active tab.
    searchpanel::DesktopSearchPanel *panel = m_panel.get();
    NotificationCenter::defaultCenter().addObserver(NotificationName::signOutRequested, this,
                                                    [panel](const Notification &) { panel->tearDown(); });
    // The signal is emitted for changes of the UI state in general, so the state is asked again; a
    // change that leaves isMessaging() true keeps the panel as it is.
    connectGuarded(&desktop::DesktopUIState::shared(), &desktop::DesktopUIState::changed, this, logger,
                   "SearchPanelServices::interface", [panel] {
                       if (!desktop::DesktopUIState::shared().isMessaging())
                           panel->tearDown();
                   });
    tabhost::WebViewTabHost &tabs = tabhost::LiveTabHost::shared().host();
    // A new active tab means another main document, and the mainDocument callbacks above now
    // answer for that tab. The panel is told so that it does not go on with what it learned from
    // the old one.
    connectGuarded(&tabs, &tabhost::WebViewTabHost::activeTabIdChanged, this, logger, "SearchPanelServices::activeTab",
                   [panel] { panel->mainDocumentChanged(); });
    // The tabs' session ending (sign-out, a refused restore, an interface
    // switch) takes the panel with it; a theme applied to the tabs reaches it.
    QPointer<SearchPanelServices> self(this);
    // Neither this call nor setPanelTheme() takes a context object that could end the callback
    // with these services, so both lambdas go through a QPointer and do nothing once the services
    // are gone.
    tabs.addPanelTearDown([self] {
        if (self)
            self->m_panel->tearDown();
    });
    tabs.setPanelTheme([self](const QString &theme) {
        if (self)
            self->m_panel->applyTheme(theme);
    });
    // Passes on the stored choice, not the new scheme. With "system" stored the text stays the
    // same while its meaning changes, and the panel can ask for the scheme through
    // env.systemIsDark.
    connectGuarded(&Appearance::shared(), &Appearance::colorSchemeChanged, this, logger,
                   "SearchPanelServices::scheme", [panel] { panel->applyTheme(storedTheme()); });
}

SearchPanelServices::~SearchPanelServices()
{
    // Done in the destructor's body, while the members that the panel's callbacks reach, such as
    // m_quickLaunch and m_auth, are still alive.
    if (m_panel)
        m_panel->tearDown();
}

SearchPanelServices &SearchPanelServices::shared()
{
    return ServiceRoot::current().instance<SearchPanelServices>([] {
        // The constructor stores this manager's address in the panel's environment. Asking for it
        // first means it already exists when the services are built, instead of being created
        // halfway through their construction.
        screenCaptureManager();
        return std::make_unique<SearchPanelServices>();
    });
}

platform::ScreenCaptureManager &SearchPanelServices::capture() { return screenCaptureManager(); }

// Joins two moments: the environment's gaps as they were at construction and the quick launch as
// it is now. The list therefore loses "quickLaunch" as soon as setQuickLaunch() has run, while the
// other names stay.
QStringList SearchPanelServices::missingDependencies() const
{
    return MissingDependencies(QStringLiteral("SearchPanelServices"))
        .add(m_missing)
        .require("quickLaunch", m_quickLaunch)
        .names();
}

// The interface is read at each call, so after a switch the very next use goes to the other
// launcher.
void SearchPanelServices::toggleSearch()
{
    if (desktop::DesktopUIState::shared().isMessaging()) {
        m_panel->toggle();
        return;
    }
    if (m_quickLaunch)
        m_quickLaunch->toggle();
    else
        MainWindowManager::showOrRecreate();
}

// Chooses in the same order as toggleSearch(). In the last case the mode is dropped: the main
// window comes forward and no capture begins.
void SearchPanelServices::performCapture(platform::CaptureMode mode)
{
    if (desktop::DesktopUIState::shared().isMessaging())
        m_panel->performCapture(mode);
    else if (m_quickLaunch)
        m_quickLaunch->capture(mode);
    else
        MainWindowManager::showOrRecreate();
}

// Unlike toggleSearch(), the page's calls do not ask which interface is on and go straight to the
// panel.
void SearchPanelTabBridge::toggle() { SearchPanelServices::shared().panel().toggle(); }

void SearchPanelTabBridge::prewarmAfterReveal() { SearchPanelServices::shared().panel().prewarmAfterMainReveal(); }

void SearchPanelTabBridge::requestContext() { SearchPanelServices::shared().panel().requestContext(); }

void SearchPanelTabBridge::updateContext(const QString &json) { SearchPanelServices::shared().panel().updateContext(json); }

void SearchPanelTabBridge::deliverResult(const QString &json) { SearchPanelServices::shared().panel().deliverResult(json); }

namespace {

// The web search panel as the global shortcuts act on it.
class SearchPanelForShortcuts final : public ShortcutSearchPanel {
public:
    bool isVisible() const override { return panel().isVisible(); }
    void show() override { panel().show(); }
    void hide() override { panel().hide(); }
    void startRecording() override { panel().startRecording(); }
    void sendShortcut(const QString &action) override { panel().sendShortcut(action); }
    void navigate(const QString &path) override { panel().navigate(path); }

private:
    // Also creates the panel's services if a shortcut is the first to need them.
    static searchpanel::DesktopSearchPanel &panel() { return SearchPanelServices::shared().panel(); }
};

} // namespace

void installSearchPanelServices()
{
    // Creates the services on first use, so what they connect to in their constructor is reached
    // from here too.
    SearchPanelServices &services = SearchPanelServices::shared();

    // The desktop shell's launcher for the shortcuts; the call's state for
    // the page.
    searchpanel::DesktopSearchPanel &panel = services.panel();
    // The shortcuts are given a bare pointer, so the adapter is made a ServiceRoot instance to
    // have an owner that keeps it alive after this function returns.
    setShortcutSearchPanel(&ServiceRoot::current().instance<SearchPanelForShortcuts>(
        [] { return std::make_unique<SearchPanelForShortcuts>(); }));
    // The reference stays good as long as the services do, because m_panel is set once in their
    // constructor and not replaced afterwards.
    VoiceServices::shared().setSearchPanelVoiceState([&panel](const QString &json) { panel.updateVoiceState(json); });

    // Optional reloads of the main document wait while the panel or a
    // capture depends on it.
    desktop::DesktopReloadCoordinator::shared().addNativeWorkCheck(&services, [&services] {
        // Either reason is enough: a capture under way holds a reload back even when the panel
        // itself has nothing to protect.
        return services.panel().blocksDocumentReplacement() || services.capture().isCapturing();
    });
}

// Only stores the commands. The services are looked up when a row is chosen, so installing the
// tray does not create the panel.
void installSearchPanelTrayCommands(TrayCommands &commands)
{
    commands.toggleSearchPanel = [] { SearchPanelServices::shared().toggleSearch(); };
    commands.performCapture = [](platform::CaptureMode mode) { SearchPanelServices::shared().performCapture(mode); };
}

} // namespace zelm::app

#include "moc_SearchPanelServices.cpp"
