// The window's shell as the root binds it: the menus over the app's own tab
// host (its tabs on real offscreen pages of the stand-in web application),
// which in the desktop shell offer "New Message" and reach the page's
// sidebar; and the close button on a desktop without a tray.
#include "FakeRealtimeClient.h"
#include "OffscreenPage.h"
#include "SignedInStandIn.h"
#include "Wait.h"

#include "app/AppRoot.h"
#include "app/Application.h"
#include "app/FeedbackWindowState.h"
#include "app/lifecycle/AppDelegate.h"
#include "app/searchpanel/SearchPanelServices.h"
#include "app/settings/SettingsServices.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/NotificationNames.h"
#include "desktop/state/DesktopSettingsRequest.h"
#include "auth/ZelmConvexAuthOperations.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "desktop/quit/QuitController.h"
#include "desktop/state/DesktopUIState.h"
#include "platform/shell/SystemPower.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/tab/WebViewTab.h"
#include "updates/UpdateChannel.h"
#include "updates/UpdaterController.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <QSystemTrayIcon>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <chrono>

namespace zelm {
namespace {

using namespace std::chrono_literals;

const MenuCommands::Item *find(const std::vector<MenuCommands::Menu> &menus, const QString &menu, const QString &title)
{
    for (const MenuCommands::Menu &m : menus)
        if (m.title == menu)
            for (const MenuCommands::Item &item : m.items)
                if (item.title == title)
                    return &item;
    return nullptr;
}

int sidebarToggles(QWebEnginePage &page)
{
    return webview::test::evaluateAndWait(page, QStringLiteral("window.__standin.count('zelm:toggle-desktop-sidebar')"))
        .value_or(-1)
        .toInt();
}

TEST(AssembledMenus, TheDesktopShellsMenusOfferNewMessageAndThePagesSidebar)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    test::SignedInStandIn standIn(QStringLiteral("menu-bearer"));
    ASSERT_TRUE(standIn.listening);
    standIn.pages->addPage("/chat", "plain");

    // The app's tab host and the tabs' bridges as the root makes them, its
    // tabs on the stand-in web application.
    tabhost::LiveTabHost &live = standIn.tabHost();
    ASSERT_EQ(&tabhost::LiveTabHost::shared(), &live);
    webview::WebViewTab *tab = test::SignedInStandIn::open(live, QStringLiteral("/chat"));
    ASSERT_TRUE(tab);
    QWebEnginePage &page = *tab->webView()->page();
    ASSERT_TRUE(test::pumpUntil([&] { return sidebarToggles(page) == 0; }));

    // The application's menus, bound as the root binds them.
    Application app(Application::Startup{}, UserDefaults::standard(), FeedbackWindowState::shared());
    AppRoot::followInterfaceInMenus(app);
    app.setMenuActions(AppRoot::liveMenuActions(app, true));
    EXPECT_TRUE(find(app.menus(), QStringLiteral("&File"), QStringLiteral("New Chat")));
    EXPECT_FALSE(find(app.menus(), QStringLiteral("&File"), QStringLiteral("New Message")));

    // The user's interface resolves to the desktop shell.
    desktop::DesktopUIState &desktopUI = desktop::DesktopUIState::shared();
    desktopUI.start();
    ASSERT_TRUE(test::pumpUntil([&] {
        return realtime.deliver(QStringLiteral("users/users:getCurrentUser"),
                                AnyCodable::fromJson(R"({"_id":"u1","name":"Ada"})"));
    }));
    ASSERT_TRUE(test::pumpUntil([&] { return desktopUI.isMessaging(); }));
    EXPECT_TRUE(find(app.menus(), QStringLiteral("&File"), QStringLiteral("New Message")));
    EXPECT_FALSE(find(app.menus(), QStringLiteral("&File"), QStringLiteral("New Chat")));

    const MenuCommands::Item *toggle = find(app.menus(), QStringLiteral("&View"), QStringLiteral("Toggle Sidebar"));
    ASSERT_TRUE(toggle);
    ASSERT_TRUE(toggle->enabled);
    const bool collapsed = live.navigation().sidebarCollapsed();
    toggle->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return sidebarToggles(page) == 1; })) << "the page's sidebar";
    EXPECT_EQ(live.navigation().sidebarCollapsed(), collapsed) << "not the native one";

    desktopUI.stop();
    for (const auto &hosted : live.host().tabs())
        hosted->prepareForRemoval();
    test::drainQueued();
}

