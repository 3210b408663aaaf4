#pragma once

#include "core/Clock.h"

namespace zelm::auth {

// The tab host's reloads that a recovery asks for. Main thread, never fail.
class WebViewTabReloader {
public:
    virtual ~WebViewTabReloader() = default;

    // Reloads the active tab with its session cookies (reason "manual");
    // nothing without an active tab.
    virtual void reload() = 0;
    // Reloads (or queues the reload of) every tab whose last full load is
    // too old at `now`; nothing while a recording runs.
    virtual void reloadStaleTabs(WallTime now) = 0;

    // Until the tab host is installed there are no tabs to reload.
    class NoTabs;
};

class WebViewTabReloader::NoTabs final : public WebViewTabReloader {
public:
    void reload() override {}
    void reloadStaleTabs(WallTime) override {}
};

} // namespace zelm::auth
