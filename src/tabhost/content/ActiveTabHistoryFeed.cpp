/*
 * Keeps a navigation state current with whichever tab is active. Two lasting connections to the
 * host call followActiveTab, which swaps a second set of connections over to the active tab's own
 * signals and then refreshes. The tab's Back and Forward signals lead to refreshHistory, its path
 * signal to refreshCurrentPath.
 */
#include "tabhost/content/ActiveTabHistoryFeed.h"

#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/handshake/NavigationState.h"
#include "tabhost/host/WebViewTabHost.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "webview/tab/WebViewTab.h"

namespace zelm::tabhost {

namespace {
const Logger logger("navigation");
} // namespace

ActiveTabHistoryFeed::ActiveTabHistoryFeed(WebViewTabHost &host, NavigationState &navigation, QObject *parent)
    : QObject(parent), m_host(host), m_navigation(navigation)
{
    connectGuarded(&m_host, &WebViewTabHost::activeTabIdChanged, this, logger, "ActiveTabHistoryFeed::activeTab",
                   [this] { followActiveTab(); });
    // An evicted or dropped tab may have been the active one.
    connectGuarded(&m_host, &WebViewTabHost::tabsChanged, this, logger, "ActiveTabHistoryFeed::tabs",
                   [this] { followActiveTab(); });
    // Picks up a tab that was already active before the feed existed.
    followActiveTab();
}

ActiveTabHistoryFeed::~ActiveTabHistoryFeed()
{
    for (const QMetaObject::Connection &connection : m_tabConnections)
        QObject::disconnect(connection);
}

void ActiveTabHistoryFeed::followActiveTab()
{
    // The old connections go first even when the same tab is still active, as it may be after
    // tabsChanged; otherwise each call would add another set and one signal would refresh several
    // times.
    for (const QMetaObject::Connection &connection : m_tabConnections)
        QObject::disconnect(connection);
    m_tabConnections.clear();
    if (WebViewTabAdapter *adapter = WebViewTabAdapter::of(m_host.activeTab().get())) {
        webview::WebViewTab *tab = &adapter->tab();
        auto refresh = [this] { m_navigation.refreshHistory(); };
        m_tabConnections.push_back(connectGuarded(tab, &webview::WebViewTab::canGoBackChanged, this, logger,
                                                  "ActiveTabHistoryFeed::canGoBack", refresh));
        m_tabConnections.push_back(connectGuarded(tab, &webview::WebViewTab::canGoForwardChanged, this, logger,
                                                  "ActiveTabHistoryFeed::canGoForward", refresh));
        m_tabConnections.push_back(connectGuarded(tab, &webview::WebViewTab::pathChanged, this, logger,
                                                  "ActiveTabHistoryFeed::path",
                                                  [this] { m_navigation.refreshCurrentPath(); }));
    }
    // Refreshed outright, since a switch of tabs need not emit any signal from the new tab. This
    // also covers having no active web view tab, when nothing is connected above.
    m_navigation.refreshHistory();
    m_navigation.refreshCurrentPath();
}

} // namespace zelm::tabhost

#include "moc_ActiveTabHistoryFeed.cpp"
