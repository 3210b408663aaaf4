#pragma once

#include "app/AppTheme.h"
#include "core/MissingDependencies.h"
#include "design/icons/ZelmIconName.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace zelm {

class Scheduler;

// The application's menu commands as plain data, rebuilt whenever an input
// they read changes; WindowMenuRenderer turns them into the main window's menu
// bar. A command whose receiving service is not part of this build is left
// out rather than shown doing nothing.
class MenuCommands {
public:
    struct Item {
        enum class Kind { action, separator, submenu };
        Kind kind = Kind::action;
        QString title;
        QKeySequence shortcut;
        bool enabled = true;
        bool checkable = false;
        bool checked = false;
        std::optional<ZelmIconName> icon;
        std::vector<Item> children;
        // Plain data, not a hook: what choosing the item does (optional:
        // none for a separator or a submenu).
        std::function<void()> trigger;
        // Further shortcuts of the same command, after `shortcut`.
        QList<QKeySequence> alternateShortcuts;

        static Item separator()
        {
            Item item;
            item.kind = Kind::separator;
            return item;
        }
    };

    struct Menu {
        QString title;
        std::vector<Item> items;
    };

    // What the commands read.
    struct State {
        bool isMessaging = false;
        bool isAdmin = false;
        // Commands that need a session (new chat, sign out, reload) are
        // disabled without one.
        bool isSignedIn = false;
        AppTheme theme = AppTheme::system;
        // The active tab's history.
        bool canGoBack = false;
        bool canGoForward = false;
        // The permissions onboarding is on screen: its replay waits.
        bool isOnboardingShown = false;
        // The updater can check now; the channel it follows (raw value).
        bool canCheckForUpdates = false;
        QString updateChannel;
    };

    // What the commands reach. Each absent function leaves its commands out
    // (the menus before launching finished); the running app fills every
    // one (missing()).
    struct Actions {
        // Posts a named notification on the default centre.
        std::function<void(const QString &name, const QVariantMap &userInfo)> post;
        std::function<void(AppTheme)> storeTheme;
        // "Search": the web search panel in the desktop-shell interface,
        // else the quick-launch panel.
        std::function<void()> toggleSearch;
        // The active tab's history (Back and Forward).
        std::function<void()> goBack;
        std::function<void()> goForward;
        // Shows or hides the classic interface's sidebar.
        std::function<void()> toggleSidebar;
        // Shows or hides the desktop shell's sidebar: the active tab's page
        // draws it.
        std::function<void()> toggleDesktopSidebar;
        // Notes the coming open (FeedbackWindowState) and opens "send-feedback".
        std::function<void()> openFeedbackWindow;
        // Every quit goes through the application's one quit path.
        std::function<void()> quit;
        // Opens the settings window.
        std::function<void()> openSettings;
        // A check the user asked for.
        std::function<void()> checkForUpdates;
        // Follows another update channel (raw value); the receiver confirms
        // a less tested one first.
        std::function<void(const QString &channel)> chooseUpdateChannel;
        // Debug (Admin): shows the main window and offers the permissions
        // onboarding again, if the user is still an administrator.
        std::function<void()> replayOnboarding;
        // Debug (Admin): connection recovery's inputs.
        std::function<void()> reportSessionExpired;
        std::function<void(double backgroundSeconds)> foregroundResume;
        std::function<void()> socketStalled;
        // Debug (Admin): the sleep and wake observers' sources, with the 1 s
        // between them taken from `scheduler`.
        std::function<void()> willSleep;
        std::function<void()> didWake;
        Scheduler *scheduler = nullptr;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("MenuCommands::Actions"))
                .require("post", post)
                .require("storeTheme", storeTheme)
                .require("toggleSearch", toggleSearch)
                .require("goBack", goBack)
                .require("goForward", goForward)
                .require("toggleSidebar", toggleSidebar)
                .require("toggleDesktopSidebar", toggleDesktopSidebar)
                .require("openFeedbackWindow", openFeedbackWindow)
                .require("quit", quit)
                .require("openSettings", openSettings)
                .require("checkForUpdates", checkForUpdates)
                .require("chooseUpdateChannel", chooseUpdateChannel)
                .require("replayOnboarding", replayOnboarding)
                .require("reportSessionExpired", reportSessionExpired)
                .require("foregroundResume", foregroundResume)
                .require("socketStalled", socketStalled)
                .require("willSleep", willSleep)
                .require("didWake", didWake)
                .require("scheduler", scheduler)
                .names();
        }
    };

    static std::vector<Menu> build(const State &state, const Actions &actions);
};

} // namespace zelm
