#pragma once

#include "core/MissingDependencies.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace zelm::shortcuts {

// The recorder's state as the summon shortcut reads it.
enum class HotkeyRecorderState { idle, recording, paused };
enum class HotkeyCaptureMode { fullScreen, selection };
enum class HotkeyLogLevel { info, warn };

// What the shortcut handlers act on, filled by the app. Every member is
// required of the running app (missing() names those left empty); a test
// may leave one empty, and it is skipped (its query reads false / idle).
struct HotkeyHooks {
    // The interface is the desktop shell (its web search panel is the
    // launcher); otherwise the native quick-launch panel is.
    std::function<bool()> isDesktopShell;

    // The native quick-launch panel.
    std::function<bool()> isQuickLaunchVisible;
    std::function<void()> toggleQuickLaunch;
    std::function<void()> startRecordingInQuickLaunch;
    std::function<void(const QString &path)> quickLaunchNavigate;
    std::function<void(HotkeyCaptureMode mode)> quickLaunchCapture;

    // The web search panel of the desktop shell.
    std::function<bool()> isSearchPanelVisible;
    std::function<void()> showSearchPanel;
    std::function<void()> hideSearchPanel;
    // Shows the panel, then starts a recording.
    std::function<void()> searchPanelStartRecording;
    std::function<void(const QString &action)> searchPanelSendShortcut;
    std::function<void(const QString &path)> searchPanelNavigate;

    // The recording session's recorder. The app must fill it: without it
    // summon in the desktop shell always reads idle and starts a second
    // recording instead of hiding the launcher.
    std::function<HotkeyRecorderState()> recorderState;
    // Brings the main window to the front on the screen under the pointer
    // (making it again when there is none).
    std::function<void()> surfaceMainWindow;

    // Telemetry and the app's notification centre.
    std::function<void(const QString &event, const QMap<QString, QString> &metadata)> track;
    std::function<void(const QString &message, HotkeyLogLevel level)> log;
    std::function<void(const QString &message, const QMap<QString, QString> &data)> breadcrumb;
    std::function<void(const QString &notificationName)> post;

    QStringList missing() const
    {
        return MissingDependencies(QStringLiteral("HotkeyHooks"))
            .require("isDesktopShell", isDesktopShell)
            .require("isQuickLaunchVisible", isQuickLaunchVisible)
            .require("toggleQuickLaunch", toggleQuickLaunch)
            .require("startRecordingInQuickLaunch", startRecordingInQuickLaunch)
            .require("quickLaunchNavigate", quickLaunchNavigate)
            .require("quickLaunchCapture", quickLaunchCapture)
            .require("isSearchPanelVisible", isSearchPanelVisible)
            .require("showSearchPanel", showSearchPanel)
            .require("hideSearchPanel", hideSearchPanel)
            .require("searchPanelStartRecording", searchPanelStartRecording)
            .require("searchPanelSendShortcut", searchPanelSendShortcut)
            .require("searchPanelNavigate", searchPanelNavigate)
            .require("recorderState", recorderState)
            .require("surfaceMainWindow", surfaceMainWindow)
            .require("track", track)
            .require("log", log)
            .require("breadcrumb", breadcrumb)
            .require("post", post)
            .names();
    }
};

} // namespace zelm::shortcuts
