#pragma once

#include "webview/tab/TabHostBridge.h"

#include <QPointer>

namespace zelm::tabhost {

class WebViewTabHost;

// What a tab asks of the host that holds it, answered by `host`. With the
// host gone the answers are "not active", "not in the host" and "not
// reusable", and its commands are dropped. Main thread.
class HostTabBridge final : public webview::TabHostBridge {
public:
    explicit HostTabBridge(WebViewTabHost &host);

    bool isActive(const webview::WebViewTab *tab) const override;
    bool holds(const webview::WebViewTab *tab) const override;
    bool canReuseAuthenticatedTabs() const override;
    void syncDocumentVisibility() override;
    // The page presented the desktop workspace under this session
    // generation; a negative one is dropped.
    void recordDesktopPresentation(qint64 expectedSessionGeneration) override;

private:
    QPointer<WebViewTabHost> m_host;
};

} // namespace zelm::tabhost
