// The menu commands as data and as the main window's menu bar.
#include "app/WindowMenuRenderer.h"
#include "app/MenuCommands.h"
#include "VirtualScheduler.h"
#include "core/NotificationNames.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <chrono>

using namespace zelm;
using Item = MenuCommands::Item;

namespace {

// Each test builds the menus as plain data from a state and a set of callbacks, then compares
// titles, shortcuts, marks and enabled flags and calls the triggers directly. The fixture's
// callbacks do no real work: they append to its lists, which the tests read back to see what a
// command did. A changed state is shown by building again. Two tests also render the data into a
// QMenuBar and go through its QActions, where Qt's own rules for disabled and checkable actions
// apply too. This struct holds the two arguments of one post call.
struct Posted {
    QString name;
    QVariantMap userInfo;
};

// GoogleTest makes a new fixture for each test, so the lists start empty there. Within a test they
// keep growing, also across the rounds of a loop.
class MenuCommandsTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, so the menus built from them must not outlive it. Back,
    // forward, settings, updates, the update channel and search are left unset here; the tests for
    // those commands add them, and the others see the menus without them.
    MenuCommands::Actions allActions()
    {
        MenuCommands::Actions a;
        a.post = [this](const QString &name, const QVariantMap &info) { posted.push_back({name, info}); };
        a.storeTheme = [this](AppTheme theme) { stored.push_back(theme.rawValue()); };
        a.openFeedbackWindow = [this] { log.push_back("feedback"); };
        a.quit = [this] { log.push_back("quit"); };
        a.replayOnboarding = [this] { log.push_back("replayOnboarding"); };
        a.reportSessionExpired = [this] { log.push_back("sessionExpired"); };
        // Cut to whole seconds, so that 600.0 is logged as "foreground 600" and not with the six
        // decimals std::to_string gives a double.
        a.foregroundResume = [this](double seconds) { log.push_back("foreground " + std::to_string(int(seconds))); };
        a.socketStalled = [this] { log.push_back("socketStalled"); };
        a.willSleep = [this] { log.push_back("willSleep"); };
        a.didWake = [this] { log.push_back("didWake"); };
        // Delayed commands run on the virtual clock, so they wait until a test advances it.
        a.scheduler = &clock;
        return a;
    }

    // The result points into the vector passed in and is null when no title matches. With a
    // freshly built temporary it is valid until the end of that statement, so such calls read what
    // they need at once.
    static const MenuCommands::Menu *menu(const std::vector<MenuCommands::Menu> &menus, const QString &title)
    {
        for (const auto &m : menus)
            if (m.title == title)
                return &m;
        return nullptr;
    }
    // Looks through one level by exact title and does not descend into submenus: an entry of a
    // submenu takes a second call on its parent's children.
    static const Item *item(const std::vector<Item> &items, const QString &title)
    {
        for (const auto &i : items)
            if (i.title == title)
                return &i;
        return nullptr;
    }
    // Separators become a dash, so one list comparison covers the order, the grouping and the
    // absence of extra entries. A submenu counts as its own title, without its children.
    static QStringList titles(const std::vector<Item> &items)
    {
        QStringList out;
        for (const auto &i : items)
            out << (i.kind == Item::Kind::separator ? QStringLiteral("—") : i.title);
        return out;
    }

    VirtualScheduler clock;
    std::vector<Posted> posted;
    // Raw values of the themes the menu asked to store, such as "dark".
    std::vector<QString> stored;
    // Calls in the order they happened, which lets a test check both that a callback ran and when.
    std::vector<std::string> log;
};


