#pragma once

#include "app/AppTheme.h"
#include "app/MenuCommands.h"
#include "core/Clock.h"
#include "core/MissingDependencies.h"
#include "design/ColorScheme.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

namespace zelm {

class FeedbackWindowHost;
class FeedbackWindowState;
class MainWindow;
class UserDefaults;

// The application: starts the process-wide services in their fixed order,
// owns the scenes (the "main" and "send-feedback" windows) and the menu
// commands, and routes opened addresses and quit requests. Main thread.
class Application final : public QObject {
    Q_OBJECT
public:
    // The services started while the application is made, in this order,
    // each finished before the next. Every step but createDelegate is
    // required of the running app (missing()).
    struct Startup {
        // Optional: empty, the delegate is made later by finishLaunching
        // (the app's is, once the session services exist).
        std::function<void()> createDelegate;
        std::function<void()> readStoredTheme;
        std::function<void()> registerFonts;
        std::function<void()> startCrashReporter;
        std::function<void()> startAnalytics;
        std::function<void()> trackAppLaunched;
        std::function<void()> startGlobalShortcuts;
        // Once the main window has drawn its first picture (from the event
        // loop; at the latest `firstPictureWait` after it was shown): the
        // delegate's launch work and the services the session needs.
        std::function<void()> finishLaunching;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("Application::Startup"))
                .require("readStoredTheme", readStoredTheme)
                .require("registerFonts", registerFonts)
                .require("startCrashReporter", startCrashReporter)
                .require("startAnalytics", startAnalytics)
                .require("trackAppLaunched", trackAppLaunched)
                .require("startGlobalShortcuts", startGlobalShortcuts)
                .require("finishLaunching", finishLaunching)
                .names();
        }
    };

    Application(Startup startup, UserDefaults &defaults, FeedbackWindowState &feedbackState, QObject *parent = nullptr);
    ~Application() override;

    // The live application (a ServiceRoot instance, made by AppRoot).
    static Application &shared();
    static bool exists();

    // Shows the main window and finishes launching behind its first
    // picture, so the window shows before the start-up work is done.
    void launch();
    // The longest launching waits for the main window's first picture (a
    // window the desktop maps late or not at all).
    static constexpr Duration firstPictureWait = std::chrono::milliseconds(500);

    // Scenes. The main window is made again when it is gone.
    MainWindow &mainWindow();
    FeedbackWindowHost &feedbackWindow();
    // "main" or "send-feedback": made when needed, shown and raised. False
    // for an unknown identifier.
    bool openWindow(const QString &identifier);
    // The main window's content; a placeholder until one is set.
    void setMainContent(std::function<QWidget *(QWidget *parent)> factory);

    // Theme and colour scheme.
    AppTheme theme() const { return m_theme; }
    ColorScheme colorScheme() const { return m_scheme; }
    void setColorScheme(ColorScheme scheme);
    // Runs once on every change of the stored theme (not for the initial one).
    void addThemeChangeHandler(std::function<void(AppTheme)> handler);

    // Menu commands.
    MenuCommands::State menuState() const;
    const std::vector<MenuCommands::Menu> &menus() const { return m_menus; }
    void setMenuActions(MenuCommands::Actions actions);
    void setIsAdmin(bool isAdmin);
    void setIsMessaging(bool isMessaging);
    void setIsSignedIn(bool isSignedIn);
    void setIsOnboardingShown(bool shown);
    // The active tab's history, for Back and Forward.
    void setHistory(bool canGoBack, bool canGoForward);
    // What the Help menu shows of the updater.
    void setUpdateState(bool canCheckForUpdates, const QString &channel);

    // An opened address: "zelm-assistant:" goes to the sign-in callback
    // handler and, when it takes it, the main window comes forward. Others
    // are ignored here. Until launching has finished they wait.
    void openUrl(const QUrl &url);
    // Addresses and files opened with the application (the command line, a
    // later launch). With a handler (the application delegate) all of them
    // go there; without one each address takes openUrl's path.
    void openUrls(const QList<QUrl> &urls);
    void setOpenedUrlsHandler(std::function<void(const QList<QUrl> &)> handler);
    void setOAuthCallbackHandler(std::function<bool(const QUrl &)> handler);
    // MainWindowManager.showOrRecreate(); by default the main scene opens.
    void setShowOrRecreateMainWindow(std::function<bool()> showOrRecreate);

    // Every quit path ends here; the quit controller takes it over once set.
    void requestQuit();
    void setQuitHandler(std::function<void()> handler);
    // The session ends or the process is told to stop: quit without asking.
    // Until a handler is set this is requestQuit().
    void endSession();
    void setSessionEndHandler(std::function<void()> handler);

Q_SIGNALS:
    void mainWindowShown();
    void themeChanged(zelm::AppTheme theme);

private:
    void finishLaunch();
    void rebuildMenus();
    void readTheme();
    void applyColorScheme();

    Startup m_startup;
    UserDefaults &m_defaults;
    FeedbackWindowState &m_feedbackState;
    AppTheme m_theme = AppTheme::system;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_isAdmin = false;
    bool m_isMessaging = false;
    bool m_isSignedIn = false;
    bool m_canGoBack = false;
    bool m_isOnboardingShown = false;
    bool m_canGoForward = false;
    bool m_canCheckForUpdates = false;
    QString m_updateChannel;
    bool m_announcedShown = false;
    bool m_launchFinished = false;
    std::vector<QUrl> m_pendingUrls;
    MenuCommands::Actions m_actions;
    std::vector<MenuCommands::Menu> m_menus;
    std::vector<std::function<void(AppTheme)>> m_themeHandlers;
    std::function<QWidget *(QWidget *)> m_mainContent;
    std::function<bool(const QUrl &)> m_oauthCallback;
    std::function<bool()> m_showOrRecreate;
    std::function<void(const QList<QUrl> &)> m_openedUrls;
    std::function<void()> m_quit;
    std::function<void()> m_sessionEnd;
    QPointer<MainWindow> m_main;
    std::unique_ptr<FeedbackWindowHost> m_feedback;
};

} // namespace zelm
