#pragma once

#include "webview/tab/WebViewTabBridges.h"

namespace zelm::test {

// The tabs reach `bridges` while this lives, and the stand-ins after.
class TabBridgesScope {
public:
    explicit TabBridgesScope(const webview::WebViewTabBridges &bridges = {}) { install(bridges); }
    ~TabBridgesScope() { webview::WebViewTabBridges::install({}); }
    TabBridgesScope(const TabBridgesScope &) = delete;
    TabBridgesScope &operator=(const TabBridgesScope &) = delete;

    void install(const webview::WebViewTabBridges &bridges) { webview::WebViewTabBridges::install(bridges); }
};

} // namespace zelm::test
