// The global shortcuts in the running app, on an X server with a window
// manager: a combination another X client holds is reported as taken, and
// the open-main-window shortcut (Alt+Shift+T, from Option+Shift+T) typed
// through XTest brings the minimised main window back.
#include "EndToEndStage.h"
#include "PrivateKeyring.h"

#include "platform/shortcuts/KeyChord.h"
#include "platform/shortcuts/X11KeyGrabber.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zelm::shortcuts_e2e {

namespace {

namespace F = platform::ModifierFlag;
using e2e::pumpUntil;
using e2e::xdotool;

QString visibleMainWindow(const QString &display)
{
    QString found;
    xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                      QStringLiteral("^Zelm$")},
            &found);
    return found.section(QLatin1Char('\n'), 0, 0);
}

} // namespace

TEST(AppShortcutsEndToEnd, TakenCombinationReportedAndOpenMainWindowShortcutSurfacesTheWindow)
{
    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
    e2e::Stage stage;
    ASSERT_TRUE(stage.failure().isEmpty()) << stage.failure().toStdString();
    const QString display = stage.display();

    // Another program holds Alt+T, Search Zelm's default, before the app starts.
    platform::X11KeyGrabber other(display.toUtf8());
    ASSERT_EQ(other.grab({17, F::option}), platform::GrabResult::grabbed);

    e2e::AppHome home(stage, keyring.busAddress());
    ASSERT_TRUE(home.isValid());
    e2e::AppRun app = home.launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Global shortcut Search Zelm (Alt+T) is taken by another program"), 60000))
        << app.log.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("taken by other programs: Search Zelm"), 30000)) << app.log.toStdString();

    QString window;
    ASSERT_TRUE(pumpUntil([&] { return !(window = visibleMainWindow(display)).isEmpty(); }, 60000))
        << app.log.toStdString();
    ASSERT_TRUE(xdotool(display, {QStringLiteral("windowminimize"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(pumpUntil([&] { return visibleMainWindow(display).isEmpty(); }, 20000)) << "still visible";

    // Option+Shift+T, stored as such, is Alt+Shift+T here.
    ASSERT_TRUE(xdotool(display, {QStringLiteral("key"), QStringLiteral("alt+shift+t")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Open Zelm Window shortcut: bringing the main window forward"), 20000))
        << app.log.toStdString();
    EXPECT_TRUE(pumpUntil([&] { return !visibleMainWindow(display).isEmpty(); }, 20000))
        << "the main window did not come back\n" << app.log.right(6000).toStdString();

    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    EXPECT_FALSE(e2e::grabScreen(display, dir + QStringLiteral("/shortcut-surfaced-main-window.png")).isNull());
    app.quit();
    EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.right(6000).toStdString();
}

} // namespace zelm::shortcuts_e2e
