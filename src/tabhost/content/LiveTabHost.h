#pragma once

#include "tabhost/handshake/ContentTabHost.h"
#include "tabhost/host/WebViewTabHost.h"

#include <QPointer>

#include <memory>

namespace zelm::tabhost {

class ActiveTabHistoryFeed;
class GenerationWebProfile;
class NavigationState;
class TabHostRecoveryReloader;

// The tab host as the main content view, its handshake and the navigation
// state see it: every hosted tab is a WebViewTabAdapter, which is also the
// content tab. Main thread.
class ContentTabHostAdapter final : public ContentTabHost {
public:
    explicit ContentTabHostAdapter(WebViewTabHost &host) : m_host(host) {}

    std::vector<ContentTab *> tabs() const override;
    ContentTab *activeTab() const override;
    QString tabIdForPath(const QString &path) const override { return WebViewTabHost::tabId(path); }
    ContentTab *activate(const QString &tabId, const QString &path) override;
    std::optional<PendingActivation> takePendingActivation() override;
    void replayPendingComposerIfAny() override { m_host.replayPendingComposerIfAny(); }
    bool canReuseAuthenticatedTabs() const override { return m_host.canReuseAuthenticatedTabs(); }
    bool recordAuthenticatedSession(unsigned long long expectedGeneration) override
    {
        return m_host.recordAuthenticatedSession(expectedGeneration);
    }
    void goBack() override { m_host.goBack(); }
    void goForward() override { m_host.goForward(); }
    void setUiPref(const QString &key, bool value) override { m_host.setUiPref(key, value); }

    static ContentTab *contentTab(HostedTab *tab) { return dynamic_cast<ContentTab *>(tab); }

private:
    WebViewTabHost &m_host;
};

// The application's one tab host with its content seam and navigation
// state. Main thread; a ServiceRoot instance.
class LiveTabHost {
public:
    // The app's: real web view tabs on the build's web application, the
    // session model, the desktop interface state, the recording upload
    // navigation, the reload coordinator, Analytics, the notification
    // bridge on the default centre, and each sign-in's own website data. A
    // main window is one that holds a tab container.
    static WebViewTabHost::Dependencies liveDependencies();

    explicit LiveTabHost(WebViewTabHost::Dependencies dependencies);
    ~LiveTabHost();
    LiveTabHost(const LiveTabHost &) = delete;
    LiveTabHost &operator=(const LiveTabHost &) = delete;

    // Made on first use with the live dependencies; also installs the tab
    // host's neighbours (installTabHostNeighbours). The root hands its tabs
    // the host through a HostTabBridge.
    static LiveTabHost &shared();
    // The same over other dependencies (a test's tabs on a stand-in of the
    // web application), made now unless shared() made it already.
    static LiveTabHost &shared(WebViewTabHost::Dependencies dependencies);

    WebViewTabHost &host() const { return *m_host; }
    ContentTabHostAdapter &contentHost() const { return *m_content; }
    // Made on first use, over the shared backend client; its history flags
    // follow the active tab.
    NavigationState &navigation();

    // For the desktop interface state's neighbours.
    bool hasTabs() const { return !m_host->tabs().empty(); }
    void resetTabsForInterfaceChange() { m_host->resetForInterfaceChange(); }

private:
    // Made over `dependencies`, with the host's neighbours installed.
    static std::unique_ptr<LiveTabHost> assemble(WebViewTabHost::Dependencies dependencies);

    std::unique_ptr<WebViewTabHost> m_host;
    std::unique_ptr<ContentTabHostAdapter> m_content;
    std::unique_ptr<NavigationState> m_navigation;
    std::unique_ptr<TabHostRecoveryReloader> m_recoveryReloader;
    std::unique_ptr<ActiveTabHistoryFeed> m_historyFeed;
};

// Makes `host` what the app's other areas reach: the connection recovery's
// tab reloader (RecoveryNeighbours; the returned object, which puts the
// stand-in back when it goes) and the optional-reload admission's pending
// native work (the host's pending composer and in-page navigation, for as
// long as the host lives). The caller keeps the reloader alive no longer
// than the current service root.
[[nodiscard]] std::unique_ptr<TabHostRecoveryReloader> installTabHostNeighbours(WebViewTabHost &host);

} // namespace zelm::tabhost
