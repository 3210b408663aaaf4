/*
 * Copies the active tab's start-up state into the interface state and gives that state a way to
 * reload the tab. A change of the active tab or of the tab list runs bind(), which moves the
 * signal connections to the current tab and then publishes. A later signal from that tab only
 * publishes, and publishing reads all values afresh, so the order of signals does not matter.
 */
#include "app/ActiveTabStartupFeed.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "mainwindow/views/DesktopInterfaceState.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/host/WebViewTabHost.h"
#include "webview/tab/WebViewTab.h"

namespace zelm {

namespace {

const Logger logger("ActiveTabStartupFeed");

webview::WebViewTab *activeWebViewTab(const tabhost::WebViewTabHost &host)
{
    auto *adapter = tabhost::WebViewTabAdapter::of(host.activeTab().get());
    return adapter ? &adapter->tab() : nullptr;
}

} // namespace

ActiveTabStartupFeed::ActiveTabStartupFeed(tabhost::WebViewTabHost &host, mainwindow::DesktopInterfaceState &desktop,
                                           QObject *parent)
    : QObject(parent), m_host(host), m_desktop(desktop)
{
    connectGuarded(&m_host, &tabhost::WebViewTabHost::activeTabIdChanged, this, logger,
                   "ActiveTabStartupFeed::activeTabChanged", [this] { bind(); });
    connectGuarded(&m_host, &tabhost::WebViewTabHost::tabsChanged, this, logger, "ActiveTabStartupFeed::tabsChanged",
                   [this] { bind(); });
    // The tab is looked up when the reload is asked for, so it reaches whichever is active then;
    // with none, nothing happens.
    m_desktop.setReloadActiveTab([this](const QString &reason) {
        if (const auto tab = m_host.activeTab())
            tab->reload(reason);
    });
    bind();
}

ActiveTabStartupFeed::~ActiveTabStartupFeed()
{
    // The callback captures this, so it must not stay behind. The interface state has to outlive
    // the feed for these two calls.
    m_desktop.setReloadActiveTab({});
    m_desktop.setActiveTab(std::nullopt);
}

void ActiveTabStartupFeed::bind()
{
    // Dropping the old connections first makes it harmless to bind the same tab twice.
    for (const auto &connection : m_tabConnections)
        disconnect(connection);
    m_tabConnections.clear();
    if (webview::WebViewTab *tab = activeWebViewTab(m_host)) {
        using Tab = webview::WebViewTab;
        for (auto signal : {&Tab::desktopStartupReadyChanged, &Tab::desktopStartupFailedChanged,
                            &Tab::desktopHasUsableContentChanged, &Tab::desktopRecoverySnapshotChanged,
                            &Tab::desktopRecoveryShowsProgressChanged})
            m_tabConnections.push_back(
                connectGuarded(tab, signal, this, logger, "ActiveTabStartupFeed::tabChanged", [this] { publish(); }));
    }
    publish();
}

void ActiveTabStartupFeed::publish()
{
    const webview::WebViewTab *tab = activeWebViewTab(m_host);
    if (!tab) {
        // No value means no web tab is active, which differs from a tab whose flags are all false.
        m_desktop.setActiveTab(std::nullopt);
        return;
    }
    mainwindow::DesktopTabStartup startup;
    startup.startupReady = tab->desktopStartupReady();
    startup.hasUsableContent = tab->desktopHasUsableContent();
    startup.startupFailed = tab->desktopStartupFailed();
    startup.hasRecoverySnapshot = tab->desktopRecoverySnapshot() != nullptr;
    startup.recoveryShowsProgress = tab->desktopRecoveryShowsProgress();
    m_desktop.setActiveTab(startup);
}

} // namespace zelm

#include "moc_ActiveTabStartupFeed.cpp"
