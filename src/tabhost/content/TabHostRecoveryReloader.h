#pragma once

#include "auth/recovery/WebViewTabReloader.h"

#include <QPointer>

namespace zelm::auth {
class RecoveryNeighbours;
}

namespace zelm::tabhost {

class WebViewTabHost;

// The tab host as the connection recovery's reloader: the active tab after
// a web-session recovery, the stale tabs after a foreground recovery.
// Installs itself in `neighbours` and puts the stand-in back when it goes;
// with the host gone it reloads nothing. Main thread.
class TabHostRecoveryReloader final : public auth::WebViewTabReloader {
public:
    TabHostRecoveryReloader(WebViewTabHost &host, auth::RecoveryNeighbours &neighbours);
    ~TabHostRecoveryReloader() override;
    TabHostRecoveryReloader(const TabHostRecoveryReloader &) = delete;
    TabHostRecoveryReloader &operator=(const TabHostRecoveryReloader &) = delete;

    void reload() override;
    void reloadStaleTabs(WallTime now) override;

private:
    QPointer<WebViewTabHost> m_host;
    auth::RecoveryNeighbours &m_neighbours;
};

} // namespace zelm::tabhost
