#pragma once

#include "desktop/state/DesktopUIState.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/tab/DiagnosticsBridge.h"
#include "webview/tab/DownloadsBridge.h"
#include "webview/tab/WebViewTabServices.h"
#include "webview/tab/WindowBridge.h"

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace zelm::app {

// What the live tab host lends the desktop shell: whether it holds tabs and
// the reset the first interface resolution asks of it. Set by whoever makes
// the live host; until then there are no tabs and nothing to reset.
struct DesktopTabHostHooks {
    std::function<bool()> hasTabs;
    std::function<void()> resetTabsForInterfaceChange;

    static void install(DesktopTabHostHooks hooks);
    static const DesktopTabHostHooks &current();
};

// The desktop interface state's neighbours over the live services: the
// window drag monitor, the launch avatar's Dock icon and the tab host hooks.
desktop::DesktopUIState::Neighbours desktopUINeighbours();

// The page's desktop actions that reach native services.
struct DesktopBridgeActions {
    std::function<void(const QString &url, const QString &accent)> updateLaunchAvatar;
    // The anchor in the view's coordinates ("x", "y", "width", "height").
    std::function<void(QWidget *view, const QHash<QString, QString> &anchor)> showRecordingRecovery;
    std::function<void()> openSettings;

    static DesktopBridgeActions live();
};

// The page's window actions: the chrome's frame colour reaches the
// background (a glass update reports none), the launch avatar, the
// recordings menu under the asking view, and the settings.
class DesktopWindowTabBridge final : public webview::WindowBridge {
public:
    explicit DesktopWindowTabBridge(DesktopBridgeActions actions);

    void applyChrome(const webview::DesktopChromeUpdate &update) override;
    void updateLaunchAvatar(const QString &url, const QString &accent) override;
    void showRecordingRecoveryMenu(QWidget *view, const webview::BridgeBody &anchor) override;
    void openSettings() override;

private:
    DesktopBridgeActions m_actions;
};

// The page's downloads, through the asking view's downloads service (made
// with the view).
class DownloadsTabBridge final : public webview::DownloadsBridge {
public:
    void start(QWebEngineView *view, const QUrl &url, const std::optional<QString> &filename) override;
};

// The app's own logs from the journal.
class AppLogsTabBridge final : public webview::DiagnosticsBridge {
public:
    telemetry::AppLogsResult collectAppLogs(double hours) const override;
};

// The tab services over `base`: interface state, optional reloads, session,
// web session loss and every web view's downloads service.
webview::WebViewTabServices desktopTabServices(webview::WebViewTabServices base);

// Installs desktopTabServices over the current services with the live actions.
void installDesktopTabServices();

} // namespace zelm::app
