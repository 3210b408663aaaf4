#pragma once

#include "app/lifecycle/QuickLaunchDroppedFile.h"
#include "app/lifecycle/LifecycleNeighbours.h"
#include "app/lifecycle/QuickLaunchPastedImage.h"
#include "desktop/tray/TrayCommands.h"
#include "quicklaunch/actions/QuickLaunchNewChat.h"
#include "quicklaunch/actions/QuickLaunchNewTask.h"
#include "quicklaunch/actions/QuickLaunchSubmissionAnalytics.h"
#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "quicklaunch/search/SessionSearchClient.h"
#include "webview/tab/QuickLaunchBridge.h"

#include <QObject>
#include <QStringList>

class QWidget;

#include <memory>
#include <optional>

namespace zelm::app {

// The quick-launch panel of the running app: the launcher over the shared
// backend client, session search through the app's HTTP client, the
// recording session and store, the permissions model, navigation in the
// main window and telemetry. One per process (a ServiceRoot instance).
// Main thread.
class QuickLaunchServices : public QObject {
    Q_OBJECT
public:
    QuickLaunchServices();
    ~QuickLaunchServices() override;

    static QuickLaunchServices &shared();

    quicklaunch::QuickLaunchPanel &panel() { return *m_panel; }
    // The panel's dependencies left empty, for the root's check at start.
    QStringList missingDependencies() const;

    // The signed-in account (its id); none at sign-out, which also empties
    // the launcher's lists and caches.
    void setAccount(const std::optional<QString> &account);

private:
    std::unique_ptr<quicklaunch::QuickLaunchMicrophone> m_microphone;
    std::unique_ptr<quicklaunch::QuickLaunchRecorder> m_recorder;
    std::unique_ptr<quicklaunch::QuickLaunchSearchPanel> m_searchPanel;
    std::unique_ptr<quicklaunch::SessionSearchClient> m_search;
    std::unique_ptr<quicklaunch::QuickLaunchSubmissionAnalytics> m_analytics;
    std::unique_ptr<quicklaunch::QuickLaunchNewChat> m_newChat;
    std::unique_ptr<quicklaunch::QuickLaunchNewTask> m_newTask;
    std::unique_ptr<quicklaunch::QuickLaunchPanel> m_panel;
    QStringList m_missing;
};

// At launch: the launcher behind the global shortcuts and the classic
// interface's Search, and its account and sign-out bindings.
void installQuickLaunch();
// The tray's search, new and capture rows.
void addQuickLaunchTrayCommands(TrayCommands &commands);
// Files opened with the app become the launcher's attachments; the user
// hears of those left out.
void openWithFilesInQuickLaunch(const OpenedFiles &opened);
// Where the application delegate hands files opened with the app: the web
// search panel in the desktop shell, the launcher otherwise (a ServiceRoot
// instance).
OpenedFilesPanels &openedFilesPanels();

// The recording's time in `window`'s title bar; a click opens the launcher,
// where the recording is shown and driven.
void installRecordToolbarButton(QWidget *window);

// The page's launcher toggle (both of its bridge actions for opening the
// launcher) and its recording start, shown in the launcher.
class QuickLaunchTabBridge final : public webview::QuickLaunchBridge {
public:
    void toggle() override;
    void startRecordingInPanel() override;
};

} // namespace zelm::app
