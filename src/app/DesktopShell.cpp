/*
 * Joins the web tabs' bridge interfaces to the application's native services. Calls from a page or
 * tab arrive at small adapter classes that keep no state of their own beyond the injected actions,
 * and go on to shared services for reloads, sign-in, browser opening and recordings. Per-view
 * helpers, the reload adapter and the downloads service, live as direct children of the web view
 * and are found again through its child list. The tab host is reached the other way round, through
 * hooks kept in one process-wide object that may be installed late.
 */
#include "app/DesktopShell.h"

#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/SessionTokenCache.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"
#include "core/WiringAudit.h"
#include "desktop/chrome/WindowDragMonitor.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/recordingmenu/DesktopRecordingRecoveryMenu.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/WebEngineReloadWebView.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"
#include "design/WebAppBackground.h"
#include "platform/BrowserOpener.h"
#include "recording/upload/RecordingUploadNavigation.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewDownloads.h"

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace zelm::app {

namespace {

const Logger logger("desktop-shell");

// Built on first use, so reading the hooks before an install finds two empty functions. The same
// object is kept for the whole process; an install assigns over it.
DesktopTabHostHooks &installedHooks()
{
    static DesktopTabHostHooks hooks;
    return hooks;
}

// The coordinator's view of a web view: one per view, its child.
desktop::WebEngineReloadWebView *reloadViewOf(QWebEngineView *view)
{
    if (!view)
        return nullptr;
    // The child list serves as the registry: a second request for the same view finds the first
    // adapter, so the coordinator sees the same pointer for a request and its cancel. Searching
    // direct children only keeps an adapter deeper in the widget tree from being taken for this
    // view's.
    if (auto *existing = view->findChild<desktop::WebEngineReloadWebView *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new desktop::WebEngineReloadWebView(view);
}

// Compares the text with the coordinator's own raw values, so the spelling is kept in one place.
// Only the two reasons listed here can be asked for by text; anything else, the empty string
// included unless a raw value equals it, gives no reason.
std::optional<desktop::DesktopReloadCoordinator::Reason> reloadReason(const QString &text)
{
    using Reason = desktop::DesktopReloadCoordinator::Reason;
    for (Reason reason : {Reason::DeploymentUpdate, Reason::BundleAge}) {
        if (desktop::DesktopReloadCoordinator::rawValue(reason) == text)
            return reason;
    }
    return std::nullopt;
}

// The tab's downloads, made with its web view; the view's child.
webview::WebViewDownloads *downloadsOf(QWebEngineView *view)
{
    // The service is built from the page and its profile, so a view without a page cannot have one
    // yet.
    if (!view || !view->page())
        return nullptr;
    if (auto *existing = view->findChild<webview::WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new webview::WebViewDownloads(*view->page()->profile(), view->page(), view, view);
}

} // namespace

// Replaces both hooks together. A reference from current() stays valid and shows the new ones, and
// installing a default-constructed value takes the host away again.
void DesktopTabHostHooks::install(DesktopTabHostHooks hooks) { installedHooks() = std::move(hooks); }

const DesktopTabHostHooks &DesktopTabHostHooks::current() { return installedHooks(); }

desktop::DesktopUIState::Neighbours desktopUINeighbours()
{
    desktop::DesktopUIState::Neighbours neighbours;
    // The hooks are looked up when the lambda runs, not when it is made, so these neighbours may
    // be built before the tab host installs its hooks. An unset hook answers that there are no
    // tabs.
    neighbours.tabHostHasTabs = [] {
        const auto &hooks = DesktopTabHostHooks::current();
        return hooks.hasTabs ? hooks.hasTabs() : false;
    };
    neighbours.resetTabsForInterfaceChange = [] {
        const auto &hooks = DesktopTabHostHooks::current();
        if (hooks.resetTabsForInterfaceChange)
            hooks.resetTabsForInterfaceChange();
    };
    neighbours.stopWindowDragMonitor = [] { desktop::WindowDragMonitor::shared().stop(); };
    neighbours.applyTaskbarIcon = [] { desktop::DesktopLaunchAvatar::applyTaskbarIcon(); };
    return neighbours;
}

DesktopBridgeActions DesktopBridgeActions::live()
{
    DesktopBridgeActions actions;
    actions.updateLaunchAvatar = [](const QString &url, const QString &accent) {
        desktop::DesktopLaunchAvatar::update(url, accent);
    };
    actions.showRecordingRecovery = [](QWidget *view, const QHash<QString, QString> &anchor) {
        // The menu runs its own event loop until closed: not from inside
        // the bridge's dispatch.
        if (!view)
            return;
        // The view is also the timer's context object: if it is destroyed before the event loop
        // turns, Qt drops the call, so the raw pointer captured here is not used after its widget
        // has gone. The anchor is captured by value for the same delay.
        QTimer::singleShot(0, view, guarded(logger, "DesktopShell::recordingRecoveryMenu", [view, anchor] {
                               desktop::DesktopRecordingRecoveryMenu::shared().show(view, anchor);
                           }));
    };
    // The way to bring up the main window is handed over as a callback, so the settings request
    // decides when to use it.
    actions.openSettings = [] { desktop::DesktopSettingsRequest::open([] { MainWindowManager::showOrRecreate(); }); };
    // Must come after the assignments above, or actions that are about to be set would be noted as
    // missing.
    WiringAudit::shared().note(actions.missing());
    return actions;
}

DesktopWindowTabBridge::DesktopWindowTabBridge(DesktopBridgeActions actions) : m_actions(std::move(actions)) {}

void DesktopWindowTabBridge::applyChrome(const webview::DesktopChromeUpdate &update)
{
    // Glass leaves the frame colour alone; the drag regions are the web
    // view's own (set before this runs).
    if (update.glass)
        return;
    WebAppBackground::shared().synchronizeFrameColor(update.windowColor);
}

void DesktopWindowTabBridge::updateLaunchAvatar(const QString &url, const QString &accent)
{
    // Calling an empty std::function throws, so an action left unset turns the page's request into
    // a no-op. The other actions are checked the same way.
    if (m_actions.updateLaunchAvatar)
        m_actions.updateLaunchAvatar(url, accent);
}

void DesktopWindowTabBridge::showRecordingRecoveryMenu(QWidget *view, const webview::BridgeBody &anchor)
{
    // Without a view the anchor means nothing.
    if (!view || !m_actions.showRecordingRecovery)
        return;
    // A separate copy, because the live action reads the anchor on a later turn of the event loop,
    // when the bridge message may be gone.
    QHash<QString, QString> rect;
    for (auto it = anchor.cbegin(); it != anchor.cend(); ++it)
        rect.insert(it.key(), it.value());
    m_actions.showRecordingRecovery(view, rect);
}

void DesktopWindowTabBridge::openSettings()
{
    if (m_actions.openSettings)
        m_actions.openSettings();
}

void DownloadsTabBridge::start(QWebEngineView *view, const QNetworkRequest &request,
                               const std::optional<QString> &filename)
{
    // Normally finds the service made along with the tab's view; a view that came from elsewhere
    // gets one here on its first download.
    webview::WebViewDownloads *downloads = downloadsOf(view);
    if (!downloads) {
        logger.warning(QStringLiteral("download without a web view dropped"));
        return;
    }
    // No filename is passed on as an empty string. A refusal is only logged: this call has no
    // result to give back to the page.
    if (!downloads->downloadFile(request, filename.value_or(QString())))
        logger.notice(QStringLiteral("bridge download refused for this address"));
}

telemetry::AppLogsResult AppLogsTabBridge::collectAppLogs(double hours) const
{
    return telemetry::collectAppLogs(hours);
}

webview::PromiseDropWebView *DesktopTabWebViews::make(const QString &tabId, bool usesDesktopShell,
                                                      const QUrl &webAppOrigin,
                                                      const std::optional<QString> &sessionToken)
{
    webview::PromiseDropWebView *view = webview::makeEngineTabWebView(tabId, usesDesktopShell, webAppOrigin, sessionToken);
    // Called for its side effect, the result is not needed: the service becomes the view's child,
    // where start() finds it later.
    downloadsOf(view);
    return view;
}

bool DesktopTabWebViews::interfaceIsMessaging() const
{
    return desktop::DesktopUIState::shared().isMessaging();
}

std::optional<QString> AuthTabSession::token() const
{
    return auth::SessionTokenCache::shared().current();
}

bool AuthTabSession::signedIn() const
{
    // Every phase other than SignedIn answers false. The phase and the token come from different
    // objects, so a cached token alone does not make this true.
    return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn;
}

void DesktopTabReloads::requestOptional(QWebEngineView *view, const QString &documentID, const QString &reason,
                                        std::function<bool()> isCurrent,
                                        std::function<void(std::optional<QImage>)> retainSnapshot,
                                        std::function<void(const QString &reason)> reload)
{
    // The text becomes an enum value for the coordinator and is turned back into text for the
    // caller's callback below, so the tab never handles the coordinator's type.
    const auto known = reloadReason(reason);
    desktop::WebEngineReloadWebView *target = reloadViewOf(view);
    // The adapter has already been looked up or made at this point, so a request dropped for its
    // reason or its missing callback can still leave one on the view. The other two callbacks are
    // passed on unchecked, even when empty.
    if (!known || !target || !reload) {
        logger.warning(QStringLiteral("optional reload dropped: reason=%1").arg(reason));
        return;
    }
    desktop::DesktopReloadCoordinator::shared().request(
        target, documentID, *known, std::move(isCurrent), std::move(retainSnapshot),
        [reload = std::move(reload)](desktop::DesktopReloadCoordinator::Reason why) {
            reload(desktop::DesktopReloadCoordinator::rawValue(why));
        });
}

// Searches for the adapter itself instead of calling reloadViewOf(), which would make one just to
// cancel nothing.
void DesktopTabReloads::cancelOptional(QWebEngineView *view)
{
    if (!view)
        return;
    // A view the coordinator never met has nothing to cancel.
    if (auto *target = view->findChild<desktop::WebEngineReloadWebView *>(QString(), Qt::FindDirectChildrenOnly))
        desktop::DesktopReloadCoordinator::shared().cancel(target);
}

void DesktopTabReloads::recordWebIntent(const QString &documentID, const QString &reason)
{
    desktop::DesktopReloadCoordinator::shared().recordWebIntent(documentID, reason);
}

void DesktopTabNavigation::openInBrowser(const QUrl &url)
{
    platform::BrowserOpener::shared().open(url);
}

void DesktopTabNavigation::openInDesktopHandler(const QUrl &url)
{
    platform::BrowserOpener::shared().openWithDesktopHandler(url);
}

void DesktopTabNavigation::webSessionLost(const QString &route)
{
    auth::AppConnectionCoordinator::shared().handle(auth::ConnectionInput::webSessionLost(route));
}

// Posts app-wide rather than calling the sign-in code, so the tab needs to know nothing of who
// carries the sign-out through.
void DesktopTabNavigation::requestSignOut()
{
    NotificationCenter::defaultCenter().post(NotificationName::signOutRequested);
}

void DesktopTabNavigation::recordingUploadDidNavigate()
{
    // A tab may still navigate while the root closes.
    if (ServiceRoot::exists())
        recording::RecordingUploadNavigation::shared().didNavigate();
}

} // namespace zelm::app
