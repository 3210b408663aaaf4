#pragma once

#include "core/MissingDependencies.h"
#include "platform/capture/ScreenCapture.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zelm {

// The operations of other subsystems that menu rows reach, installed by
// their owners once they exist. Every one is required of the assembled app
// (missing() names those left empty); until one is installed its row logs
// that and does nothing.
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

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("TrayCommands"))
            .require("showOrRecreateMainWindow", showOrRecreateMainWindow)
            .require("surfaceMainWindowOnActiveScreen", surfaceMainWindowOnActiveScreen)
            .require("navigateHome", navigateHome)
            .require("navigateTo", navigateTo)
            .require("createAndOpenNewChat", createAndOpenNewChat)
            .require("createAndOpenDocument", createAndOpenDocument)
            .require("newDesktopMessageInActiveTab", newDesktopMessageInActiveTab)
            .require("toggleSearchPanel", toggleSearchPanel)
            .require("toggleQuickLaunch", toggleQuickLaunch)
            .require("performCapture", performCapture)
            .require("isMessaging", isMessaging)
            .require("requestQuit", requestQuit)
            .names();
    }
};

} // namespace zelm
