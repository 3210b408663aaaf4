#pragma once

#include "app/lifecycle/DelegateTabResume.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QStringList>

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

// Every area of the app that the tabs' bridge reaches, and the tabs' own
// plumbing (web views, session, reloads, navigation, resume), composed once
// and handed to the tabs. Made before the tab host (a ServiceRoot instance), so
// it outlives every tab; it takes its areas back from the tabs when it goes.
// Main thread.
class AppTabBridges {
public:
    AppTabBridges();
    ~AppTabBridges();
    AppTabBridges(const AppTabBridges &) = delete;
    AppTabBridges &operator=(const AppTabBridges &) = delete;

    // The root's instance.
    static AppTabBridges &shared();

    // Composes the app's areas over the shared services and these, and
    // installs them for every tab; each one given here is guarded (it may
    // go first). Once: a second call keeps the first composition.
    void install(tabhost::WebViewTabHost &host, tabhost::WebViewThemeBinding &theme,
                 sidebar::SidebarThreadPrefs &sidebarPrefs, VoiceServices &voice);
    // What the tabs reach; every area set once installed.
    const webview::WebViewTabBridges &composed() const { return m_composed; }
    // The tabs' resume work, installed with the rest; the delegate, made
    // later, is attached to it.
    DelegateTabResume &resume() { return m_resume; }
    // "AppTabBridges" until installed, and the resume's delegate until attached.
    QStringList missingDependencies() const;

private:
    struct Parts;
    DelegateTabResume m_resume;
    std::unique_ptr<Parts> m_parts;
    webview::WebViewTabBridges m_composed;
    bool m_installed = false;
};

} // namespace zelm::app