// The default state with the common callbacks is the baseline: search, back, forward, settings and
// updates are missing because their callbacks are unset.
TEST_F(MenuCommandsTest, TheMenusOfASignedOutNonAdministrator)
{
    const auto menus = MenuCommands::build({}, allActions());
    ASSERT_EQ(menus.size(), 3u);
    EXPECT_EQ(titles(menu(menus, "&File")->items),
              (QStringList{"New Chat", "—", "Sign Out", "—", "Quit"}));
    EXPECT_EQ(titles(menu(menus, "&View")->items), (QStringList{"Reload Page", "—", "Theme"}));
    EXPECT_EQ(titles(menu(menus, "&Help")->items), (QStringList{"Send Feedback…"}));

    const auto &file = menu(menus, "&File")->items;
    EXPECT_EQ(item(file, "New Chat")->shortcut, QKeySequence(QStringLiteral("Ctrl+T")));
    EXPECT_EQ(item(file, "Sign Out")->shortcut, QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    EXPECT_EQ(item(menu(menus, "&View")->items, "Reload Page")->shortcut, QKeySequence(QStringLiteral("Ctrl+R")));
}

// Without a session there is nothing to start, sign out of or reload: the
// commands stay in place but disabled (a sign-out would reach the keyring).
TEST_F(MenuCommandsTest, CommandsThatNeedASessionAreEnabledOnlyWithOne)
{
    for (bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn);
        MenuCommands::State state;
        state.isSignedIn = signedIn;
        const auto menus = MenuCommands::build(state, allActions());
        const auto &file = menu(menus, "&File")->items;
        const auto &view = menu(menus, "&View")->items;
        EXPECT_EQ(item(file, "New Chat")->enabled, signedIn);
        EXPECT_EQ(item(file, "Sign Out")->enabled, signedIn);
        EXPECT_EQ(item(view, "Reload Page")->enabled, signedIn);
        // These three work without a session, so they must stay enabled in both rounds.
        EXPECT_TRUE(item(file, "Quit")->enabled);
        EXPECT_TRUE(item(view, "Theme")->enabled);
        EXPECT_TRUE(item(menu(menus, "&Help")->items, "Send Feedback…")->enabled);
    }
}

// The triggers are called as plain functions, without looking at the enabled flag, so the state
// needs no session here.
TEST_F(MenuCommandsTest, BothNewItemTitlesPostTheSameRequestAndSignOutOnlyPostsItsOwn)
{
    for (bool messaging : {false, true}) {
        // Both rounds share the list; without this the second would end with six posts and fail
        // the count of three.
        posted.clear();
        MenuCommands::State state;
        state.isMessaging = messaging;
        const auto menus = MenuCommands::build(state, allActions());
        const auto &file = menu(menus, "&File")->items;
        const Item *newItem = item(file, messaging ? "New Message" : "New Chat");
        ASSERT_NE(newItem, nullptr) << messaging;
        // The title changes with the mode instead of a second entry being added.
        EXPECT_EQ(item(file, messaging ? "New Chat" : "New Message"), nullptr);
        newItem->trigger();
        item(file, "Sign Out")->trigger();
        item(menu(menus, "&View")->items, "Reload Page")->trigger();
        // Three triggers, three posts: none posts twice, and the indexes below exist.
        ASSERT_EQ(posted.size(), 3u);
        EXPECT_EQ(posted[0].name, NotificationName::newChatRequested);
        EXPECT_EQ(posted[1].name, NotificationName::signOutRequested);
        EXPECT_EQ(posted[2].name, NotificationName::webViewReload);
        for (const auto &p : posted)
            EXPECT_TRUE(p.userInfo.isEmpty());
    }
}

TEST_F(MenuCommandsTest, TheThemeMenuMarksTheStoredThemeAndStoresOnlyAnUnmarkedChoice)
{
    MenuCommands::State state;
    state.theme = AppTheme::dark;
    const auto menus = MenuCommands::build(state, allActions());
    const Item *theme = item(menu(menus, "&View")->items, "Theme");
    ASSERT_NE(theme, nullptr);
    EXPECT_EQ(theme->kind, Item::Kind::submenu);
    EXPECT_EQ(theme->icon->rawValue(), "paint-brush-01");
    ASSERT_EQ(titles(theme->children), (QStringList{"System", "Light", "Dark"}));
    // In the order of the children: System, Light, Dark. The stored theme is dark, so index 2 is
    // the marked one.
    const char *icons[] = {"contrast", "sun-01", "moon-02"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(theme->children[i].checkable);
        EXPECT_EQ(theme->children[i].checked, i == 2);
        EXPECT_EQ(theme->children[i].icon->rawValue(), icons[i]);
    }
    theme->children[2].trigger(); // the marked one: nothing
    EXPECT_TRUE(stored.empty());
    theme->children[0].trigger();
    EXPECT_EQ(stored, std::vector<QString>{"system"});
}

