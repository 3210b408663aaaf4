// The settings window's history, its Back and Forward, and the router the
// keyboard and menu go through.
#include "SettingsRig.h"
#include "settings/SettingsNavigationRouter.h"
#include "settings/SettingsPageHistory.h"
#include "settings/UpdateChannelPickerAction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace zelm::settings {
namespace {

using P = SettingsPageId;

TEST(PageHistory, BehavesLikeABrowser)
{
    SettingsPageHistory history;
    EXPECT_EQ(history.selection(), P::general);
    EXPECT_FALSE(history.canGoBack());
    EXPECT_FALSE(history.canGoForward());

    // The entries are now general, shortcuts, permissions, and two steps back lead to index 0.
    // Selecting shortcuts there drops both forward entries and appends a new one, which leaves two
    // pages with position 1 and no Forward.
    history.select(P::shortcuts);
    history.select(P::permissions);
    history.goBack();
    history.goBack();
    EXPECT_EQ(history.selection(), P::general);
    history.select(P::shortcuts);
    EXPECT_EQ(history.pages(), (std::vector<P>{P::general, P::shortcuts}));
    EXPECT_EQ(history.position(), 1u);
    EXPECT_FALSE(history.canGoForward());

    // A page may appear twice as long as the entries are not adjacent. Selecting the page already
    // shown adds no entry, so the count stays at 3 and Back leads to shortcuts.
    SettingsPageHistory again;
    again.select(P::shortcuts);
    again.select(P::general);
    EXPECT_EQ(again.pages(), (std::vector<P>{P::general, P::shortcuts, P::general}));
    again.select(P::general);
    EXPECT_EQ(again.pages().size(), 3u);
    again.goBack();
    EXPECT_EQ(again.selection(), P::shortcuts);
    // Back at the first entry and Forward at the last do nothing.
    SettingsPageHistory edge;
    edge.goBack();
    edge.goForward();
    EXPECT_EQ(edge, SettingsPageHistory());
}

TEST(NavigationRouter, SettingsHistoryWhileFocusedMainWindowOtherwiseNothingWhileCapturing)
{
    int mainBack = 0;
    SettingsPageHistory history;
    SettingsNavigationRouter router;
    // The main window is able to go back throughout this part, so a refusal below shows that the
    // router asked the settings history instead.
    router.mainCanGoBack = true;
    router.mainGoBack = [&] { ++mainBack; };
    router.settingsHistory = &history;
    // At the first entry Back is off, even though the web view could go back.
    EXPECT_FALSE(router.canGoBack());
    EXPECT_FALSE(router.goBack());
    EXPECT_EQ(mainBack, 0);

    history.select(P::permissions);
    // The callback reads this variable by reference, so flipping it changes the router's answer
    // without installing a new callback. While it is true, goBack returns false and the history
    // stays on permissions.
    bool capturing = true;
    router.isCapturingKeys = [&] { return capturing; };
    EXPECT_FALSE(router.goBack());
    EXPECT_EQ(history.selection(), P::permissions);
    capturing = false;
    EXPECT_TRUE(router.goBack());
    EXPECT_EQ(history.selection(), P::general);

    // A null history hands navigation to the main window's callbacks. The counter reaches 1 here,
    // which also shows that the earlier Back calls never got through to it.
    router.settingsHistory = nullptr;
    EXPECT_TRUE(router.canGoBack());
    EXPECT_TRUE(router.goBack());
    EXPECT_EQ(mainBack, 1);
    router.mainCanGoBack = false;
    EXPECT_FALSE(router.goBack());
    EXPECT_FALSE(router.canGoForward());
}

TEST(ChannelPicker, Rule)
{
    using updates::UpdateChannel;
    using A = UpdateChannelPickerAction;
    // The columns are the picked channel, the current channel, internal access and the expected
    // action. Picking the current channel is ignored whatever the access. Stable is switched to at
    // once, Nightly asks first even without access, and Internal asks with access but is ignored
    // without it.
    const std::vector<std::tuple<UpdateChannel, UpdateChannel, bool, A>> cases{
        {UpdateChannel::stable, UpdateChannel::stable, false, A::ignore},
        {UpdateChannel::nightly, UpdateChannel::nightly, true, A::ignore},
        {UpdateChannel::stable, UpdateChannel::nightly, false, A::switchNow},
        {UpdateChannel::stable, UpdateChannel::internalBeta, false, A::switchNow},
        {UpdateChannel::nightly, UpdateChannel::stable, false, A::confirm},
        {UpdateChannel::internalBeta, UpdateChannel::stable, true, A::confirm},
        {UpdateChannel::internalBeta, UpdateChannel::stable, false, A::ignore},
    };
    for (const auto &[selection, current, access, expected] : cases)
        EXPECT_EQ(resolveUpdateChannelPick(selection, current, access), expected)
            << selection.rawValue().toStdString() << " from " << current.rawValue().toStdString();
}

// Each test gets a new rig. The window is a local of the test body, so it is destroyed before the
// rig that its pages were made from.
class Window : public ::testing::Test {
protected:
    test::SettingsRig rig;
};

TEST_F(Window, OpensOnGeneralAndFollowsTheSidebarButtonsAndKeys)
{
    SettingsWindow window(rig.pages());
    window.show();
    EXPECT_EQ(window.size(), QSize(SettingsWindow::windowWidth, SettingsWindow::windowHeight));
    EXPECT_EQ(window.sidebar()->width(), SettingsWindow::sidebarWidth);
    EXPECT_EQ(window.currentPage(), P::general);
    EXPECT_EQ(window.pageTitle()->text(), QStringLiteral("General"));
    EXPECT_FALSE(window.backButton()->isEnabled());
    EXPECT_FALSE(window.forwardButton()->isEnabled());
    EXPECT_EQ(window.sidebar()->count(), 5);

    // A click on the Permissions row.
    QListWidgetItem *permissionsRow = window.sidebar()->item(1);
    ASSERT_EQ(permissionsRow->text(), QStringLiteral("Permissions"));
    // visualItemRect gives viewport coordinates, so the row has to be scrolled into view first and
    // the click sent to the viewport, not to the list itself.
    window.sidebar()->scrollToItem(permissionsRow);
    const QRect rowRect = window.sidebar()->visualItemRect(permissionsRow);
    QTest::mouseClick(window.sidebar()->viewport(), Qt::LeftButton, {}, rowRect.center());
    EXPECT_EQ(window.currentPage(), P::permissions);
    EXPECT_EQ(window.pageTitle()->text(), QStringLiteral("Permissions"));
    ASSERT_TRUE(window.currentPageWidget()->findChild<PermissionsSettingsPage *>());
    EXPECT_TRUE(window.backButton()->isEnabled());

    // Clicking the selected row again adds nothing.
    QTest::mouseClick(window.sidebar()->viewport(), Qt::LeftButton, {}, rowRect.center());
    // General and Permissions, the same two entries as after the first click.
    EXPECT_EQ(window.history().pages().size(), 2u);

    window.backButton()->click();
    EXPECT_EQ(window.currentPage(), P::general);
    EXPECT_TRUE(window.sidebar()->item(0)->isSelected());
    EXPECT_TRUE(window.forwardButton()->isEnabled());

    // Ctrl+] goes forward, unless a recorder is capturing keys.
    bool capturing = true;
    window.setCapturingKeys([&] { return capturing; });
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(window.currentPage(), P::general);
    capturing = false;
    QTest::keyClick(&window, Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(window.currentPage(), P::permissions);
    // Alt+Left is Back on the keyboard.
    QTest::keyClick(&window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.currentPage(), P::general);
}

TEST_F(Window, ADeselectingClickKeepsThePage)
{
    SettingsWindow window(rig.pages());
    window.show();
    window.select(P::account);
    // This empties the list's selection without choosing another page. The window keeps Account
    // and selects its row, index 3, again.
    window.sidebar()->clearSelection();
    EXPECT_EQ(window.currentPage(), P::account);
    EXPECT_TRUE(window.sidebar()->item(3)->isSelected());
}

} // namespace
} // namespace zelm::settings
