#pragma once

#include "app/Application.h"
#include "app/sidebar/SidebarServices.h"
#include "core/ServiceRoot.h"
#include "desktop/quit/QuitController.h"
#include "desktop/tray/TraySettingsBridge.h"
#include "mainwindow/views/RootView.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace zelm {

namespace app {
class AppDelegate;
}
class SingleInstance;
class SystemPower;
class TerminationSignals;

// The one root of the running application, made first in main after the Qt
// application object: it holds the service root, so every process-wide
// service made through `shared()` belongs to it and goes, in reverse order
// of creation, before the application object.
//
// Order of creation: the application with its start-up services (delegate,
// theme, fonts, crash reporter, analytics and its gates, "app_launched"),
// then the main window, then from the event loop the desktop check and the
// session's services (keychain session, provider, backend client, auth
// state, network monitor, auth model, web session generation, connection
// coordinator and watchdog, admin flag, desktop interface state).
class AppRoot {
public:
    AppRoot();
    AppRoot(const AppRoot &) = delete;
    AppRoot &operator=(const AppRoot &) = delete;
    ~AppRoot();

    // Hands the launch's addresses and files to an instance already running
    // (true: this process has nothing more to do) or becomes the one later
    // launches reach. Before start().
    bool forwardToRunningInstance(const QStringList &arguments);
    // Only the hand-over, without becoming the listener: for a launch that
    // has no GUI yet (a QCoreApplication is enough). True when a running
    // instance took the addresses and files.
    static bool handOverToRunningInstance(const QStringList &arguments);

    // Makes the application, shows the main window and routes termination
    // signals to its quit path.
    Application &start();

    // Command-line arguments as the desktop entry passes them (%U): the
    // addresses and files go to the application.
    void openArguments(const QStringList &arguments);

    // The live services behind Application's start-up steps.
    static Application::Startup liveStartup();
    // The menu commands bound to the running services; the debug commands
    // need the session's services.
    static MenuCommands::Actions liveMenuActions(Application &app, bool withSessionServices);
    // The menus follow the signed-in user's interface ("New Message" and the
    // page's sidebar in the desktop shell).
    static void followInterfaceInMenus(Application &app);
    // Created after launch: what the session restore and recovery use.
    static void startSessionServices();
    // The main window's root view over the one model of the process, in
    // place of the blank content shown until launching has finished.
    static void startMainWindowContent(Application &app);
    // The signed-in workspace's content (the tab host's view); without a
    // factory the root view shows its placeholder. Before the main window's
    // content is made.
    static void setWorkspaceContent(mainwindow::RootView::Content content);
    // What the next root view is made with; it belongs to the live root.
    static const mainwindow::RootView::Content &currentWorkspaceContent();
    // The delegate, the quit controller and the sleep and wake source.
    static void startLifecycle(Application &app);
    // What the app's quit controller waits on and asks through: the app's
    // one recording queue and recorder, its alerts, the session's inhibitor.
    static desktop::QuitController::Dependencies liveQuitDependencies(SystemPower &power);
    // The app's one delegate (made on the first call) over the running
    // services, its readiness watch following the app's recorder, with the
    // tabs' resume work attached to it.
    static app::AppDelegate &lifecycleDelegate(desktop::QuitController &quit);
    // What the tray's "Settings…" runs: the settings window, without the
    // activation that follows bringing up a hidden main window (`delegate`
    // answers the delegate of the moment, or none).
    static TraySettingsBridge::Dependencies traySettings(std::function<app::AppDelegate *()> delegate);
    // What the sidebar reaches of the shell: the browser, and the feedback
    // window as Help ▸ Send Feedback… opens it.
    static app::SidebarServices::ShellHooks sidebarShellHooks(Application &app);
    // The required dependencies of the assembled app that were left empty
    // ("Owner.member"); empty once every subsystem is wired. Logged once
    // launching has finished and the delegate has started its services.
    static QStringList missingDependencies();

private:
    ServiceRoot m_services;
    std::unique_ptr<SingleInstance> m_instance;
    std::unique_ptr<TerminationSignals> m_signals;
};

} // namespace zelm
