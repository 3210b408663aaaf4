#include "app/tray/TrayController.h"

#include "app/tray/TrayBadge.h"
#include "app/tray/TrayRecording.h"
#include "app/tray/TrayVoicePanel.h"
#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"

namespace zelm {

namespace {
// The neighbours that do not exist yet, owned by the root like the rest.
struct AbsentTrayNeighbours {
    TrayRecording::Absent recording;
    TrayVoicePanel::Absent voicePanel;
    TrayBadge::Absent badge;
};
} // namespace

TrayController &TrayController::shared()
{
    return ServiceRoot::current().instance<TrayController>([] {
        auto &absent = ServiceRoot::current().instance<AbsentTrayNeighbours>(
            [] { return std::make_unique<AbsentTrayNeighbours>(); });
        Dependencies deps;
        deps.authModel = &auth::AuthModel::shared();
        deps.webSession = &auth::WebSessionGeneration::shared();
        deps.recording = &absent.recording;
        deps.voicePanel = &absent.voicePanel;
        deps.badge = &absent.badge;
        deps.scheduler = &Scheduler::system();
        deps.notifications = &NotificationCenter::defaultCenter();
        deps.makeStatusItem = [] { return platform::makeStatusItem(); };
        deps.commands.showOrRecreateMainWindow = [] { MainWindowManager::showOrRecreate(); };
        // Without the global shortcuts, bringing the main window forward is
        // what surfacing it on the active screen comes down to.
        deps.commands.surfaceMainWindowOnActiveScreen = [] { MainWindowManager::showOrRecreate(); };
        deps.commands.isMessaging = [] { return false; };
        return std::make_unique<TrayController>(std::move(deps));
    });
}

} // namespace zelm
