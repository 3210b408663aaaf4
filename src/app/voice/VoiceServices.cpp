/*
 * Connects the voice panel to the rest of the app. liveEnvironment fills a table of callbacks
 * through which the panel reaches windows, tabs, sign-in, reloads and the microphone, and the
 * constructor hands that table to the panel. install() then feeds changes the other way, passing
 * theme, focus and tab host teardown to the panel. Messages from web tabs arrive through
 * VoicePanelTabBridge, which forwards them to the same panel.
 */
#include "app/voice/VoiceServices.h"
#include "core/PlainLabel.h"

#include "app/voice/VoiceReloadWebView.h"

#include "app/permissions/PermissionServices.h"

#include "app/window/MainWindowManager.h"
#include "auth/SessionTokenCache.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/SharedWebProfile.h"
#include "auth/websession/WebAuthService.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "core/WiringAudit.h"
#include "design/Appearance.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/portal/MotionPreference.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "voice/DesktopVoiceCompactPanel.h"
#include "voice/VoicePageHost.h"
#include "telemetry/AppVersion.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/TabRequestInterceptor.h"
#include "webview/engine/WebViewFactory.h"
#include "webview/policy/WebAppOrigin.h"
#include "webview/tab/WebViewTab.h"
#include "webview/watchdog/PageContentsRenewal.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWindow>

