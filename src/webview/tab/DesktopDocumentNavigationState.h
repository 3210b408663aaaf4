#pragma once

#include <cstdint>
#include <optional>

namespace zelm::webview {

// Identity of one main-frame navigation of a tab's web view; the tab hands
// them out (the engine has no navigation objects).
using NavigationID = std::uint64_t;

// Which navigation a desktop-shell tab waits for: the one it asked for
// (requested) and the one that started (provisional). Callbacks of any other
// navigation are ignored while a request is pending.
struct DesktopDocumentNavigationState {
    std::optional<NavigationID> requestedID;
    std::optional<NavigationID> provisionalID;

    void requested(NavigationID id) { requestedID = id; }

    bool began(NavigationID id)
    {
        if (requestedID && *requestedID != id)
            return false;
        requestedID.reset();
        provisionalID = id;
        return true;
    }

    bool completed(NavigationID id)
    {
        if (requestedID && *requestedID != id)
            return false;
        if (provisionalID == id || requestedID == id) {
            invalidate();
            return true;
        }
        return false;
    }

    void invalidate()
    {
        requestedID.reset();
        provisionalID.reset();
    }

    bool operator==(const DesktopDocumentNavigationState &) const = default;
};

} // namespace zelm::webview
