#pragma once

namespace zelm::webview {

class WebViewTabCoordinator;

// The order a tab's parts stop in. Removal first silences everything that
// could still call the tab (bridge messages, navigation callbacks, pop-ups,
// resume work); destruction then lets the parts that hold the page go
// before the rest. Main thread.
class TabTeardown {
public:
    static void prepareForRemoval(WebViewTabCoordinator &coordinator);
    static void releasePage(WebViewTabCoordinator &coordinator);
};

} // namespace zelm::webview
