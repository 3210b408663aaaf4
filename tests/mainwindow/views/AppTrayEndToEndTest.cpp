// The running app with its main window closed to the tray, on a desktop with
// a window manager and an XEmbed tray (trayer), as a user meets it: the tray
// menu opens and stays over the hidden window, the app's own panels open
// without bringing the window up, and closing the app's last other window
// does not end the app behind the user's back; with the taskbar icon shown,
// the close button minimises the window instead.
#include "EndToEndFixture.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zelm::tray_e2e {
namespace {

using namespace std::chrono_literals;
using e2e::pumpUntil;
using e2e::xdotool;

const QString mainTitle = QStringLiteral("Zelm");

class AppTrayEndToEnd : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(e2e::AppFixture::SetUp());
        // Before the app starts: Qt decides once whether there is a tray.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        tray.setProcessEnvironment(env);
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                    QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                    QStringLiteral("100"), QStringLiteral("--height"), QStringLiteral("24"),
                    QStringLiteral("--transparent"), QStringLiteral("false")});
        ASSERT_TRUE(tray.waitForStarted(10000)) << "trayer did not start (package trayer)";
        ASSERT_TRUE(pumpUntil([&] { return !trayWindows().isEmpty(); }, 20s)) << "no tray window";
    }

    void TearDown() override
    {
        if (tray.state() != QProcess::NotRunning) {
            tray.terminate();
            if (!tray.waitForFinished(5000))
                tray.kill();
        }
    }

    // trayer's windows (its panel holds the embedded icons).
    QStringList trayWindows() const
    {
        QString found;
        xdotool(display(), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")}, &found);
        return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The centre of the app's icon in the tray (root coordinates), once the
    // tray has embedded it.
    std::optional<QPoint> trayIconCentre() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        // "0x… (has no name): ()  22x22+77+1  +1257+1": size, place in the
        // parent, place on the screen.
        static const QRegularExpression child(QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
        for (const QString &host : trayWindows()) {
            QProcess info;
            info.setProcessEnvironment(env);
            info.start(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), host});
            if (!info.waitForFinished(10000))
                continue;
            const QStringList lines = QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                if (!line.trimmed().startsWith(QStringLiteral("0x")))
                    continue;
                const QRegularExpressionMatch match = child.match(line);
                if (!match.hasMatch())
                    continue;
                const int width = match.captured(1).toInt();
                const int height = match.captured(2).toInt();
                if (width < 8 || height < 8 || width > 64 || height > 64)
                    continue;
                return QPoint(match.captured(3).toInt() + width / 2, match.captured(4).toInt() + height / 2);
            }
        }
        return std::nullopt;
    }

    // Opens the tray's menu with a click of `button` on the icon; true once
    // the app shows one more window (the menu). A click the busy X server
    // lost (no window at all) is clicked again, as a user would.
    bool openTrayMenu(const e2e::AppRun &app, const QString &button) const
    {
        std::optional<QPoint> icon;
        if (!pumpUntil([&] { return (icon = trayIconCentre()).has_value(); }, 20s))
            return false;
        const qsizetype before = appWindows(app).size();
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!xdotool(display(), {QStringLiteral("mousemove"), QString::number(icon->x()),
                                     QString::number(icon->y()), QStringLiteral("click"), button}))
                return false;
            if (pumpUntil([&] { return appWindows(app).size() > before; }, 4s))
                return true;
        }
        return false;
    }

    // The app's visible windows (any kind: menus too).
    QStringList appWindows(const e2e::AppRun &app) const
    {
        QString found;
        xdotool(display(),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(app.process->processId())},
                &found);
        return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    bool mainWindowShown() const { return !e2e::visibleWindows(display(), mainTitle).isEmpty(); }

    // A window's state as the window manager keeps it ("Normal", "Iconic"
    // once minimised, "Withdrawn"; empty when it has none).
    QString windowState(const QString &window) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
        if (!xprop.waitForFinished(10000))
            return {};
        static const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
        return state.match(QString::fromUtf8(xprop.readAllStandardOutput())).captured(1);
    }

    // Closes the main window as the user does (the window manager's Alt+F4):
    // with a tray it hides.
    void closeMainWindowToTheTray(e2e::AppRun &app)
    {
        ASSERT_TRUE(e2e::activateWindow(display(), mainTitle, 20000)) << app.report(6000);
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
        ASSERT_TRUE(e2e::waitForNoWindow(display(), mainTitle, 20000)) << app.report(6000);
        ASSERT_EQ(app.process->state(), QProcess::Running) << app.report(6000);
    }

    // The main window stays hidden for a while (two seconds of real time:
    // what brought it up did so within a few event-loop turns).
    bool mainWindowStaysHidden() const
    {
        return !pumpUntil([&] { return mainWindowShown(); }, 2s);
    }

    QProcess tray;
};

