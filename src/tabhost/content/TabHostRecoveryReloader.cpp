/*
 * Passes the connection recovery's reload requests on to the tab host for as long as that host
 * exists, being installed in the neighbours from construction to destruction.
 */
#include "tabhost/content/TabHostRecoveryReloader.h"

#include "tabhost/host/WebViewTabHost.h"

#include "auth/recovery/RecoveryNeighbours.h"

namespace zelm::tabhost {

TabHostRecoveryReloader::TabHostRecoveryReloader(WebViewTabHost &host, auth::RecoveryNeighbours &neighbours)
    : m_host(&host), m_neighbours(neighbours)
{
    m_neighbours.install(*this);
}

// The neighbours are held by reference, so they must still be alive here.
TabHostRecoveryReloader::~TabHostRecoveryReloader() { m_neighbours.uninstall(*this); }

void TabHostRecoveryReloader::reload()
{
    if (m_host)
        m_host->reload();
}

void TabHostRecoveryReloader::reloadStaleTabs(WallTime now)
{
    if (m_host)
        m_host->reloadStaleTabs(now);
}

} // namespace zelm::tabhost
