// The View menu's Theme and Back commands reaching a real web view tab: the
// window's menu bar as the app renders it, the menu's theme action storing
// as the app's does, the tab host with its theme binding and navigation
// state over real offscreen pages of the stand-in web application.
#include "OffscreenPage.h"
#include "PageTabHost.h"
#include "StandInBackend.h"
#include "StandInWebPages.h"

#include "app/AppTheme.h"
#include "app/MenuCommands.h"
#include "app/WindowMenuRenderer.h"
#include "core/ServiceRoot.h"
#include "core/UserDefaults.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "tabhost/content/ActiveTabHistoryFeed.h"
#include "tabhost/content/LiveTabHost.h"
#include "tabhost/content/WebViewTabAdapter.h"
#include "tabhost/content/WebViewThemeBinding.h"
#include "tabhost/handshake/NavigationState.h"
#include "webview/drop/PromiseDropWebView.h"
#include "webview/tab/WebViewTab.h"
#include "webview/tab/WebViewTabBridges.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QWebEnginePage>

#include <gtest/gtest.h>

using namespace zelm;
using standin::StandInWebPages;

namespace {

using zelm::test::pumpUntil;

// Looks through each top menu and one level of submenu, and returns the first action whose text
// equals the title exactly, or null when none does. The tests look the action up again at each
// step, because the bar is rendered anew on changes and a pointer kept from before may no longer
// be valid.
QAction *command(QMenuBar &bar, const QString &title)
{
    for (QAction *top : bar.actions()) {
        if (!top->menu())
            continue;
        for (QAction *action : top->menu()->actions()) {
            if (action->text() == title)
                return action;
            // Dark needs this second level, since it sits under View ▸ Theme. A submenu's own
            // title has already been compared by now, so it wins over an entry of the same name
            // inside it.
            if (action->menu())
                for (QAction *inner : action->menu()->actions())
                    if (inner->text() == title)
                        return inner;
        }
    }
    return nullptr;
}

TEST(ThemeMenuPage, DarkChosenInTheMenuReachesThePageAndBackGoesBack)
{
    ServiceRoot root;
    VirtualScheduler clock;
    standin::StandInBackend backend;
    ASSERT_TRUE(backend.listen());
    StandInWebPages pages(backend);
    pages.addPage("/second", "plain");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    test::PageTabHost tabs(clock, pages.origin());
    tabhost::WebViewTabHost *host = tabs.host.get();
    tabhost::ContentTabHostAdapter &content = *tabs.content;
    tabhost::NavigationState &navigation = *tabs.navigation;
    // Held by pointer so that the end of the test can destroy it at a chosen moment, while the
    // tabs still exist.
    auto binding = std::make_unique<tabhost::WebViewThemeBinding>(*host, defaults);
    webview::WebViewTabBridges areas;
    areas.theme = binding.get();
    tabs.install(areas);

    // The window's menus as the app renders them, rebuilt on every change of
    // what they read.
    QMenuBar bar;
    MenuCommands::Actions actions;
    actions.storeTheme = [&defaults](AppTheme theme) { AppTheme::store(defaults, theme); };
    actions.goBack = [&navigation] { navigation.goBack(); };
    actions.goForward = [&navigation] { navigation.goForward(); };
    // Reads the stored theme and the history afresh on each call, so the check mark and the
    // enabled states come from the same sources the actions change.
    auto render = [&] {
        MenuCommands::State state;
        state.theme = AppTheme::stored(defaults);
        state.canGoBack = navigation.canGoBack();
        state.canGoForward = navigation.canGoForward();
        WindowMenuRenderer::render(bar, MenuCommands::build(state, actions));
    };
    // The signals below report only later changes, so without this first call the bar would have
    // no commands to find.
    render();
    QObject::connect(&navigation, &tabhost::NavigationState::historyChanged, &bar, render);
    QObject::connect(&defaults, &UserDefaults::changed, &bar, render);

    ASSERT_NE(content.activate(QStringLiteral("tab-messages"), QStringLiteral("/messages")), nullptr);
    webview::WebViewTab &tab = tabhost::WebViewTabAdapter::of(host->activeTab().get())->tab();
    QWebEnginePage &page = *tab.webView()->page();
    ASSERT_TRUE(pumpUntil(clock, [&] { return tab.hasCompletedDocumentLoad() && !tab.isLoadingDocument(); }));
    // Joins what the page has stored with what it has applied, so "dark dark" needs both. A page
    // with neither gives "null undefined", and a script without a result gives an empty string,
    // which just keeps the wait going.
    auto pageTheme = [&page] {
        return webview::test::evaluateAndWait(page, QStringLiteral("localStorage.getItem('theme') + ' ' + "
                                                                   "document.documentElement.dataset.theme"))
            .value_or(QVariant())
            .toString();
    };

    // View ▸ Theme ▸ Dark: the page reads it back.
    ASSERT_NE(command(bar, QStringLiteral("Dark")), nullptr);
    command(bar, QStringLiteral("Dark"))->trigger();
    EXPECT_EQ(AppTheme::stored(defaults), AppTheme::dark);
    ASSERT_TRUE(pumpUntil(clock, [&] { return pageTheme() == u"dark dark"; }));
    EXPECT_TRUE(command(bar, QStringLiteral("Dark"))->isChecked()) << "the menu marks the stored theme";

    // Back is off until the tab has somewhere to go back to.
    EXPECT_FALSE(command(bar, QStringLiteral("Back"))->isEnabled());
    // Loads straight into the page, past the menu, to give the tab a second history entry. Back
    // can then turn on only through the navigation state and a new render.
    page.load(pages.url(QStringLiteral("/second")));
    ASSERT_TRUE(pumpUntil(clock, [&] { return command(bar, QStringLiteral("Back"))->isEnabled(); }));
    ASSERT_TRUE(pumpUntil(clock, [&] { return page.url().path() == u"/second"; }));
    command(bar, QStringLiteral("Back"))->trigger();
    ASSERT_TRUE(pumpUntil(clock, [&] { return page.url().path() == u"/messages"; }));
    // Waiting for Forward proves the menu was rendered after going back. One render sets both
    // commands, so Back can be checked right after without another wait.
    ASSERT_TRUE(pumpUntil(clock, [&] { return command(bar, QStringLiteral("Forward"))->isEnabled(); }));
    EXPECT_FALSE(command(bar, QStringLiteral("Back"))->isEnabled());

    // The installed areas hold a bare pointer to the binding, so they are replaced with empty ones
    // before it is destroyed.
    tabs.install({});
    binding.reset();
}

} // namespace