// A click on the tray icon, left or right, opens the tray's menu over the
// hidden main window; the menu stays and the window stays hidden.
TEST_F(AppTrayEndToEnd, TheTrayMenuOpensAndStaysWhileTheMainWindowIsHidden)
{
    ASSERT_TRUE(home->skipDesktopSetup());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_TRUE(pumpUntil([&] { return trayIconCentre().has_value(); }, 20s)) << "no icon in the tray";
    ASSERT_NO_FATAL_FAILURE(closeMainWindowToTheTray(app));

    for (const QString &button : {QStringLiteral("3"), QStringLiteral("1")}) {
        SCOPED_TRACE(button.toStdString());
        const qsizetype before = appWindows(app).size();
        ASSERT_TRUE(openTrayMenu(app, button)) << "no menu\n" << app.report(6000);
        EXPECT_TRUE(mainWindowStaysHidden()) << app.report(6000);
        EXPECT_GT(appWindows(app).size(), before) << "the menu went";
        EXPECT_FALSE(shot(QStringLiteral("tray-menu-over-hidden-window-") + button).isNull());
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Escape")}));
        ASSERT_TRUE(pumpUntil([&] { return appWindows(app).size() == before; }, 10s)) << app.report(6000);
    }

    // In the desktop shell the summon shortcut opens the web search panel:
    // it takes the keyboard and leaves the main window hidden.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Global shortcuts started"), 30000)) << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+t")}));
    ASSERT_FALSE(waitForWindow(QStringLiteral("Search Zelm"), 30000).isEmpty()) << app.report(8000);
    EXPECT_TRUE(mainWindowStaysHidden()) << app.report(6000);
    quitCleanly(app);
}

// With the taskbar icon shown ("hideDockIcon" off), the close button
// minimises the main window: it keeps its entry in the taskbar instead of
// going to the tray, and the app runs on.
TEST_F(AppTrayEndToEnd, WithTheTaskbarIconShownTheCloseButtonMinimisesTheMainWindow)
{
    ASSERT_TRUE(home->writeDefaults(R"({"macPermissionsOnboardingShown": true, "hideDockIcon": false})"));
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_TRUE(pumpUntil([&] { return trayIconCentre().has_value(); }, 20s)) << "no icon in the tray";
    const QStringList windows = e2e::visibleWindows(display(), mainTitle);
    ASSERT_EQ(windows.size(), 1) << app.report(6000);
    ASSERT_TRUE(e2e::activateWindow(display(), mainTitle, 20000)) << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
    EXPECT_TRUE(pumpUntil([&] { return windowState(windows.front()) == QStringLiteral("Iconic"); }, 20s))
        << "the main window is " << windowState(windows.front()).toStdString() << "\n" << app.report(6000);
    EXPECT_EQ(app.process->state(), QProcess::Running) << app.report(6000);
    quitCleanly(app);
}

// The main window closed to the tray and Settings opened from the tray's
// menu: closing Settings leaves the app running in the tray, with its main
// window hidden; it ends only through its own quit.
TEST_F(AppTrayEndToEnd, ClosingSettingsOpenedFromTheTrayKeepsTheAppInTheTray)
{
    ASSERT_TRUE(home->skipDesktopSetup());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
    ASSERT_NO_FATAL_FAILURE(closeMainWindowToTheTray(app));

    // Settings… is the third entry from the bottom (above Sign Out and Quit).
    const QString settingsTitle = QStringLiteral("Zelm Settings");
    ASSERT_TRUE(openTrayMenu(app, QStringLiteral("3"))) << "no menu\n" << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Up"),
                                    QStringLiteral("Up"), QStringLiteral("Return")}));
    ASSERT_FALSE(waitForWindow(settingsTitle, 20000).isEmpty()) << app.report(6000);
    ASSERT_TRUE(e2e::activateWindow(display(), settingsTitle, 20000)) << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+F4")}));
    ASSERT_TRUE(e2e::waitForNoWindow(display(), settingsTitle, 20000)) << app.report(6000);
    // The tray still opens its menu afterwards: a quit that closing the last
    // window started (Qt's own, which the app takes down its quit path)
    // would have come first, and said so in the log.
    const qsizetype before = appWindows(app).size();
    ASSERT_TRUE(openTrayMenu(app, QStringLiteral("3"))) << "the app no longer answers its tray\n" << app.report(6000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(pumpUntil([&] { return appWindows(app).size() == before; }, 10s)) << app.report(6000);
    app.read();
    EXPECT_EQ(app.process->state(), QProcess::Running) << "the app ended when its last window closed\n" << app.report(6000);
    for (const char *quitting : {"Quit asked by the platform", "Quit requested"})
        EXPECT_FALSE(app.log.contains(QLatin1String(quitting))) << "the app began to quit when its last window closed\n"
                                                                << app.report(6000);
    EXPECT_FALSE(mainWindowShown());
    quitCleanly(app);
}

// The classic interface's quick-launch panel, summoned over the hidden main
// window, leaves it hidden. Last of the suite: the classic interface stays
// on the suite's stage.
TEST_F(AppTrayEndToEnd, TheQuickLaunchPanelOpensWithoutTheHiddenMainWindow)
{
    keepTheClassicInterface();
    ASSERT_TRUE(home->skipDesktopSetup());
    e2e::AppRun app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app, QStringLiteral("interfaceSpinner")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Global shortcuts started"), 30000)) << app.report(6000);
    ASSERT_NO_FATAL_FAILURE(closeMainWindowToTheTray(app));

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+t")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("quick-launch panel opened"), 20000)) << app.report(6000);
    ASSERT_FALSE(waitForWindow(QStringLiteral("Search Zelm"), 20000).isEmpty()) << app.report(6000);
    EXPECT_TRUE(mainWindowStaysHidden()) << app.report(6000);
    quitCleanly(app);
}

} // namespace
} // namespace zelm::tray_e2e
