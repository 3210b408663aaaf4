#pragma once

#include "webview/tab/DesktopDocumentNavigationState.h"

#include <QString>
#include <QUrl>

#include <optional>

class QNetworkRequest;

namespace zelm::webview {

class WebViewTabCoordinator;

// The tab's full loads: a first or explicit load, the load of a URL, the
// reload that keeps the session's credentials (and the fragment the page
// had), each recorded as a navigation this tab asked for. Main thread.
class TabLoads {
public:
    explicit TabLoads(WebViewTabCoordinator &coordinator) : m_coordinator(coordinator) {}

    void load(const QUrl &url);
    void performLoad(const QUrl &url);
    void reloadPreservingAuth(const QString &reason);
    void loadRequest(const QNetworkRequest &request);
    void recordNavigationRequest(NavigationID navigation);

    // The fragment to put back once the reloaded document finished.
    std::optional<QString> pendingFragmentRestore() const { return m_pendingFragmentRestore; }
    void setPendingFragmentRestore(std::optional<QString> fragment) { m_pendingFragmentRestore = std::move(fragment); }

private:
    WebViewTabCoordinator &m_coordinator;
    std::optional<QString> m_pendingFragmentRestore;
};

} // namespace zelm::webview
