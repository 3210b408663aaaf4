// The app's coordinator: its neighbours and the application and window
// events that make it look at its requests again.
#include "desktop/reload/DesktopReloadCoordinator.h"

#include "auth/recovery/AuthModel.h"
#include "auth/recovery/AppConnectionCoordinator.h"
#include "auth/recovery/NetworkMonitor.h"
#include "auth/websession/WebSessionGeneration.h"
#include "core/WiringAudit.h"
#include "core/ServiceRoot.h"
#include "desktop/reload/DesktopReloadTriggers.h"
#include "webview/policy/WebAppOrigin.h"

#include <QApplication>
#include <QWidget>

namespace zelm::desktop {

namespace {

// A modal window, or any visible panel (tool window) of the application.
bool windowWorkPending()
{
    // While a modal dialog is open this returns at once, before the window list is walked.
    if (QApplication::activeModalWidget())
        return true;
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows) {
        // windowType() strips the hint flags, so a frameless or stay-on-top tool window still
        // compares equal to Qt::Tool. Hidden tool windows do not count, and neither do visible
        // windows of other types such as the main window.
        if (window->isVisible() && window->windowType() == Qt::Tool)
            return true;
    }
    return false;
}

// Member order matters: members are destroyed in reverse, so the triggers go first and cancel
// their pending turn while the coordinator they refer to still exists.
struct SharedCoordinator {
    std::unique_ptr<DesktopReloadCoordinator> coordinator;
    std::unique_ptr<DesktopReloadTriggers> triggers;
};

} // namespace

DesktopReloadCoordinator &DesktopReloadCoordinator::shared()
{
    auto &holder = ServiceRoot::current().instance<SharedCoordinator>([] {
        DesktopReloadCoordinator::Environment env;
        // Each of these lambdas looks its service up when it is called, so a check sees the value
        // of that moment and not one captured while the coordinator was built.
        env.signedIn = [] { return auth::AuthModel::shared().sessionPhase() == auth::SessionPhase::SignedIn; };
        env.reachable = [] { return auth::NetworkMonitor::shared().isConnected(); };
        env.recoveryActive = [] { return auth::AppConnectionCoordinator::shared().isRecoveryActive(); };
        env.sessionGeneration = [] { return auth::WebSessionGeneration::shared().current(); };
        env.sameOriginAsWebApp = [](const QUrl &url) { return webview::WebAppOrigin::build().sameOriginAsWebApp(url); };
        // Neighbours add theirs with addNativeWorkCheck.
        env.nativeWorkPending = [] { return windowWorkPending(); };
        auto made = std::make_unique<SharedCoordinator>();
        // Must come before the next line, which moves the environment away and would leave nothing
        // to audit.
        WiringAudit::shared().note(env.missing());
        made->coordinator = std::make_unique<DesktopReloadCoordinator>(std::move(env), Scheduler::system());
        made->triggers = std::make_unique<DesktopReloadTriggers>(*made->coordinator, Scheduler::system());
        return made;
    });
    return *holder.coordinator;
}

} // namespace zelm::desktop
