#pragma once

#include "quicklaunch/panel/QuickLaunchPanel.h"
#include "quicklaunch/search/SessionSearchClient.h"

#include <QObject>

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

    // The signed-in account (its id); none at sign-out, which also empties
    // the launcher's lists and caches.
    void setAccount(const std::optional<QString> &account);

private:
    std::unique_ptr<quicklaunch::SessionSearchClient> m_search;
    std::unique_ptr<quicklaunch::QuickLaunchPanel> m_panel;
};

// The page's launcher actions ("toggleSpotlightPanel", "openSpotlight",
// "startRecording") reach the panel; other actions keep their route.
void installQuickLaunchBridgeActions();

} // namespace zelm::app
