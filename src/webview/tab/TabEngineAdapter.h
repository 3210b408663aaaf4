#pragma once

#include "webview/tab/DesktopDocumentNavigationState.h"

#include <QUrl>
#include <QWebEnginePage>

#include <optional>
#include <utility>

class QWebEngineLoadingInfo;

namespace zelm::webview {

class WebViewTabCoordinator;

// Turns Qt WebEngine's page signals into the tab's navigation callbacks:
// gives each main-frame navigation an identity, follows the one in flight
// and ends it as committed, finished or failed. Main thread.
class TabEngineAdapter {
public:
    explicit TabEngineAdapter(WebViewTabCoordinator &coordinator) : m_coordinator(coordinator) {}

    // Follows `page`'s signals for as long as the coordinator lives.
    void connect(QWebEnginePage *page);

    // A load this tab asks for: its navigation identity, given to the first
    // main-frame request that follows.
    NavigationID startRequestedLoad(const QUrl &expectedURL);
    // The engine accepted a main-frame navigation.
    void mainFrameNavigationAccepted(const QUrl &url, QWebEnginePage::NavigationType type);
    void loadingChanged(const QWebEngineLoadingInfo &info);
    void urlChanged(const QUrl &url);
    // The engine forgot the navigation in flight (its renderer ended, or
    // the tab goes).
    void forgetPending() { m_pending.reset(); }

private:
    struct Pending {
        NavigationID id;
        QUrl url;
        bool committed = false;
        bool started = false;
    };

    WebViewTabCoordinator &m_coordinator;
    NavigationID m_nextNavigation = 1;
    std::optional<Pending> m_pending;
    // A load this tab asked for, waiting for its first main-frame request.
    std::optional<std::pair<NavigationID, QUrl>> m_requested;
};

} // namespace zelm::webview
