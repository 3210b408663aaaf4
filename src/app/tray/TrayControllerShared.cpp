#include "desktop/tray/TrayController.h"

#include "desktop/tray/TrayBadge.h"
#include "desktop/tray/TrayRecording.h"
#include "desktop/tray/TrayVoicePanel.h"
#include "app/notifications/NotificationServices.h"
#include "app/shortcuts/ShortcutServices.h"
#include "app/window/MainWindowManager.h"
#include "auth/recovery/AuthModel.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/WiringAudit.h"
#include "core/Clock.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/ServiceRoot.h"

#include <algorithm>
#include <limits>

namespace zelm {

namespace {
const Logger logger("tray");

// The neighbours that do not exist yet, owned by the root like the rest.
struct AbsentTrayNeighbours {
    // The controller gets plain pointers to these, so they have to live at least as long as it
    // does.
    TrayRecording::Absent recording;
    TrayVoicePanel::Absent voicePanel;
};

// The notifications' badge count, as the tray's icon dot and its
// Notifications row read it.
class NotificationsTrayBadge final : public TrayBadge {
public:
    explicit NotificationsTrayBadge(app::NotificationServices &services) : m_services(services)
    {
        // The signal and badgeCount() both go through clamped(), so a listener and a direct reader
        // see the same number.
        connectGuarded(&services, &app::NotificationServices::badgeCountChanged, this, logger,
                       "TrayBadge::badgeCount", [this](std::int64_t count) { Q_EMIT badgeCountChanged(clamped(count)); });
    }
    int badgeCount() const override { return clamped(m_services.badgeCount()); }

private:
    // Clamping comes before the cast, which could otherwise turn a large count into a negative
    // one: -3 becomes 0, 5 stays 5, and 3000000000 becomes 2147483647.
    static int clamped(std::int64_t count)
    {
        return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
    }

    app::NotificationServices &m_services;
};
} // namespace

TrayController &TrayController::shared()
{
    return ServiceRoot::current().instance<TrayController>([] {
        // Fetched before the controller is made, because its dependencies point at both of these.
        auto &absent = ServiceRoot::current().instance<AbsentTrayNeighbours>(
            [] { return std::make_unique<AbsentTrayNeighbours>(); });
        auto &badge = ServiceRoot::current().instance<NotificationsTrayBadge>(
            [] { return std::make_unique<NotificationsTrayBadge>(app::NotificationServices::shared()); });
        Dependencies deps;
        deps.authModel = &auth::AuthModel::shared();
        deps.webSession = &auth::WebSessionGeneration::shared();
        TrayRecording *recording = TrayRecording::shared();
        // The choice is made once, when the controller is built. A recorder that turns up later is
        // not picked up, so it must be in place before the first call of shared().
        deps.recording = recording ? recording : &absent.recording;
        deps.voicePanel = &absent.voicePanel;
        deps.badge = &badge;
        deps.scheduler = &Scheduler::system();
        deps.notifications = &NotificationCenter::defaultCenter();
        deps.makeStatusItem = [] { return platform::makeStatusItem(); };
        deps.commands.showOrRecreateMainWindow = [] { MainWindowManager::showOrRecreate(); };
        deps.commands.surfaceMainWindowOnActiveScreen = [] { app::surfaceMainWindowOnActiveScreen(); };
        deps.commands.isMessaging = [] { return false; };
        // Has to come before the move below, which empties `deps`.
        WiringAudit::shared().note(deps.missing());
        return std::make_unique<TrayController>(std::move(deps));
    });
}

} // namespace zelm
