// The desktop shell's window bridge: the page's window actions reach their
// services, the chrome's frame colour reaches the background, and the tab
// host's hooks reach the desktop interface state's neighbours.
#include "app/DesktopShell.h"
#include "design/WebAppBackground.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace zelm;
using namespace zelm::app;

namespace {

// The calls share one list so that their order can be checked across actions; the view and the
// anchor keep their empty start values until the menu action runs.
struct Recorded {
    QStringList calls;
    QWidget *view = nullptr;
    QHash<QString, QString> anchor;
};

// The actions write into the given record through a reference, so it must outlive them and the
// bridge holding them. The tests declare it before the bridge for that reason.
DesktopBridgeActions fakeActions(Recorded &r)
{
    DesktopBridgeActions actions;
    actions.updateLaunchAvatar = [&r](const QString &url, const QString &accent) {
        // Passing both texts to one arg() call fills them in a single pass, so a percent sequence
        // inside the address is not taken for a place to fill.
        r.calls << QStringLiteral("avatar %1 %2").arg(url, accent);
    };
    actions.showRecordingRecovery = [&r](QWidget *view, const QHash<QString, QString> &anchor) {
        r.calls << QStringLiteral("recordings");
        r.view = view;
        r.anchor = anchor;
    };
    actions.openSettings = [&r] { r.calls << QStringLiteral("settings"); };
    return actions;
}

webview::BridgeBody body(std::initializer_list<std::pair<QString, QString>> fields)
{
    webview::BridgeBody made;
    for (const auto &[key, value] : fields)
        made.insert(key, value);
    return made;
}

} // namespace

TEST(DesktopShell, EachWindowActionReachesItsService)
{
    QWidget view;
    Recorded r;
    DesktopWindowTabBridge window(fakeActions(r));

    window.updateLaunchAvatar(QStringLiteral("https://cdn.example/a.png"), QStringLiteral("#336699"));
    window.showRecordingRecoveryMenu(&view, body({{QStringLiteral("x"), QStringLiteral("10")},
                                                  {QStringLiteral("y"), QStringLiteral("20")},
                                                  {QStringLiteral("width"), QStringLiteral("30")},
                                                  {QStringLiteral("height"), QStringLiteral("40")}}));
    window.openSettings();

    // Comparing the whole list catches a wrong order and surplus calls as well. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.calls, (QStringList{QStringLiteral("avatar https://cdn.example/a.png #336699"),
                                    QStringLiteral("recordings"), QStringLiteral("settings")}));
    EXPECT_EQ(r.view, &view) << "the menu hangs off the asking view";
    EXPECT_EQ(r.anchor.value(QStringLiteral("x")), QStringLiteral("10"));
    EXPECT_EQ(r.anchor.value(QStringLiteral("height")), QStringLiteral("40"));
    // Two values are compared above; the count shows that no field was lost or added on the way.
    EXPECT_EQ(r.anchor.size(), 4);
}

TEST(DesktopShell, TheRecordingMenuWithoutAViewOpensNothing)
{
    Recorded r;
    DesktopWindowTabBridge window(fakeActions(r));
    // The anchor is present here, so the missing view alone has to stop the call.
    window.showRecordingRecoveryMenu(nullptr, body({{QStringLiteral("x"), QStringLiteral("1")}}));
    EXPECT_TRUE(r.calls.isEmpty());
    // A missing avatar field reaches the cache as empty text, which refuses it.
    window.updateLaunchAvatar(QString(), QString());
    // Both places are filled with empty text, which leaves the word and its two spaces.
    EXPECT_EQ(r.calls, QStringList{QStringLiteral("avatar  ")});
}

TEST(DesktopShell, TheChromesFrameColourReachesTheBackgroundUnlessThePageAsksForGlass)
{
    // The background is shared by the whole process, so the test first sets a colour of its own
    // instead of relying on a starting value.
    WebAppBackground &background = WebAppBackground::shared();
    Recorded r;
    DesktopWindowTabBridge window(fakeActions(r));

    webview::DesktopChromeUpdate update;
    update.windowColor = QColor::fromRgbF(1, 0.5, 0);
    update.contentColor = update.windowColor;
    window.applyChrome(update);
    // The optional is dereferenced below, so the test must stop here if it is empty.
    ASSERT_TRUE(background.resolvedFrameColor().has_value());
    EXPECT_EQ(background.resolvedFrameColor()->rgb(), QColor::fromRgbF(1, 0.5, 0).rgb());

    webview::DesktopChromeUpdate glass;
    glass.glass = true;
    // A blue unlike the colour already set, so that it would show if a glass update let it
    // through.
    glass.windowColor = QColor(Qt::blue);
    window.applyChrome(glass);
    EXPECT_EQ(background.resolvedFrameColor()->rgb(), QColor::fromRgbF(1, 0.5, 0).rgb()) << "glass leaves it alone";
}

TEST(DesktopShell, TheTabHostHooksReachTheInterfaceStatesNeighboursOnceInstalled)
{
    // Fetched before any hooks are installed and kept throughout, so the checks below pass only if
    // the functions look up the current hooks at each call.
    const desktop::DesktopUIState::Neighbours neighbours = desktopUINeighbours();
    DesktopTabHostHooks::install({});
    EXPECT_FALSE(neighbours.tabHostHasTabs()) << "no host: no tabs";
    // With no host installed this call has to return without doing anything.
    neighbours.resetTabsForInterfaceChange();

    int resets = 0;
    DesktopTabHostHooks::install({[] { return true; }, [&resets] { ++resets; }});
    EXPECT_TRUE(neighbours.tabHostHasTabs());
    neighbours.resetTabsForInterfaceChange();
    EXPECT_EQ(resets, 1);
    // The installed hook refers to the local counter, so it is replaced before the counter goes
    // out of scope.
    DesktopTabHostHooks::install({});
    // These two are only checked for being set; they are not called.
    EXPECT_TRUE(neighbours.stopWindowDragMonitor);
    EXPECT_TRUE(neighbours.applyTaskbarIcon);
}
