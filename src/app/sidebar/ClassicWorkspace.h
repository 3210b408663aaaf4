#pragma once

#include "sidebar/SidebarThreadPrefs.h"
#include "webview/tab/SidebarBridge.h"

#include <QPointer>

namespace zelm::tabhost {
class NavigationState;
}
namespace zelm::sidebar {
class SidebarModel;
class SidebarSplitView;
class SidebarView;
} // namespace zelm::sidebar

namespace zelm::app {

// Ties the classic workspace to the navigation state: the sidebar follows
// the active path, the split view follows the collapsed flag (and its Show
// Sidebar button clears it), and entering the document editor collapses the
// sidebar while leaving it opens it again. All connections end with `split`.
void wireClassicWorkspace(tabhost::NavigationState &navigation, sidebar::SidebarModel &model,
                          sidebar::SidebarView &view, sidebar::SidebarSplitView &split);

// The page's "sidebarThreads" sets `prefs`; dropped once `prefs` is gone.
class SidebarTabBridge final : public webview::SidebarBridge {
public:
    explicit SidebarTabBridge(sidebar::SidebarThreadPrefs &prefs);

    void applyThreads(const webview::BridgeBody &body) override;

private:
    QPointer<sidebar::SidebarThreadPrefs> m_prefs;
};

} // namespace zelm::app
