// The main window of the running app on an X server with openbox, over
// several launches of one user: signed in through the browser, then
// restored. Each time the desktop shell turns the window frameless (when
// the user's document arrives); right after, the View menu opened from the
// keyboard drops from its title in the menu bar, where the X server has the
// window, and the next launch opens the window where it was moved to.
#include "EndToEndFixture.h"

#include "core/UserDefaults.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zelm::placement_e2e {

namespace {

using namespace std::chrono_literals;
using e2e::pumpUntil;
using e2e::xdotool;

// The window's place on the screen as the X server has it.
std::optional<QRect> serverGeometry(const QString &display, const QString &window)
{
    QString text;
    if (!xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}, &text))
        return std::nullopt;
    QRect rect;
    int found = 0;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (key == QLatin1String("X")) {
            rect.moveLeft(value);
            ++found;
        } else if (key == QLatin1String("Y")) {
            rect.moveTop(value);
            ++found;
        } else if (key == QLatin1String("WIDTH")) {
            rect.setWidth(value);
            ++found;
        } else if (key == QLatin1String("HEIGHT")) {
            rect.setHeight(value);
            ++found;
        }
    }
    return found == 4 ? std::optional<QRect>(rect) : std::nullopt;
}

// Whether the window manager draws no frame around the window.
bool undecorated(const QString &display, const QString &window)
{
    QProcess xprop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(10000))
        return false;
    return QString::fromLatin1(xprop.readAllStandardOutput()).contains(QStringLiteral("= 0, 0, 0, 0"));
}

// The app's visible windows.
QStringList windowsOf(const QString &display, qint64 pid)
{
    QString found;
    xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
            &found);
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

using AppWindowPlacementEndToEnd = e2e::AppFixture;

} // namespace

TEST_F(AppWindowPlacementEndToEnd, AfterEachSignInTheMenusDropFromTheMenuBarAndTheNextLaunchOpensWhereTheWindowWas)
{
    ASSERT_TRUE(home->skipDesktopSetup());
    const QString defaultsPath =
        home->environment().value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/ZelmAssistant/defaults.json");
    std::optional<QPoint> lastPlace;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        e2e::AppRun app = launch();
        if (round == 0) {
            ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
        } else {
            ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows desktopWorkspace"), 90000)) << app.report();
        }
        const QString window = waitForWindow(QStringLiteral("Zelm"), 30000);
        ASSERT_FALSE(window.isEmpty()) << app.report();
        ASSERT_TRUE(pumpUntil([&] { return undecorated(display(), window); }, 30s))
            << "the window never turned frameless\n" << app.report(6000);
        const std::optional<QRect> frame = serverGeometry(display(), window);
        ASSERT_TRUE(frame);
        if (lastPlace) {
            EXPECT_EQ(frame->topLeft(), *lastPlace) << "the window opened away from where it was";
        }

        // At once, as a user reaches for the menus after signing in.
        ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 20000));
        const QStringList before = windowsOf(display(), app.process->processId());
        QString menu;
        for (int attempt = 0; attempt < 4 && menu.isEmpty(); ++attempt) {
            ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+v")}));
            pumpUntil(
                [&] {
                    for (const QString &id : windowsOf(display(), app.process->processId()))
                        if (!before.contains(id))
                            menu = id;
                    return !menu.isEmpty();
                },
                5s);
        }
        ASSERT_FALSE(menu.isEmpty()) << "Alt+V opened no menu\n" << app.report(6000);
        const std::optional<QRect> dropped = serverGeometry(display(), menu);
        const std::optional<QRect> now = serverGeometry(display(), window);
        ASSERT_TRUE(dropped && now);
        EXPECT_FALSE(shot(QStringLiteral("view-menu-after-sign-in-%1").arg(round)).isNull());
        // Under the menu bar's first row of the window, near its left: the
        // View title is the second of the bar.
        EXPECT_GE(dropped->top(), now->top() + 16)
            << "the menu at " << dropped->x() << "," << dropped->y() << ", the window at " << now->x() << ","
            << now->y();
        EXPECT_LE(dropped->top(), now->top() + 60)
            << "the menu at " << dropped->x() << "," << dropped->y() << ", the window at " << now->x() << ","
            << now->y();
        EXPECT_GE(dropped->left(), now->left())
            << "the menu at " << dropped->x() << "," << dropped->y() << ", the window at " << now->x() << ","
            << now->y();
        EXPECT_LE(dropped->left(), now->left() + 400)
            << "the menu at " << dropped->x() << "," << dropped->y() << ", the window at " << now->x() << ","
            << now->y();
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Escape")}));

        // Moved somewhere of its own before the app quits: the next launch
        // must find it there.
        const QPoint moved(60 + 90 * round, 40 + 50 * round);
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowmove"), QStringLiteral("--sync"), window,
                                        QString::number(moved.x()), QString::number(moved.y())}));
        ASSERT_TRUE(pumpUntil([&] { return serverGeometry(display(), window).value_or(QRect()).topLeft() == moved; }, 20s));
        lastPlace = moved;
        quitCleanly(app);
        // What the next launch reads.
        const UserDefaults stored(defaultsPath);
        const std::optional<QString> saved = stored.stringValue(QStringLiteral("mainWindowFrame"));
        ASSERT_TRUE(saved);
        const QStringList parts = saved->split(QLatin1Char(','));
        ASSERT_EQ(parts.size(), 4) << saved->toStdString();
        EXPECT_EQ(QPoint(parts[0].toInt(), parts[1].toInt()), *lastPlace) << saved->toStdString();
    }
}

} // namespace zelm::placement_e2e
