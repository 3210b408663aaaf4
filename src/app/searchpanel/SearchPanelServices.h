#pragma once

#include "desktop/tray/TrayCommands.h"
#include "platform/capture/ScreenCaptureManager.h"
#include "searchpanel/DesktopSearchPanel.h"
#include "webview/bridge/BridgeMessage.h"

#include <QObject>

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
    SearchPanelServices();
    ~SearchPanelServices() override;

    static SearchPanelServices &shared();

    searchpanel::DesktopSearchPanel &panel() { return *m_panel; }
    // The app's recording as the panel's page shows and drives it.
    searchpanel::SearchPanelRecorder &recorder() { return *m_recorder; }
    platform::ScreenCaptureManager &capture();

    // The menu's "Search" and the tray's "Search Zelm": the panel in the
    // desktop-shell interface; otherwise the quick-launch hook.
    void toggleSearch();
    // The tray's capture rows.
    void performCapture(platform::CaptureMode mode);

    // Where the quick-launch panel's toggle goes in the classic interface
    // (its owner installs it); empty brings the main window forward.
    std::function<void()> toggleQuickLaunch;
    // Where a capture goes in the classic interface (the quick-launch
    // panel's, installed by its owner); empty brings the main window forward.
    std::function<void(platform::CaptureMode mode)> quickLaunchCapture;
    // The voice panel's entry for the page's four voice actions (its owner
    // installs it); empty hands them to the tabs' voice hook.
    std::function<void(const webview::BridgeBody &body)> voiceMessage;

private:
    std::unique_ptr<auth::WebAuthService> m_auth;
    std::unique_ptr<searchpanel::SearchPanelRecorder> m_recorder;
    std::unique_ptr<searchpanel::DesktopSearchPanel> m_panel;
};

// The app's one screen-capture service (a ServiceRoot instance): the
// session's backend, its completed captures to Analytics. The quick-launch
// panel is handed this one.
platform::ScreenCaptureManager &screenCaptureManager();

// The page's search actions reach the panel (toggleDesktopSearchPanel,
// prewarmSearchPanel, requestSearchContext, updateSearchContext,
// deliverSearchResult); the reload coordinator waits while the panel or a
// capture needs the main document.
void installSearchPanelServices();
// The tray's "Search Zelm" and capture rows.
void installSearchPanelTrayCommands(TrayCommands &commands);

} // namespace zelm::app
