#pragma once

#include "platform/capture/ScreenCapture.h"

#include <QString>

#include <functional>

namespace zelm {

// The operations of other subsystems that menu rows reach. An empty function
// is a neighbour that is not installed: its row logs that and does nothing.
struct TrayCommands {
    // The main window manager: brings the main window forward or recreates it.
    std::function<void()> showOrRecreateMainWindow;
    // The global shortcuts: main window onto the screen under the pointer.
    std::function<void()> surfaceMainWindowOnActiveScreen;
    // Navigation over the main window's tabs.
    std::function<void()> navigateHome;
    std::function<void(const QString &path)> navigateTo;
    std::function<void()> createAndOpenNewChat;
    std::function<void()> createAndOpenDocument;
    // newDesktopMessage() on the active tab; false when no tab is active.
    std::function<bool()> newDesktopMessageInActiveTab;
    // The web search panel (messaging interface) and the quick-launch panel.
    std::function<void()> toggleSearchPanel;
    std::function<void()> toggleQuickLaunch;
    std::function<void(platform::CaptureMode)> performCapture;
    // The messaging interface is in use for the signed-in user.
    std::function<bool()> isMessaging;
    // The one quit path: the quit protocol decides whether and when.
    std::function<void()> requestQuit;
};

} // namespace zelm