TEST_F(MenuCommandsTest, TheDebugMenuIsForAdministratorsOnlyAndFeedsTheRecoveryInputs)
{
    MenuCommands::State state;
    // The default state is not an administrator's, so the entry is missing altogether rather than
    // disabled.
    EXPECT_EQ(item(menu(MenuCommands::build(state, allActions()), "&Help")->items, "Debug (Admin)"), nullptr);

    state.isAdmin = true;
    const auto menus = MenuCommands::build(state, allActions());
    const Item *debug = item(menu(menus, "&Help")->items, "Debug (Admin)");
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(titles(debug->children),
              (QStringList{"Replay Desktop Onboarding…", "—", "Simulate Session Expiry (P3 recovery)",
                           "Simulate Foreground Resume (4-min background)",
                           "Simulate Socket Stall (recover, no sign-out)",
                           "Simulate Resume Probe — system wake (all tabs)",
                           "Simulate Resume Probe — app foreground (all tabs)",
                           "Simulate Sleep → Wake (system_wake resume)"}));
    EXPECT_TRUE(debug->children[0].enabled);
    // The separator has no trigger and is skipped. The other seven run in menu order: five reach
    // the log and two post a notification.
    for (const Item &i : debug->children)
        if (i.trigger)
            i.trigger();
    // The last command has logged its sleep but not its wake, because the virtual clock has not
    // moved yet.
    EXPECT_EQ(log, (std::vector<std::string>{"replayOnboarding", "sessionExpired", "foreground 600", "socketStalled",
                                             "willSleep"}));
    ASSERT_EQ(posted.size(), 2u);
    // The two probes share one notification name and differ in the reason they carry, system wake
    // first as in the menu.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(posted[i].name, NotificationName::webViewResumeHealthProbe);
        EXPECT_EQ(posted[i].userInfo.value(QStringLiteral("resumeProbeReason")).toString(),
                  i == 0 ? QStringLiteral("system_wake") : QStringLiteral("app_foreground"));
    }

    // While the onboarding is on screen its replay waits.
    state.isOnboardingShown = true;
    // The state is read when the menus are built, so the change needs a new build to show.
    const auto whileShown = MenuCommands::build(state, allActions());
    EXPECT_FALSE(item(item(menu(whileShown, "&Help")->items, "Debug (Admin)")->children, "Replay Desktop Onboarding…")
                     ->enabled);

    // The wake follows one second after the sleep.
    clock.advance(std::chrono::milliseconds(999));
    // At 999 ms a wake that came too early would already be the last entry; one more millisecond
    // completes the second.
    EXPECT_EQ(log.back(), "willSleep");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(log.back(), "didWake");
}

TEST_F(MenuCommandsTest, CommandsWhoseServicesAreAbsentAreLeftOutWithTheirSeparators)
{
    // With no callbacks there are no menus at all, not three empty ones.
    EXPECT_TRUE(MenuCommands::build({}, {}).empty());

    MenuCommands::Actions onlyQuit;
    onlyQuit.quit = [] {};
    MenuCommands::State admin;
    admin.isAdmin = true;
    const auto menus = MenuCommands::build(admin, onlyQuit);
    // Being an administrator is not enough for a Help menu: none of its commands has a callback
    // here, so the menu goes too.
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(titles(menus[0].items), QStringList{"Quit"});

    // An administrator without the recovery services: only what can run.
    MenuCommands::Actions postOnly;
    postOnly.post = [](const QString &, const QVariantMap &) {};
    const auto withPostOnly = MenuCommands::build(admin, postOnly);
    const Item *debug = item(menu(withPostOnly, "&Help")->items, "Debug (Admin)");
    ASSERT_NE(debug, nullptr);
    // The two resume probes, which need nothing but the post callback. A count of two also leaves
    // no room for the separator that follows the onboarding replay.
    EXPECT_EQ(debug->children.size(), 2u);
}

