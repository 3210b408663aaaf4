// The running app with its main window closed to the tray, on a desktop with
// a window manager and an XEmbed tray (trayer), as a user meets it: the tray
// menu opens and stays over the hidden window, the app's own panels open
// without bringing the window up, and closing the app's last other window
// does not end the app behind the user's back; with the taskbar icon shown,
// the close button minimises the window instead.
#include "EndToEndFixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

namespace zelm::tray_e2e {
namespace {

using namespace std::chrono_literals;
using e2e::pumpUntil;
using e2e::xdotool;

const QString mainTitle = QStringLiteral("Zelm");

// Round trips on the test's own connection to the X server, each proving
// that another client has handled everything that reached it before.
class XRoundTrips {
public:
    explicit XRoundTrips(const QString &display) : m_c(xcb_connect(display.toUtf8().constData(), nullptr))
    {
        if (xcb_connection_has_error(m_c))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_protocols = atom("WM_PROTOCOLS");
        m_ping = atom("_NET_WM_PING");
        m_requestExtents = atom("_NET_REQUEST_FRAME_EXTENTS");
        m_extents = atom("_NET_FRAME_EXTENTS");
        // Qt answers a ping on the root window, to those who watch its structure.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }
    ~XRoundTrips() { xcb_disconnect(m_c); }
    XRoundTrips(const XRoundTrips &) = delete;
    XRoundTrips &operator=(const XRoundTrips &) = delete;

    bool isValid() const { return !xcb_connection_has_error(m_c) && m_ping && m_requestExtents; }

    // The app's window `window` answers a ping (Qt does so on the app's main
    // thread, in turn with the other events and work queued there): what the
    // app did before, including asking to show a window, has reached the X
    // server by then.
    bool throughApp(uint32_t window, int capMs)
    {
        const uint32_t token = ++m_token;
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = m_protocols;
        ping.data.data32[0] = m_ping;
        ping.data.data32[1] = token;
        ping.data.data32[2] = window;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ping));
        xcb_flush(m_c);
        return waitFor(capMs, [&](const xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
                return false;
            const auto *answer = reinterpret_cast<const xcb_client_message_event_t *>(event);
            return answer->type == m_protocols && answer->data.data32[0] == m_ping && answer->data.data32[1] == token;
        });
    }

    // The window manager answers a request about a window of the test's own
    // (it sets the window's frame extents): every request that reached it
    // before, a window to map among them, has been handled by then.
    bool throughWindowManager(int capMs)
    {
        const xcb_window_t probe = xcb_generate_id(m_c);
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = probe;
        request.type = m_requestExtents;
        xcb_send_event(m_c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&request));
        xcb_flush(m_c);
        const bool answered = waitFor(capMs, [&](const xcb_generic_event_t *event) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            return change->window == probe && change->atom == m_extents;
        });
        xcb_destroy_window(m_c, probe);
        xcb_flush(m_c);
        return answered;
    }

private:
    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    bool waitFor(int capMs, const std::function<bool(const xcb_generic_event_t *)> &matches) const
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < capMs && !xcb_connection_has_error(m_c)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_c)) {
                const bool found = matches(event);
                std::free(event);
                if (found)
                    return true;
            }
            QThread::msleep(5);
        }
        return false;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_protocols = XCB_ATOM_NONE;
    xcb_atom_t m_ping = XCB_ATOM_NONE;
    xcb_atom_t m_requestExtents = XCB_ATOM_NONE;
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    uint32_t m_token = 0;
};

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

    // Returns once a main window that what the app just showed brought up
    // would be on screen: the app has handled what was queued for it (a few
    // ping round trips through its main thread, past the turns on which it
    // would have asked to show the window) and the window manager then what
    // the app asked of it (it maps a window as it handles its request).
    void passWhatWouldShowTheMainWindow(const e2e::AppRun &app) const
    {
        const QStringList shown = appWindows(app);
        ASSERT_FALSE(shown.isEmpty()) << "nothing of the app is shown";
        XRoundTrips trips(display());
        ASSERT_TRUE(trips.isValid());
        for (int trip = 0; trip < 3; ++trip)
            ASSERT_TRUE(trips.throughApp(shown.first().toUInt(), 10000)) << "the app answered no ping";
        ASSERT_TRUE(trips.throughWindowManager(10000)) << "the window manager answered nothing";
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
        ASSERT_NO_FATAL_FAILURE(passWhatWouldShowTheMainWindow(app)) << app.report(6000);
        EXPECT_FALSE(mainWindowShown()) << app.report(6000);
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
    ASSERT_NO_FATAL_FAILURE(passWhatWouldShowTheMainWindow(app)) << app.report(6000);
    EXPECT_FALSE(mainWindowShown()) << app.report(6000);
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
    ASSERT_NO_FATAL_FAILURE(passWhatWouldShowTheMainWindow(app)) << app.report(6000);
    EXPECT_FALSE(mainWindowShown()) << app.report(6000);
    quitCleanly(app);
}

} // namespace
} // namespace zelm::tray_e2e