// Help ▸ Distribution Channel as the root binds it: picking Nightly records
// that the user chose a channel before its warning is answered, also when
// the warning is then cancelled, and the channel stays as it was.
TEST(AssembledMenus, PickingNightlyRecordsTheChoiceEvenWhenItsWarningIsCancelled)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    UserDefaults &defaults = UserDefaults::standard();
    app::SettingsServices &settings = app::SettingsServices::shared();
    ASSERT_EQ(settings.updater().channel(), updates::UpdateChannel::stable);
    defaults.remove(updates::UpdateChannel::hasSetKey);

    Application app(Application::Startup{}, defaults, FeedbackWindowState::shared());
    app.setMenuActions(AppRoot::liveMenuActions(app, true));
    const MenuCommands::Item *channels =
        find(app.menus(), QStringLiteral("&Help"), QStringLiteral("Distribution Channel"));
    ASSERT_TRUE(channels);
    ASSERT_TRUE(channels->icon);
    EXPECT_EQ(channels->icon->rawValue(), "refresh-01");
    const MenuCommands::Item *nightly = nullptr;
    for (const MenuCommands::Item &item : channels->children)
        if (item.title == QLatin1String("Nightly"))
            nightly = &item;
    ASSERT_TRUE(nightly);

    nightly->trigger();
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() &&
                                                               box->text() == QLatin1String("Switch to Nightly?"))
                alert = box;
        return alert != nullptr;
    }));
    EXPECT_EQ(defaults.boolValue(updates::UpdateChannel::hasSetKey), std::optional<bool>(true))
        << "recorded before the warning is answered";

    QAbstractButton *cancel = nullptr;
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QLatin1String("Cancel"))
            cancel = button;
    ASSERT_TRUE(cancel);
    cancel->click();
    test::drainQueued();
    EXPECT_EQ(settings.updater().channel(), updates::UpdateChannel::stable);
    EXPECT_EQ(updates::UpdateChannel::stored(defaults), updates::UpdateChannel::stable);
    EXPECT_EQ(defaults.boolValue(updates::UpdateChannel::hasSetKey), std::optional<bool>(true));
    defaults.remove(updates::UpdateChannel::hasSetKey);
}

// The close button through the root's own delegate, on a desktop without a
// tray (offscreen has none): a hidden window could not be brought back, so
// the close asks the root's quit controller to quit, as the window manager
// did, and the window stays (the user may still cancel the quit). Not even
// with the taskbar icon shown is it minimised. With a tray, the app's end to
// end tests close it to the tray and the taskbar.
TEST(AssembledTaskbar, WithoutATrayTheCloseButtonAsksTheRootsQuitControllerToQuit)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QWidget window;
    window.setObjectName(QStringLiteral("main"));
    window.show();
    NoSystemPower power;
    desktop::QuitController::Dependencies quitDeps = AppRoot::liveQuitDependencies(power);
    int terminations = 0;
    quitDeps.terminate = [&terminations] { ++terminations; };
    desktop::QuitController quit(std::move(quitDeps));
    app::AppDelegate &delegate = AppRoot::lifecycleDelegate(quit);

    QStringList quits;
    Logger::setSink([&quits](Logger::Level, const char *, const QString &message) {
        if (message.startsWith(QStringLiteral("Quit requested")))
            quits << message;
    });
    UserDefaults::standard().set(QStringLiteral("hideDockIcon"), false);
    EXPECT_FALSE(delegate.windowShouldClose(&window));
    const bool ended = test::pumpUntil([&] { return terminations > 0; });
    Logger::setSink({});
    EXPECT_TRUE(ended) << "the quit never went ahead";
    EXPECT_EQ(quits, QStringList{QStringLiteral("Quit requested (window_manager)")});
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    UserDefaults::standard().remove(QStringLiteral("hideDockIcon"));
    test::drainQueued();
}

// A settings request the search panel made while no main window could take
// it is withdrawn when sign-out tears the panel down: the next user's
// window does not open the settings by itself.
TEST(AssembledSearch, SigningOutWithdrawsASettingsRequestNoWindowTookYet)
{
    ServiceRoot root;
    test::FakeRealtimeClient realtime;
    auth::setConvexClient(realtime);
    app::SearchPanelServices::shared();
    desktop::DesktopSettingsRequest::setPending(true);
    NotificationCenter::defaultCenter().post(NotificationName::signOutRequested);
    EXPECT_FALSE(desktop::DesktopSettingsRequest::pending());
    desktop::DesktopSettingsRequest::setPending(false);
    test::drainQueued();
}

} // namespace
} // namespace zelm