TEST_F(MenuCommandsTest, TheWindowMenusCarryTheCommandsWithTheirShortcutsAndMarks)
{
    MenuCommands::State state;
    state.theme = AppTheme::light;
    // Qt ignores trigger() on a disabled action, so New Chat needs a session before the click
    // below can post.
    state.isSignedIn = true;
    QMenuBar bar;
    WindowMenuRenderer::render(bar, MenuCommands::build(state, allActions()));
    // Rendering again replaces, never appends.
    WindowMenuRenderer::render(bar, MenuCommands::build(state, allActions()));
    const QList<QAction *> tops = bar.actions();
    // Three after two renderings; appending would have left six.
    ASSERT_EQ(tops.size(), 3);
    EXPECT_EQ(tops[0]->text(), QStringLiteral("&File"));

    QAction *newChat = tops[0]->menu()->actions().at(0);
    EXPECT_EQ(newChat->text(), QStringLiteral("New Chat"));
    EXPECT_EQ(newChat->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));
    newChat->trigger();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].name, NotificationName::newChatRequested);

    QMenu *theme = nullptr;
    // A submenu appears in its parent as an action that owns a menu, so both the menu and the text
    // are checked.
    for (QAction *a : tops[1]->menu()->actions())
        if (a->menu() && a->text() == QStringLiteral("Theme"))
            theme = a->menu();
    ASSERT_NE(theme, nullptr);
    const QList<QAction *> themes = theme->actions();
    ASSERT_EQ(themes.size(), 3);
    EXPECT_TRUE(themes[1]->isChecked());
    EXPECT_FALSE(themes[1]->icon().isNull());
    // Clicking the marked theme keeps its mark and stores nothing.
    themes[1]->trigger();
    // By default Qt flips a checkable action when it is triggered, which would clear this mark. It
    // has to survive the click, since the stored theme is still light.
    EXPECT_TRUE(themes[1]->isChecked());
    EXPECT_TRUE(stored.empty());
    // An unmarked one is stored; its mark waits for the stored value.
    themes[2]->trigger();
    EXPECT_EQ(stored, std::vector<QString>{"dark"});
    // The same flip would mark Dark at once. The mark shows the theme in the state, which is still
    // light until the menus are rendered from a new one.
    EXPECT_FALSE(themes[2]->isChecked());
}

TEST_F(MenuCommandsTest, BackAndForwardFollowTheActiveTabsHistoryWithBothShortcutsEach)
{
    MenuCommands::Actions actions = allActions();
    actions.goBack = [this] { log.push_back("back"); };
    actions.goForward = [this] { log.push_back("forward"); };
    // All four combinations, so that a flag wired to the wrong command, or to both, shows up.
    struct Case {
        bool back, forward;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        MenuCommands::State state;
        state.isSignedIn = true;
        state.canGoBack = c.back;
        state.canGoForward = c.forward;
        const auto menus = MenuCommands::build(state, actions);
        const auto &view = menu(menus, "&View")->items;
        // Back and Forward form a group of their own, which adds one separator to the baseline.
        // They stay listed when disabled.
        EXPECT_EQ(titles(view), (QStringList{"Reload Page", "—", "Back", "Forward", "—", "Theme"}));
        EXPECT_EQ(item(view, "Back")->enabled, c.back);
        EXPECT_EQ(item(view, "Forward")->enabled, c.forward);
    }

    // In the window: both shortcuts of each, and a trigger reaches the action.
    MenuCommands::State state;
    // Forward keeps its default, so the rendered pair shows one enabled and one disabled action.
    state.canGoBack = true;
    QMenuBar bar;
    WindowMenuRenderer::render(bar, MenuCommands::build(state, actions));
    QAction *back = nullptr;
    QAction *forward = nullptr;
    for (QAction *a : bar.actions().at(1)->menu()->actions()) {
        if (a->text() == QStringLiteral("Back"))
            back = a;
        if (a->text() == QStringLiteral("Forward"))
            forward = a;
    }
    ASSERT_NE(back, nullptr);
    ASSERT_NE(forward, nullptr);
    // The order matters: Qt treats the first shortcut in the list as the primary one.
    EXPECT_EQ(back->shortcuts(), (QList<QKeySequence>{QKeySequence(QStringLiteral("Alt+Left")),
                                                      QKeySequence(QStringLiteral("Ctrl+["))}));
    EXPECT_EQ(forward->shortcuts(), (QList<QKeySequence>{QKeySequence(QStringLiteral("Alt+Right")),
                                                         QKeySequence(QStringLiteral("Ctrl+]"))}));
    EXPECT_TRUE(back->isEnabled());
    EXPECT_FALSE(forward->isEnabled());
    back->trigger();
    EXPECT_EQ(log, std::vector<std::string>{"back"});

    // Without the navigation the commands are left out.
    EXPECT_EQ(titles(menu(MenuCommands::build(state, allActions()), "&View")->items),
              (QStringList{"Reload Page", "—", "Theme"}));
}

