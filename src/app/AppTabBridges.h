#pragma once

#include "webview/tab/WebViewTabBridges.h"

#include <memory>

namespace zelm::sidebar {
class SidebarThreadPrefs;
}
namespace zelm::tabhost {
class WebViewTabHost;
class WebViewThemeBinding;
} // namespace zelm::tabhost

namespace zelm::app {

class VoiceServices;

// Every area of the app that the tabs' bridge reaches, composed once and
// handed to the tabs. Made before the tab host (a ServiceRoot instance), so
// it outlives every tab; it takes its areas back from the tabs when it goes.
// Main thread.
class AppTabBridges {
public:
    AppTabBridges();
    ~AppTabBridges();
    AppTabBridges(const AppTabBridges &) = delete;
    AppTabBridges &operator=(const AppTabBridges &) = delete;

    // Composes the app's areas over the shared services and these, and
    // installs them for every tab; each one given here is guarded (it may
    // go first). Once: a second call keeps the first composition.
    void install(tabhost::WebViewTabHost &host, tabhost::WebViewThemeBinding &theme,
                 sidebar::SidebarThreadPrefs &sidebarPrefs, VoiceServices &voice);
    // What the tabs reach; every area set once installed.
    const webview::WebViewTabBridges &composed() const { return m_composed; }

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
    webview::WebViewTabBridges m_composed;
    bool m_installed = false;
};

} // namespace zelm::app
