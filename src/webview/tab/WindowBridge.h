#pragma once

#include "webview/bridge/BridgeMessage.h"
#include "webview/bridge/DesktopChrome.h"

#include <QString>

class QWidget;

namespace zelm::webview {

// The desktop window around the page: its chrome, the launch avatar, the
// recordings menu and the settings. Main thread.
class WindowBridge {
public:
    virtual ~WindowBridge() = default;

    // After the tab's web view took the drag regions.
    virtual void applyChrome(const DesktopChromeUpdate &update) = 0;
    virtual void updateLaunchAvatar(const QString &url, const QString &accent) = 0;
    // Anchored in `view` ("x", "y", "width", "height"); `view` may be null.
    virtual void showRecordingRecoveryMenu(QWidget *view, const BridgeBody &anchor) = 0;
    virtual void openSettings() = 0;
};

} // namespace zelm::webview
