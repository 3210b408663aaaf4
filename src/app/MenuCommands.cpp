/*
 * Builds the File, View and Help menus as plain data from a state snapshot and a set of callbacks.
 * Each block appends its commands only when the callback behind them is there, and takes enabled
 * and checked marks from the state. Blocks add separators freely, since every finished list goes
 * through tidy(), which removes the ones that separate nothing. Triggers hold copies of the
 * callbacks and of the values they need, so they don't refer back to the arguments of build().
 * Because those values are fixed when the menus are built, a change of state shows only after
 * another build().
 */
#include "app/MenuCommands.h"

#include "core/Clock.h"
#include "core/NotificationNames.h"

#include <chrono>

namespace zelm {

namespace {

using Item = MenuCommands::Item;

// Leaves the item enabled and not checkable, which are the defaults of Item; callers adjust the
// returned or just-pushed item where the state says otherwise.
Item action(QString title, QKeySequence shortcut, std::function<void()> trigger)
{
    Item item;
    item.title = std::move(title);
    item.shortcut = std::move(shortcut);
    item.trigger = std::move(trigger);
    return item;
}

// Sets no trigger, as choosing a submenu only opens it. The children are taken as given, so the
// caller tidies them if they can hold separators.
Item submenu(QString title, std::optional<ZelmIconName> icon, std::vector<Item> children)
{
    Item item;
    item.kind = Item::Kind::submenu;
    item.title = std::move(title);
    item.icon = icon;
    item.children = std::move(children);
    return item;
}

// Drops leading, trailing and doubled separators left by absent commands.
std::vector<Item> tidy(std::vector<Item> items)
{
    // For example, separator, A, separator, separator, B, separator becomes A, separator, B.
    std::vector<Item> out;
    for (Item &item : items) {
        const bool separator = item.kind == Item::Kind::separator;
        // Compares with the last item kept, not the last one read, so a run of separators of any
        // length shrinks to one.
        if (separator && (out.empty() || out.back().kind == Item::Kind::separator))
            continue;
        out.push_back(std::move(item));
    }
    while (!out.empty() && out.back().kind == Item::Kind::separator)
        out.pop_back();
    return out;
}

// Returns an empty list when none of the debug callbacks is there, and may end in a separator when
// only the onboarding replay is; the caller handles both.
std::vector<Item> debugItems(const MenuCommands::State &state, const MenuCommands::Actions &actions)
{
    std::vector<Item> items;
    if (actions.replayOnboarding) {
        items.push_back(action(QStringLiteral("Replay Desktop Onboarding…"), {}, actions.replayOnboarding));
        // Must come before the separator is pushed, as back() would then be the separator.
        items.back().enabled = !state.isOnboardingShown;
        items.push_back(Item::separator());
    }
    if (actions.reportSessionExpired)
        items.push_back(action(QStringLiteral("Simulate Session Expiry (P3 recovery)"), {},
                               [f = actions.reportSessionExpired] { f(); }));
    if (actions.foregroundResume)
        items.push_back(action(QStringLiteral("Simulate Foreground Resume (4-min background)"), {},
                               [f = actions.foregroundResume] { f(600); }));
    if (actions.socketStalled)
        items.push_back(action(QStringLiteral("Simulate Socket Stall (recover, no sign-out)"), {},
                               [f = actions.socketStalled] { f(); }));
    if (actions.post) {
        for (const char *reason : {"system_wake", "app_foreground"}) {
            const QString text = QString::fromLatin1(reason);
            const QString title = text == QLatin1String("system_wake")
                                      ? QStringLiteral("Simulate Resume Probe — system wake (all tabs)")
                                      : QStringLiteral("Simulate Resume Probe — app foreground (all tabs)");
            // The reason string is captured by value and travels as the notification's user info,
            // so the receiver can tell the two probes apart; both post the same notification name.
            items.push_back(action(title, {}, [post = actions.post, text] {
                post(NotificationName::webViewResumeHealthProbe,
                     QVariantMap{{NotificationUserInfoKey::resumeProbeReason, text}});
            }));
        }
    }
    // All three are needed: a sleep without its wake would leave the observers halfway. The
    // scheduler is captured as a bare pointer, so it has to outlive the menus built here.
    if (actions.willSleep && actions.didWake && actions.scheduler) {
        items.push_back(action(QStringLiteral("Simulate Sleep → Wake (system_wake resume)"), {},
                               [willSleep = actions.willSleep, didWake = actions.didWake,
                                scheduler = actions.scheduler] {
                                   willSleep();
                                   // Wake is scheduled rather than called at once, so the trigger
                                   // returns and the sleep is seen first, one second ahead.
                                   scheduler->schedule(std::chrono::seconds(1), didWake);
                               }));
    }
    return items;
}

} // namespace

std::vector<MenuCommands::Menu> MenuCommands::build(const State &state, const Actions &actions)
{
    std::vector<Menu> menus;

    // File: the new-item group, then what the application menu holds elsewhere.
    std::vector<Item> file;
    if (actions.post) {
        // Only the title depends on the interface; both post the same notification with the same
        // shortcut.
        file.push_back(action(state.isMessaging ? QStringLiteral("New Message") : QStringLiteral("New Chat"),
                              QKeySequence(Qt::CTRL | Qt::Key_T),
                              [post = actions.post] { post(NotificationName::newChatRequested, {}); }));
        file.back().enabled = state.isSignedIn;
        file.push_back(Item::separator());
        file.push_back(action(QStringLiteral("Sign Out"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
                              [post = actions.post] { post(NotificationName::signOutRequested, {}); }));
        file.back().enabled = state.isSignedIn;
    }
    // Each group brings its own leading separator, so no group needs to know whether one stands
    // before it. With only quit present the list is separator, Quit, and tidy() leaves Quit.
    if (actions.openSettings) {
        file.push_back(Item::separator());
        file.push_back(action(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), actions.openSettings));
    }
    if (actions.quit) {
        file.push_back(Item::separator());
        file.push_back(action(QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit));
    }
    menus.push_back(Menu{QStringLiteral("&File"), tidy(std::move(file))});

    std::vector<Item> view;
    // The desktop shell's sidebar is the page's.
    if (state.isMessaging && actions.toggleDesktopSidebar) {
        // Shares its title and shortcut with the classic item further down. The two conditions
        // test isMessaging in opposite ways, so at most one is in the menu and the shortcut stays
        // unambiguous.
        view.push_back(action(QStringLiteral("Toggle Sidebar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S),
                              actions.toggleDesktopSidebar));
        view.push_back(Item::separator());
    }
    if (actions.toggleSearch) {
        view.push_back(action(QStringLiteral("Search"), QKeySequence(Qt::CTRL | Qt::Key_K), actions.toggleSearch));
        view.push_back(Item::separator());
    }
    if (actions.post)
        view.push_back(action(QStringLiteral("Reload Page"), QKeySequence(Qt::CTRL | Qt::Key_R),
                              [post = actions.post] { post(NotificationName::webViewReload, {}); }));
    // Repeats the test on post because back() is the reload item only when that was just pushed;
    // otherwise it would be another command, or the list could be empty.
    if (actions.post)
        view.back().enabled = state.isSignedIn;
    // Only the classic interface has the native sidebar.
    if (!state.isMessaging && actions.toggleSidebar) {
        view.push_back(action(QStringLiteral("Toggle Sidebar"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S),
                              actions.toggleSidebar));
        view.back().enabled = state.isSignedIn;
    }
    // Back and Forward come as a pair: if either callback is absent, both are left out.
    if (actions.goBack && actions.goForward) {
        view.push_back(Item::separator());
        view.push_back(action(QStringLiteral("Back"), QKeySequence(Qt::ALT | Qt::Key_Left), actions.goBack));
        view.back().alternateShortcuts = {QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)};
        view.back().enabled = state.canGoBack;
        view.push_back(action(QStringLiteral("Forward"), QKeySequence(Qt::ALT | Qt::Key_Right), actions.goForward));
        view.back().alternateShortcuts = {QKeySequence(Qt::CTRL | Qt::Key_BracketRight)};
        view.back().enabled = state.canGoForward;
    }
    if (actions.storeTheme) {
        std::vector<Item> themes;
        for (AppTheme theme : AppTheme::allCases()) {
            // The theme in force at build time is captured as `current`, so the comparison holds
            // only while the menus are rebuilt after a theme change.
            Item item = action(theme.label(), {}, [store = actions.storeTheme, theme, current = state.theme] {
                // A theme cannot be unmarked: choosing the marked one changes nothing.
                if (theme != current)
                    store(theme);
            });
            item.checkable = true;
            // Exactly the entry equal to the stored theme is marked, which gives the list its
            // one-of-many look without an action group.
            item.checked = theme == state.theme;
            item.icon = theme.icon();
            themes.push_back(std::move(item));
        }
        view.push_back(Item::separator());
        view.push_back(submenu(QStringLiteral("Theme"), ZelmIconName("paint-brush-01"), std::move(themes)));
    }
    menus.push_back(Menu{QStringLiteral("&View"), tidy(std::move(view))});

    std::vector<Item> help;
    if (actions.checkForUpdates) {
        help.push_back(action(QStringLiteral("Check for Updates…"), {}, actions.checkForUpdates));
        help.back().enabled = state.canCheckForUpdates;
    }
    if (actions.chooseUpdateChannel) {
        // Internal is listed only while followed, and never chosen here.
        std::vector<Item> channels;
        const std::pair<const char *, const char *> all[] = {{"stable", "Stable"}, {"nightly", "Nightly"},
                                                             {"internal", "Internal"}};
        // With "nightly" followed the list is Stable and Nightly, the second marked. With
        // "internal" followed all three appear, Internal marked but disabled, so the user can
        // leave it but not pick it. A channel that matches none of them leaves every entry
        // unmarked.
        for (const auto &[raw, label] : all) {
            const QString value = QString::fromLatin1(raw);
            const bool internal = value == QLatin1String("internal");
            if (internal && state.updateChannel != value)
                continue;
            Item item = action(QString::fromLatin1(label), {}, [choose = actions.chooseUpdateChannel, value] {
                choose(value);
            });
            item.checkable = true;
            item.checked = state.updateChannel == value;
            item.enabled = !internal;
            channels.push_back(std::move(item));
        }
        help.push_back(
            submenu(QStringLiteral("Distribution Channel"), ZelmIconName("refresh-01"), std::move(channels)));
    }
    // Divides the update commands from what follows; if nothing does, tidy() drops it.
    if (actions.checkForUpdates || actions.chooseUpdateChannel)
        help.push_back(Item::separator());
    if (actions.openFeedbackWindow)
        help.push_back(action(QStringLiteral("Send Feedback…"), {}, actions.openFeedbackWindow));
    if (state.isAdmin) {
        // Tidied on its own because tidy() looks at one level only and does not go into children.
        std::vector<Item> debug = tidy(debugItems(state, actions));
        if (!debug.empty())
            help.push_back(submenu(QStringLiteral("Debug (Admin)"), std::nullopt, std::move(debug)));
    }
    // The ampersand marks the letter that opens the menu with Alt in Qt, here H.
    menus.push_back(Menu{QStringLiteral("&Help"), tidy(std::move(help))});

    // A menu left empty by absent services is not shown.
    std::erase_if(menus, [](const Menu &menu) { return menu.items.empty(); });
    return menus;
}

} // namespace zelm
