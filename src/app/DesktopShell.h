#pragma once

#include "core/MissingDependencies.h"
#include "desktop/state/DesktopUIState.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/tab/DiagnosticsBridge.h"
#include "webview/tab/DownloadsBridge.h"
#include "webview/tab/TabNavigation.h"
#include "webview/tab/TabReloads.h"
#include "webview/tab/TabSession.h"
#include "webview/tab/TabWebViews.h"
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

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("DesktopTabHostHooks"))
            .require("hasTabs", hasTabs)
            .require("resetTabsForInterfaceChange", resetTabsForInterfaceChange)
            .names();
    }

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

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("DesktopBridgeActions"))
            .require("updateLaunchAvatar", updateLaunchAvatar)
            .require("showRecordingRecovery", showRecordingRecovery)
            .require("openSettings", openSettings)
            .names();
    }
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
    void start(QWebEngineView *view, const QNetworkRequest &request, const std::optional<QString> &filename) override;
};

// The app's own logs from the journal.
class AppLogsTabBridge final : public webview::DiagnosticsBridge {
public:
    telemetry::AppLogsResult collectAppLogs(double hours) const override;
};

// Every tab's web view from the engine, with its downloads service from the
// start (not only once the page asks for one); new tabs take the desktop
// shell while the interface is the messaging one.
class DesktopTabWebViews final : public webview::TabWebViews {
public:
    webview::PromiseDropWebView *make(const QString &tabId, bool usesDesktopShell, const QUrl &webAppOrigin,
                                      const std::optional<QString> &sessionToken) override;
    bool interfaceIsMessaging() const override;
};

// The session as the sign-in sees it: its phase, and the token cached in
// memory.
class AuthTabSession final : public webview::TabSession {
public:
    std::optional<QString> token() const override;
    bool signedIn() const override;
};

// The tabs' optional reloads through the desktop reload coordinator, one
// adapter per web view.
class DesktopTabReloads final : public webview::TabReloads {
public:
    void requestOptional(QWebEngineView *view, const QString &documentID, const QString &reason,
                         std::function<bool()> isCurrent, std::function<void(std::optional<QImage>)> retainSnapshot,
                         std::function<void(const QString &reason)> reload) override;
    void cancelOptional(QWebEngineView *view) override;
    void recordWebIntent(const QString &documentID, const QString &reason) override;
};

// Leaving links to the system browser and the desktop's handlers, a lost
// web session to connection recovery, sign-out app-wide, and navigations
// to the recording upload.
class DesktopTabNavigation final : public webview::TabNavigation {
public:
    void openInBrowser(const QUrl &url) override;
    void openInDesktopHandler(const QUrl &url) override;
    void webSessionLost(const QString &route) override;
    void requestSignOut() override;
    void recordingUploadDidNavigate() override;
};

} // namespace zelm::app
