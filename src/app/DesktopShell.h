#pragma once

#include "desktop/state/DesktopUIState.h"
#include "webview/bridge/BridgeMessage.h"
#include "webview/tab/WebViewTabServices.h"

#include <QHash>
#include <QString>

#include <functional>

class QWidget;

namespace zelm::app {

// What the live tab host lends the desktop shell: whether it holds tabs and
// the reset the first interface resolution asks of it. Set by whoever makes
// the live host; until then there are no tabs and nothing to reset.
struct DesktopTabHostHooks {
    std::function<bool()> hasTabs;
    std::function<void()> resetTabsForInterfaceChange;

    static void install(DesktopTabHostHooks hooks);
    static const DesktopTabHostHooks &current();
};

// The desktop interface state's neighbours over the live services: the
// window drag monitor, the launch avatar's Dock icon and the tab host hooks.
desktop::DesktopUIState::Neighbours desktopUINeighbours();

// The page's desktop actions that reach native services.
struct DesktopBridgeActions {
    std::function<void(const QString &url, const QString &accent)> updateLaunchAvatar;
    // The anchor in the view's coordinates ("x", "y", "width", "height").
    std::function<void(QWidget *view, const QHash<QString, QString> &anchor)> showRecordingRecovery;
    std::function<void()> openSettings;
    // The web view a bridge message most likely came from; may be null.
    std::function<QWidget *()> sendingView;

    static DesktopBridgeActions live();
};

// Routes one bridge action of the tab services; false for actions that are
// not the desktop shell's (they belong to panels that this build lacks).
bool routeDesktopBridgeAction(const DesktopBridgeActions &actions, const QString &action,
                              const webview::BridgeBody &body);

// The frame colour a "desktopChrome" update reports to the background; a
// glass update reports none.
void applyDesktopChrome(const webview::DesktopChromeUpdate &update);

// The tab services that are not the tab host's, over `base` (hooks the tab
// host installed stay): interface state, optional reloads, session, web
// session loss, downloads, app logs and the desktop bridge actions.
webview::WebViewTabServices desktopTabServices(webview::WebViewTabServices base, DesktopBridgeActions actions);

// Installs desktopTabServices over the current services with the live actions.
void installDesktopTabServices();

} // namespace zelm::app
