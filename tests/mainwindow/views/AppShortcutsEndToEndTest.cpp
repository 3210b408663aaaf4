// The global shortcuts in the running app, on an X server with a window
// manager: a combination another X client holds is reported as taken, and
// the open-main-window shortcut (Alt+Shift+T, from Option+Shift+T) typed
// through XTest brings the minimised main window back.
#include "EndToEndFixture.h"

#include "platform/shortcuts/KeyChord.h"
#include "platform/shortcuts/X11KeyGrabber.h"

#include <gtest/gtest.h>

namespace zelm::shortcuts_e2e {

namespace {

namespace F = platform::ModifierFlag;
using e2e::xdotool;

using AppShortcutsEndToEnd = e2e::AppFixture;

} // namespace

TEST_F(AppShortcutsEndToEnd, TakenCombinationReportedAndOpenMainWindowShortcutSurfacesTheWindow)
{
    const QString mainWindow = QStringLiteral("Zelm");

    // Another program holds Alt+T, Search Zelm's default, before the app starts.
    platform::X11KeyGrabber other(display().toUtf8());
    ASSERT_EQ(other.grab({17, F::option}), platform::GrabResult::grabbed);

    e2e::AppRun app = launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Global shortcut Search Zelm (Alt+T) is taken by another program"), 60000))
        << app.report();
    ASSERT_TRUE(app.waitFor(QStringLiteral("taken by other programs: Search Zelm"), 30000)) << app.report();

    const QString window = waitForWindow(mainWindow, 60000);
    ASSERT_FALSE(window.isEmpty()) << app.report();
    // The app asks for its window to be activated once it is mapped, which
    // also brings a minimised window back: minimise only after that.
    ASSERT_TRUE(app.waitFor(QStringLiteral("activated — backgroundDuration"), 30000)) << app.report();
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(e2e::waitForNoWindow(display(), mainWindow, 20000)) << "still visible\n" << app.report();

    // Option+Shift+T, stored as such, is Alt+Shift+T here. A loaded X server
    // now and then loses a synthetic key, and a second press is harmless.
    bool surfaced = false;
    for (int attempt = 0; attempt < 4 && !surfaced; ++attempt) {
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+shift+t")}));
        surfaced = app.waitFor(QStringLiteral("Open Zelm Window shortcut: bringing the main window forward"), 5000);
    }
    ASSERT_TRUE(surfaced) << app.report();
    EXPECT_FALSE(waitForWindow(mainWindow, 20000).isEmpty())
        << "the main window did not come back\n" << app.report(6000);

    EXPECT_FALSE(shot(QStringLiteral("shortcut-surfaced-main-window")).isNull());
    quitCleanly(app);
}

} // namespace zelm::shortcuts_e2e
