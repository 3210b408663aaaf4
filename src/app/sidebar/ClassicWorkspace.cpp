/*
 * Keeps the collapsed flag in the navigation state as the one source for both views: the Show
 * Sidebar button and the path rule only write it there, and its change signal updates the split
 * view and the sidebar together.
 */
#include "app/sidebar/ClassicWorkspace.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "sidebar/NavRules.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/views/SidebarSplitView.h"
#include "sidebar/views/SidebarView.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/bridge/BridgeMessage.h"

#include <memory>

namespace zelm::app {

namespace {
const Logger logger("sidebar");
}

void wireClassicWorkspace(tabhost::NavigationState &navigation, sidebar::SidebarModel &model,
                          sidebar::SidebarView &view, sidebar::SidebarSplitView &split)
{
    // The lambdas hold raw pointers, so the view and the model must live as long as these
    // connections.
    sidebar::SidebarSplitView *splitView = &split;
    sidebar::SidebarView *sidebarView = &view;
    const auto applyCollapsed = [splitView, sidebarView](bool collapsed) {
        splitView->setCollapsed(collapsed);
        sidebarView->setCollapsed(collapsed);
    };
    // The signal reports only later changes, so the present state is applied once by hand.
    applyCollapsed(navigation.sidebarCollapsed());
    connectGuarded(&navigation, &tabhost::NavigationState::sidebarCollapsedChanged, splitView, logger,
                   "ClassicWorkspace::collapsed", applyCollapsed);
    connectGuarded(splitView, &sidebar::SidebarSplitView::showSidebarRequested, splitView, logger,
                   "ClassicWorkspace::showSidebar", [&navigation] { navigation.setSidebarCollapsed(false); });
    // Shared so that the previous path outlives this function and can be changed from inside the
    // slot.
    auto lastPath = std::make_shared<QString>(navigation.currentPath());
    sidebar::SidebarModel *sidebarModel = &model;
    connectGuarded(&navigation, &tabhost::NavigationState::currentPathChanged, splitView, logger,
                   "ClassicWorkspace::path", [&navigation, sidebarModel, lastPath](const QString &path) {
                       // Going from A to B to C, the rule sees (A, B) and then (B, C).
                       const QString old = std::exchange(*lastPath, path);
                       // With no value the flag stays as it was, keeping the user's choice.
                       if (const auto collapsed = sidebar::NavRules::collapseForPathChange(old, path))
                           navigation.setSidebarCollapsed(*collapsed);
                       sidebarModel->currentPathChanged();
                   });
}

SidebarTabBridge::SidebarTabBridge(sidebar::SidebarThreadPrefs &prefs) : m_prefs(&prefs) {}

void SidebarTabBridge::applyThreads(const webview::BridgeBody &body)
{
    if (m_prefs)
        m_prefs->apply(body);
}

} // namespace zelm::app