TEST_F(MenuCommandsTest, SettingsUpdatesAndTheUpdateChannel)
{
    MenuCommands::Actions actions = allActions();
    // The callbacks capture these locals by reference, so they are declared before the menus that
    // hold the callbacks.
    QStringList chosen;
    int checks = 0;
    int settings = 0;
    actions.openSettings = [&] { ++settings; };
    actions.checkForUpdates = [&] { ++checks; };
    actions.chooseUpdateChannel = [&](const QString &channel) { chosen << channel; };
    MenuCommands::State state;
    state.updateChannel = QStringLiteral("stable");
    auto menus = MenuCommands::build(state, actions);

    const Item *open = item(menu(menus, QStringLiteral("&File"))->items, QStringLiteral("Settings…"));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->shortcut, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    open->trigger();
    EXPECT_EQ(settings, 1);

    const auto &help = menu(menus, QStringLiteral("&Help"))->items;
    const Item *check = item(help, QStringLiteral("Check for Updates…"));
    ASSERT_TRUE(check);
    // Off until the updater can check.
    EXPECT_FALSE(check->enabled);
    const Item *channels = item(help, QStringLiteral("Distribution Channel"));
    ASSERT_TRUE(channels);
    ASSERT_TRUE(channels->icon);
    EXPECT_EQ(channels->icon->rawValue(), "refresh-01");
    // Internal is not offered while another channel is followed.
    EXPECT_EQ(titles(channels->children), (QStringList{QStringLiteral("Stable"), QStringLiteral("Nightly")}));
    EXPECT_TRUE(channels->children[0].checked);
    channels->children[1].trigger();
    // The callback gets the channel's lower-case identifier, not the title shown in the menu.
    EXPECT_EQ(chosen, QStringList{QStringLiteral("nightly")});

    state.canCheckForUpdates = true;
    state.updateChannel = QStringLiteral("internal");
    // Assigning new menus ends the old ones, and with them the pointers and references taken
    // above, so every entry is looked up again from here on.
    menus = MenuCommands::build(state, actions);
    const auto &after = menu(menus, QStringLiteral("&Help"))->items;
    item(after, QStringLiteral("Check for Updates…"))->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(item(after, QStringLiteral("Check for Updates…"))->enabled);
    // Internal shows while followed, marked and never chosen from here.
    const Item *internal =
        item(item(after, QStringLiteral("Distribution Channel"))->children, QStringLiteral("Internal"));
    ASSERT_TRUE(internal);
    EXPECT_TRUE(internal->checked);
    EXPECT_FALSE(internal->enabled);
}

TEST_F(MenuCommandsTest, SearchLeadsTheViewMenuWithCtrlKWhenThePanelsAreThere)
{
    MenuCommands::Actions actions = allActions();
    // Without its callback Search is left out, like the other optional commands.
    EXPECT_EQ(item(menu(MenuCommands::build({}, actions), "&View")->items, "Search"), nullptr);
    actions.toggleSearch = [this] { log.push_back("search"); };
    // Unlike the new-item command, Search keeps its title and place in both modes.
    for (const bool messaging : {false, true}) {
        MenuCommands::State state;
        state.isMessaging = messaging;
        const auto menus = MenuCommands::build(state, actions);
        const std::vector<Item> &view = menu(menus, "&View")->items;
        ASSERT_FALSE(view.empty());
        EXPECT_EQ(view.front().title, QStringLiteral("Search"));
        EXPECT_EQ(view.front().shortcut, QKeySequence(Qt::CTRL | Qt::Key_K));
        EXPECT_EQ(view.at(1).kind, Item::Kind::separator);
        view.front().trigger();
    }
    // One entry for each of the two rounds.
    EXPECT_EQ(log, (std::vector<std::string>{"search", "search"}));
}

} // namespace
