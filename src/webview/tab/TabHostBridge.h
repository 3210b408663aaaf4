#pragma once

#include <QtGlobal>

namespace zelm::webview {

class WebViewTab;

// The host that holds the tab. Main thread.
class TabHostBridge {
public:
    virtual ~TabHostBridge() = default;

    virtual bool isActive(const WebViewTab *tab) const = 0;
    virtual bool holds(const WebViewTab *tab) const = 0;
    virtual bool canReuseAuthenticatedTabs() const = 0;
    virtual void syncDocumentVisibility() = 0;
    virtual void recordDesktopPresentation(qint64 expectedSessionGeneration) = 0;
};

} // namespace zelm::webview
