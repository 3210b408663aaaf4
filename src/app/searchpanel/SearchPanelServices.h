#pragma once

#include "app/searchpanel/SearchPanelQuickLaunch.h"
#include "desktop/tray/TrayCommands.h"
#include "platform/capture/ScreenCaptureManager.h"
#include "searchpanel/DesktopSearchPanel.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/tab/SearchPanelBridge.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zelm::auth {
class WebAuthService;
}

namespace zelm::app {

// The web search panel and screen capture of the running app: the panel on
// the app's session, tab host, reload coordinator, recorder and voice
// hooks, torn down on sign-out and when the desktop-shell interface ends.
// One per process (a ServiceRoot instance). Main thread.
class SearchPanelServices : public QObject {
    Q_OBJECT
public:
    // On the build's web origin, handing the session over through the live
    // web authentication.
    SearchPanelServices();
    // On another web origin, through `handover` (a test's stand-in of the
    // service; hosts are build constants in the app).
    SearchPanelServices(QString webOrigin, std::unique_ptr<auth::WebAuthService> handover);
    ~SearchPanelServices() override;

    static SearchPanelServices &shared();

    searchpanel::DesktopSearchPanel &panel() { return *m_panel; }
    // The app's recording as the panel's page shows and drives it.
    searchpanel::SearchPanelRecorder &recorder() { return *m_recorder; }
    platform::ScreenCaptureManager &capture();
    // The required neighbours left empty, for the root's check at start.
    QStringList missingDependencies() const;

    // The menu's "Search" and the tray's "Search Zelm": the panel in the
    // desktop-shell interface; otherwise the quick-launch hook.
    void toggleSearch();
    // The tray's capture rows.
    void performCapture(platform::CaptureMode mode);

    // The quick-launch panel, where Search and captures go in the classic
    // interface. Its owner sits above this floor and installs it once it
    // exists (installQuickLaunch); it outlives these services' use of it.
    // Required of the assembled app (listed by missingDependencies until
    // then); before that Search and captures bring the main window forward.
    void setQuickLaunch(SearchPanelQuickLaunch &quickLaunch) { m_quickLaunch = &quickLaunch; }
    // Optional: the voice panel's own entry for the page's four voice
    // actions; when unset they go to the tabs' voice hook, which reaches
    // the same panel.
    std::function<void(const webview::BridgeBody &body)> voiceMessage;

private:
    std::unique_ptr<auth::WebAuthService> m_auth;
    std::unique_ptr<searchpanel::SearchPanelRecorder> m_recorder;
    std::unique_ptr<searchpanel::DesktopSearchPanel> m_panel;
    QStringList m_missing;
    SearchPanelQuickLaunch *m_quickLaunch = nullptr;
};

// The app's one screen-capture service (a ServiceRoot instance): the
// session's backend, its completed captures to Analytics. The quick-launch
// panel is handed this one.
platform::ScreenCaptureManager &screenCaptureManager();

// The page's search actions, for the shared panel.
class SearchPanelTabBridge final : public webview::SearchPanelBridge {
public:
    void toggle() override;
    void prewarmAfterReveal() override;
    void requestContext() override;
    void updateContext(const QString &json) override;
    void deliverResult(const QString &json) override;
};

// The panel behind the global shortcuts and the call's state; the reload
// coordinator waits while the panel or a capture needs the main document.
void installSearchPanelServices();
// The tray's "Search Zelm" and capture rows.
void installSearchPanelTrayCommands(TrayCommands &commands);

} // namespace zelm::app
