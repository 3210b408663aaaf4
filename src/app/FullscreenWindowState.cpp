/*
 * Connects the root view's full-screen signal to a handler that looks up the active tab when the
 * signal arrives, so switching tabs needs no new connection.
 */
#include "app/FullscreenWindowState.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "mainwindow/views/RootView.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/host/WebViewTabHost.h"
#include "webview/tab/WebViewTab.h"

namespace zelm {

namespace {
const Logger logger("root");
} // namespace

void followFullscreen(mainwindow::RootView &view, tabhost::WebViewTabHost &host)
{
    connectGuarded(&view, &mainwindow::RootView::mainWindowFullscreenChanged, &view, logger, "followFullscreen",
                   [&host] {
                       // Without a web tab adapter there is no page to tell, and the change is
                       // skipped.
                       if (auto *tab = tabhost::WebViewTabAdapter::of(host.activeTab().get()))
                           tab->tab().syncDesktopWindowState();
                   });
}

} // namespace zelm
