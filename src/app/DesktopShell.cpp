#include "app/DesktopShell.h"

#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "desktop/chrome/WindowDragMonitor.h"
#include "desktop/launch/DesktopLaunchAvatar.h"
#include "desktop/recordingmenu/DesktopRecordingRecoveryMenu.h"
#include "desktop/reload/DesktopReloadCoordinator.h"
#include "desktop/reload/WebEngineReloadWebView.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "telemetry/diagnostics/DiagnosticsBundle.h"
#include "design/WebAppBackground.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/engine/WebViewDownloads.h"

#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace zelm::app {

namespace {

const Logger logger("desktop-shell");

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
    if (auto *existing = view->findChild<desktop::WebEngineReloadWebView *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new desktop::WebEngineReloadWebView(view);
}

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
    if (!view || !view->page())
        return nullptr;
    if (auto *existing = view->findChild<webview::WebViewDownloads *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new webview::WebViewDownloads(*view->page()->profile(), view->page(), view, view);
}

// The web view that holds the focus, else the active window.
QWidget *focusedWebView()
{
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (qobject_cast<QWebEngineView *>(widget))
            return widget;
    }
    return QApplication::activeWindow();
}

} // namespace

void DesktopTabHostHooks::install(DesktopTabHostHooks hooks) { installedHooks() = std::move(hooks); }

const DesktopTabHostHooks &DesktopTabHostHooks::current() { return installedHooks(); }

desktop::DesktopUIState::Neighbours desktopUINeighbours()
{
    desktop::DesktopUIState::Neighbours neighbours;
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
        QTimer::singleShot(0, view, guarded(logger, "DesktopShell::recordingRecoveryMenu", [view, anchor] {
                               desktop::DesktopRecordingRecoveryMenu::shared().show(view, anchor);
                           }));
    };
    actions.openSettings = [] { desktop::DesktopSettingsRequest::open([] { MainWindowManager::showOrRecreate(); }); };
    actions.sendingView = focusedWebView;
    return actions;
}

bool routeDesktopBridgeAction(const DesktopBridgeActions &actions, const QString &action,
                              const webview::BridgeBody &body)
{
    if (action == QLatin1String("desktopLaunchAvatar")) {
        if (actions.updateLaunchAvatar)
            actions.updateLaunchAvatar(body.value(QStringLiteral("url")), body.value(QStringLiteral("accent")));
        return true;
    }
    if (action == QLatin1String("desktopRecordingRecovery")) {
        QWidget *view = actions.sendingView ? actions.sendingView() : nullptr;
        // Without a view the anchor means nothing.
        if (!view || !actions.showRecordingRecovery)
            return true;
        QHash<QString, QString> anchor;
        for (auto it = body.cbegin(); it != body.cend(); ++it)
            anchor.insert(it.key(), it.value());
        actions.showRecordingRecovery(view, anchor);
        return true;
    }
    if (action == QLatin1String("desktopControls")) {
        if (actions.openSettings)
            actions.openSettings();
        return true;
    }
    return false;
}

void applyDesktopChrome(const webview::DesktopChromeUpdate &update)
{
    // Glass leaves the frame colour alone; the drag regions are the web
    // view's own (set before this hook runs).
    if (update.glass)
        return;
    WebAppBackground::shared().synchronizeFrameColor(update.windowColor);
}

webview::WebViewTabServices desktopTabServices(webview::WebViewTabServices services, DesktopBridgeActions actions)
{
    services.interfaceIsMessaging = [] { return desktop::DesktopUIState::shared().isMessaging(); };
    services.sessionSignedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };

    services.requestOptionalReload = [](QWebEngineView *view, const QString &documentID, const QString &reason,
                                        std::function<bool()> isCurrent,
                                        std::function<void(std::optional<QImage>)> retainSnapshot,
                                        std::function<void(const QString &)> reload) {
        const auto known = reloadReason(reason);
        desktop::WebEngineReloadWebView *target = reloadViewOf(view);
        if (!known || !target || !reload) {
            logger.warning(QStringLiteral("optional reload dropped: reason=%1").arg(reason));
            return;
        }
        desktop::DesktopReloadCoordinator::shared().request(
            target, documentID, *known, std::move(isCurrent), std::move(retainSnapshot),
            [reload = std::move(reload)](desktop::DesktopReloadCoordinator::Reason why) {
                reload(desktop::DesktopReloadCoordinator::rawValue(why));
            });
    };
    services.cancelOptionalReload = [](QWebEngineView *view) {
        if (!view)
            return;
        // A view the coordinator never met has nothing to cancel.
        if (auto *target = view->findChild<desktop::WebEngineReloadWebView *>(QString(), Qt::FindDirectChildrenOnly))
            desktop::DesktopReloadCoordinator::shared().cancel(target);
    };
    services.recordWebIntent = [](const QString &documentID, const QString &reason) {
        desktop::DesktopReloadCoordinator::shared().recordWebIntent(documentID, reason);
    };

    services.webSessionLost = [](const QString &route) {
        auth::AppConnectionCoordinator::shared().handle(auth::ConnectionInput::webSessionLost(route));
    };
    // Every tab handles its downloads from the start, not only once the
    // page asks for one.
    services.makeWebView = [make = services.makeWebView](const QString &tabId, bool usesDesktopShell,
                                                          const QUrl &origin, const std::optional<QString> &token) {
        webview::PromiseDropWebView *view = make(tabId, usesDesktopShell, origin, token);
        downloadsOf(view);
        return view;
    };
    services.startDownload = [](QWebEngineView *view, const QUrl &url, const std::optional<QString> &filename) {
        webview::WebViewDownloads *downloads = downloadsOf(view);
        if (!downloads) {
            logger.warning(QStringLiteral("download without a web view dropped"));
            return;
        }
        if (!downloads->downloadFile(url, filename.value_or(QString())))
            logger.notice(QStringLiteral("bridge download refused for this address"));
    };
    services.collectAppLogs = [](double hours) { return telemetry::collectAppLogs(hours); };

    // Actions that are not the desktop shell's keep the earlier route.
    services.bridgeAction = [actions = std::move(actions), earlier = services.bridgeAction](
                                const QString &action, const webview::BridgeBody &body) {
        if (routeDesktopBridgeAction(actions, action, body))
            return;
        if (earlier)
            earlier(action, body);
    };
    services.applyDesktopChrome = [earlier = services.applyDesktopChrome](const webview::DesktopChromeUpdate &update) {
        applyDesktopChrome(update);
        if (earlier)
            earlier(update);
    };
    return services;
}

void installDesktopTabServices()
{
    webview::WebViewTabServices::install(
        desktopTabServices(webview::WebViewTabServices::current(), DesktopBridgeActions::live()));
}

} // namespace zelm::app