namespace zelm::app {

namespace {

const Logger logger("voice");

// Tabs travel through the environment as plain QObjects. This gives null for null and for an
// object of another class, so the tab callbacks can test a single pointer.
webview::WebViewTab *asTab(QObject *object) { return qobject_cast<webview::WebViewTab *>(object); }

// Finds the view that makeDocument attached to the page. Only direct children are searched, so it
// must stay parented to the page itself. Null when the document is not a VoicePageHost or has no
// such view.
VoiceReloadWebView *reloadViewOf(voice::VoiceCallDocument &document)
{
    auto *host = dynamic_cast<voice::VoicePageHost *>(&document);
    return host ? host->page()->findChild<VoiceReloadWebView *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// May be null. beginSheet then refuses, while showAlert opens its box without a parent.
QWidget *firstMainWindow()
{
    const QList<QWidget *> windows = MainWindowManager::mainWindows();
    return windows.isEmpty() ? MainWindowManager::existingMainWindow() : windows.first();
}

} // namespace

// The environment is built while this object is still under construction, so callbacks that need
// its members capture `this` and read them when called.
VoiceServices::VoiceServices() : m_panel(std::make_unique<voice::DesktopVoicePanel>(liveEnvironment())) {}

VoiceServices::~VoiceServices()
{
    if (m_sheet)
        m_sheet->deleteLater();
    // The panel goes first, by hand, because its callbacks read other members of this object,
    // which still exist at this point.
    m_panel.reset();
}

VoiceServices &VoiceServices::shared()
{
    return ServiceRoot::current().instance<VoiceServices>([] { return std::make_unique<VoiceServices>(); });
}

// An empty function leaves the earlier one in place, so either can be replaced alone. The panel
// asks through `this`, so a new function counts from its next question on.
void VoiceServices::setRecordingState(std::function<bool()> microphoneBusy, std::function<bool()> isRecording)
{
    if (microphoneBusy)
        m_microphoneBusy = std::move(microphoneBusy);
    if (isRecording)
        m_isRecording = std::move(isRecording);
}

voice::VoicePanelEnvironment VoiceServices::liveEnvironment()
{
    voice::VoicePanelEnvironment env;
    env.scheduler = &Scheduler::system();
    env.notifications = &NotificationCenter::defaultCenter();
    env.isMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    env.signedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
    env.webSessionGeneration = [] { return auth::WebSessionGeneration::shared().current(); };
    env.webOrigin = [] { return QUrl(webview::WebAppOrigin::build().webAppBaseURL()); };
    // The cached token only: the main thread never waits for the keychain.
    env.sessionToken = [] { return auth::SessionTokenCache::shared().current(); };
    env.theme = [] { return UserDefaults::standard().stringValue(QStringLiteral("appTheme"), QStringLiteral("system")); };
    env.systemIsDark = [] { return Appearance::shared().colorScheme() == ColorScheme::dark; };
    env.microphoneBusy = [this] { return m_microphoneBusy(); };
    env.isRecording = [this] { return m_isRecording(); };
    // The page must be adopted by the shared profile and given its reload view and request
    // interceptor before the panel gets the document, since the reload callbacks below rely on
    // that view.
    env.makeDocument = [](const voice::VoiceDocumentSeed &seed, voice::VoiceDocumentEvents &events) {
        auto host = std::make_unique<voice::VoicePageHost>(&auth::SharedWebProfile::shared().profile(), seed, events);
        auth::SharedWebProfile::shared().adoptPage(host->page());
        // Not stored anywhere: the page owns it and reloadViewOf looks it up. Without it,
        // deployment reloads of the call would do nothing.
        new VoiceReloadWebView(host->page());
        // The voice page's own agent: the service tells its panel by it.
        const QString agent = host->page()->profile()->httpUserAgent() + QStringLiteral(" ZelmAssistantMac/")
            + telemetry::AppVersion::current() + QStringLiteral(" (build ") + telemetry::AppVersion::buildNumber()
            + QStringLiteral(") NavAuth/1");
        // The agent goes through this page's interceptor because the profile is shared, and
        // setting it there would change the other pages too.
        host->page()->setUrlRequestInterceptor(new webview::TabRequestInterceptor(agent.toUtf8(), host->page()));
        return std::unique_ptr<voice::VoiceCallDocument>(std::move(host));
    };
    env.authenticatedUrl = [this](QString path) { return authenticatedUrl(std::move(path)); };
    env.makeCompact = [](const voice::CompactVoiceSnapshot &snapshot, voice::CompactVoiceModel::ActionHandler action) {
        return std::unique_ptr<voice::VoiceCompactSurface>(makeCompactPanel(snapshot, std::move(action)));
    };
    env.appActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    env.appHidden = [] {
        const QList<QWidget *> windows = MainWindowManager::mainWindows();
        // With no windows at all none_of is true, so an app without a main window counts as
        // hidden.
        return std::none_of(windows.begin(), windows.end(), [](QWidget *w) { return w->isVisible(); });
    };
    // firstMainWindow also falls back on existingMainWindow(), so this can be true while the list
    // that appHidden looks at is empty.
    env.hasMainWindow = [] { return firstMainWindow() != nullptr; };
    env.showMainWindow = [] { MainWindowManager::showOrRecreate(); };
    env.activateTab = [](const QString &tabId, const QString &path) {
        tabhost::LiveTabHost::shared().host().activate(tabId, path);
    };
    env.beginSheet = [this](const voice::VoiceSheet &sheet, std::function<void(int)> done) {
        return beginSheet(sheet, std::move(done));
    };
    env.endSheet = [this] {
        if (m_sheet)
            m_sheet->close();
    };
    env.showAlert = [](const QString &message, const QString &informative) {
        // The box deletes itself on closing, as nothing here keeps a pointer to it. open() does
        // not block, so the caller goes on at once.
        auto *box = new QMessageBox(QMessageBox::Information, message, message, QMessageBox::Ok, firstMainWindow());
        box->setInformativeText(informative);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->open();
    };
    env.searchPanelVoiceState = [this](const QString &json) {
        // The state is dropped when no receiver has been set.
        if (m_searchPanelState)
            m_searchPanelState(json);
    };
    env.holdActivity = [](bool hold) {
        logger.info(hold ? QStringLiteral("voice call running") : QStringLiteral("voice call finished"));
    };
    env.tabs.all = [] {
        QList<QObject *> out;
        for (const auto &tab : tabhost::LiveTabHost::shared().host().tabs())
            if (auto *adapter = tabhost::WebViewTabAdapter::of(tab.get()))
                out << &adapter->tab();
        return out;
    };
    env.tabs.active = []() -> QObject * {
        auto *adapter = tabhost::WebViewTabAdapter::of(tabhost::LiveTabHost::shared().host().activeTab().get());
        return adapter ? &adapter->tab() : nullptr;
    };
    env.tabs.url = [](QObject *object) {
        auto *tab = asTab(object);
        // A tab whose web view does not exist yet gives an empty address, the same as no tab.
        return tab && tab->webView() ? tab->webView()->url() : QUrl();
    };
    env.tabs.runScript = [](QObject *object, const QString &script) {
        auto *tab = asTab(object);
        if (tab && tab->webView() && tab->webView()->page())
            tab->webView()->page()->runJavaScript(script);
    };
    env.tabs.documentReady = [](QObject *object) {
        auto *tab = asTab(object);
        return tab && tab->desktopStartupReady();
    };
    env.tabs.documentGeneration = [](QObject *object) {
        auto *tab = asTab(object);
        // Here -1 means that the object is not a web tab.
        return tab ? tab->desktopDocumentGeneration() : qint64(-1);
    };
    env.tabs.cardPresence = [](QObject *object) {
        auto *tab = asTab(object);
        // Nullopt has two meanings: the tab has no card presence stored, or there is no such tab.
        return tab ? tab->desktopVoiceCardPresence() : std::nullopt;
    };
    env.tabs.setCardPresence = [](QObject *object, const std::optional<voice::CardPresence> &presence) {
        if (auto *tab = asTab(object))
            tab->setDesktopVoiceCardPresence(presence);
    };
    env.tabs.onScreen = [](QObject *object) {
        auto *tab = asTab(object);
        if (!tab || !tab->webView())
            return false;
        const QWidget *window = tab->webView()->window();
        // A minimised window does not count as on screen, so it is tested apart from visibility.
        return window && window->isVisible() && !window->isMinimized();
    };
    env.recordWebIntent = [](const QString &documentID, const QString &reason) {
        desktop::DesktopReloadCoordinator::shared().recordWebIntent(documentID, reason);
    };
    env.requestDeploymentReload = [](voice::VoiceCallDocument &document, const QString &documentID,
                                     std::function<bool()> isCurrent, std::function<void()> reload) {
        VoiceReloadWebView *target = reloadViewOf(document);
        // Without a target nothing is requested, and neither `isCurrent` nor `reload` is ever run.
        if (!target)
            return;
        desktop::DesktopReloadCoordinator::shared().request(
            target, documentID, desktop::DesktopReloadCoordinator::Reason::DeploymentUpdate, std::move(isCurrent), {},
            [reload = std::move(reload)](desktop::DesktopReloadCoordinator::Reason) { reload(); });
    };
    env.cancelOptionalReload = [](voice::VoiceCallDocument &document) {
        // The request was made with this same view as its target, so the lookup has to give the
        // same object for the cancel to match.
        if (VoiceReloadWebView *target = reloadViewOf(document))
            desktop::DesktopReloadCoordinator::shared().cancel(target);
    };
    env.authenticatedReload = [](voice::VoiceCallDocument &document, const QUrl &url) {
        if (auto *host = dynamic_cast<voice::VoicePageHost *>(&document)) {
            // Done before the load, so that a page whose renderer has died is renewed first and
            // the request then goes to a working one.
            if (auto *renewal = webview::PageContentsRenewal::of(host->page()))
                renewal->renewIfRendererGone();
            host->page()->load(webview::engineRequest(webview::WebAppOrigin::build().authenticatedReloadRequest(
                url, auth::SessionTokenCache::shared().current())));
        }
    };
    // The call's microphone as a recording's: no per-application grant here,
    // an input that appears is access given; the permissions keep what it found.
    env.microphoneAccess = []() -> QCoro::Task<bool> {
        permissions::PermissionsManager &permissions = PermissionServices::shared().manager();
        const permissions::PermissionStatus status = permissions.checkMicrophone();
        // Written back so that the rest of the app sees what this check found and not an older
        // status.
        permissions.setMicrophoneStatus(status);
        // Any status but granted counts as refused.
        co_return status == permissions::PermissionStatus::granted;
    };
    WiringAudit::shared().note(env.missing());
    return env;
}

// The avatar is asked for through a callback, so an image cached after the panel was made can
// still be used; with none cached it gets a null QImage.
std::unique_ptr<voice::DesktopVoiceCompactPanel>
VoiceServices::makeCompactPanel(const voice::CompactVoiceSnapshot &snapshot,
                                voice::CompactVoiceModel::ActionHandler action)
{
    return std::make_unique<voice::DesktopVoiceCompactPanel>(
        snapshot, nullptr, std::move(action), MotionPreference::shared(),
        [] { return desktop::DesktopLaunchAvatarCache::shared().cachedImage().value_or(QImage()); });
}

// `path` is taken by value because the coroutine may be suspended after the caller's own string is
// gone. A failed hand-over is logged and becomes nullopt, so the caller need not catch it.
QCoro::Task<std::optional<QUrl>> VoiceServices::authenticatedUrl(QString path)
{
    // Made at the first request and kept for later ones.
    if (!m_auth)
        m_auth = auth::WebAuthService::live();
    // This copy keeps the service alive through the wait, even if this object goes meanwhile.
    // Nothing after the wait touches a member, for the same reason.
    std::shared_ptr<auth::WebAuthService> service = m_auth;
    try {
        auto handover = service->getAuthenticatedURL(path);
        const QUrl url = co_await handover;
        co_return url;
    } catch (const std::exception &error) {
        logger.warning(QStringLiteral("voice page hand-over failed: %1").arg(QString::fromUtf8(error.what())));
    }
    co_return std::nullopt;
}

// Returns whether the question could be put, not its answer, which comes later through `done` as
// the index of the button. On false, `done` is never called.
bool VoiceServices::beginSheet(const voice::VoiceSheet &sheet, std::function<void(int)> done)
{
    QWidget *window = firstMainWindow();
    if (!window)
        return false;
    auto *box = new QMessageBox(window);
    box->setIcon(QMessageBox::Question);
    box->setText(sheet.message);
    box->setInformativeText(sheet.informativeText);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QList<QAbstractButton *> buttons;
    // The first button accepts and the rest reject, so the caller must list the main choice first.
    for (int i = 0; i < sheet.buttons.size(); ++i)
        buttons << box->addButton(plainLabel(sheet.buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    // first() needs a list that is not empty. With no buttons given, Qt shows an OK of its own,
    // which is reported as 0.
    if (!buttons.isEmpty())
        box->setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    // The signal's own number is ignored because it does not give the position of a custom button.
    connectGuarded(box, &QMessageBox::finished, this, logger, "VoiceServices::sheet",
                   [box, buttons, done = std::move(done)](int) {
                       const int index = int(buttons.indexOf(box->clickedButton()));
                       // An answer from none of the listed buttons is reported as one past the
                       // last: with two buttons, 0 and 1 are clicks and 2 is neither.
                       done(index < 0 ? int(buttons.size()) : index);
                   });
    // Kept so that endSheet and the destructor can reach the open box.
    m_sheet = box;
    box->open();
    return true;
}

void VoiceServices::applyStoredTheme()
{
    // Reads the same key with the same default as env.theme; the two must stay alike, or the
    // panel's first theme and its later ones would differ.
    m_panel->applyTheme(UserDefaults::standard().stringValue(QStringLiteral("appTheme"), QStringLiteral("system")));
}

void VoiceServices::install()
{
    // A second call would add the teardown, the reload check and every connection again, so each
    // event would be handled twice.
    if (m_installed)
        return;
    m_installed = true;
    // The tab host and the reload coordinator keep these callbacks, so they test a guarded pointer
    // in case this object has gone.
    QPointer<VoiceServices> self(this);

    tabhost::LiveTabHost::shared().host().addPanelTearDown([self] {
        if (self)
            self->m_panel->tearDown();
    });
    // A reload waits while a call exists.
    desktop::DesktopReloadCoordinator::shared().addNativeWorkCheck(this, [self] { return self && self->hasSession(); });

    connectGuarded(&UserDefaults::standard(), &UserDefaults::changed, this, logger, "VoiceServices::theme",
                   [this](const QString &key) {
                       // The signal comes for every stored key, so the others are filtered out
                       // here.
                       if (key == QLatin1String("appTheme"))
                           applyStoredTheme();
                   });
    // With "system" stored, the stored value stays the same while the look it stands for changes,
    // so the theme is applied again.
    connectGuarded(&Appearance::shared(), &Appearance::colorSchemeChanged, this, logger, "VoiceServices::appearance",
                   [this](ColorScheme) { applyStoredTheme(); });
    connectGuarded(qGuiApp, &QGuiApplication::applicationStateChanged, this, logger, "VoiceServices::active",
                   [this](Qt::ApplicationState state) {
                       m_panel->windowsDidChange(state == Qt::ApplicationActive);
                   });
    // Focus can move between windows while the application stays active, which
    // applicationStateChanged does not report. A null window means that none of the app's windows
    // has the focus.
    connectGuarded(qGuiApp, &QGuiApplication::focusWindowChanged, this, logger, "VoiceServices::focusWindow",
                   [this](QWindow *window) { m_panel->windowsDidChange(window != nullptr); });
}

VoicePanelTabBridge::VoicePanelTabBridge(VoiceServices &services) : m_services(&services) {}

// Asks the panel class and not the panel, so the answer does not depend on the services being
// there; mainMessage checks for them itself.
bool VoicePanelTabBridge::isMainRequest(const webview::BridgeBody &body) const
{
    return voice::DesktopVoicePanel::handlesMainMessage(body);
}

void VoicePanelTabBridge::mainMessage(const webview::BridgeBody &body)
{
    // Without the services the message is dropped; the two methods below do the same.
    if (m_services)
        m_services->panel().handleMainMessage(body);
}

void VoicePanelTabBridge::cardPresence(webview::WebViewTab *tab, const webview::CardPresence &presence, bool present)
{
    if (m_services)
        m_services->panel().receiveCardPresence(tab, presence, present);
}

// Tells the panel that the main document was replaced, so that it can look again at what it knew
// of the old one.
void VoicePanelTabBridge::mainDocumentDidChange()
{
    if (m_services)
        m_services->panel().mainDocumentDidChange();
}

} // namespace zelm::app

#include "moc_VoiceServices.cpp"
