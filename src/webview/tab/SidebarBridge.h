#pragma once

#include "webview/bridge/BridgeMessage.h"

namespace zelm::webview {

// The native sidebar's thread filters the page sets. Main thread.
class SidebarBridge {
public:
    virtual ~SidebarBridge() = default;

    virtual void applyThreads(const BridgeBody &body) = 0;
};

} // namespace zelm::webview
