// The application as a newcomer meets it, end to end: the real binary's
// sources (built with the stand-in service's loopback origin as its hosts)
// on an X server, with gnome-keyring's Secret Service on a private bus and
// a browser (through xdg-open's $BROWSER) that follows the sign-in page's
// redirect and hands the callback address to a second launch of the app.
// Sign in from the sign-in screen: the web session is handed over and the
// stand-in's signed-in page shows in the desktop shell, the launch screen
// lifting for it; quit, start again: the session comes back from the Secret
// Service without a browser, and the page shows again. Whole-screen
// pictures of each go to the end-to-end shots folder.
#include "EndToEndFixture.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"
#include "core/UserDefaults.h"
#include "platform/shell/GlShareContext.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

using namespace zelm;
using zelm::standin::StandInWebApp;
using zelm::e2e::coverage;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

using App = e2e::AppRun;

// The stand-in page's background and its box's border (StandInWebPages):
// on screen once the web view shows the page and no launch or recovery
// screen covers it.
const QColor endToEndPageBackground(0xf4, 0xf1, 0xea);
const QColor endToEndPageBorder(0x33, 0xbb, 0x66);

// The page covers `share` of the screen and its box's border shows (no
// other screen of the app has either colour over such an area).
bool showsThePage(const QImage &picture, double share)
{
    return coverage(picture, endToEndPageBackground) >= share && coverage(picture, endToEndPageBorder) > 0.001;
}

// The mean lightness (0..1) of the 20 rows where the window's menus sit
// above the page: the first rows below the root window's black above it.
double stripLightness(const QImage &picture)
{
    if (picture.isNull())
        return 1;
    int top = 0;
    while (top < picture.height() && QColor(picture.pixel(picture.width() / 2, top)).lightnessF() < 0.02
           && QColor(picture.pixel(picture.width() / 4, top)).lightnessF() < 0.02)
        ++top;
    double sum = 0;
    int count = 0;
    for (int y = top; y < std::min(top + 20, picture.height()); ++y)
        for (int x = 0; x < picture.width() / 2; x += 4) {
            sum += QColor(picture.pixel(x, y)).lightnessF();
            ++count;
        }
    return count ? sum / count : 1;
}

// Whether the app has a GL driver loaded (Mesa's or another vendor's, as
// glvnd names them): the shared context of the web views loads it.
bool loadsAGlDriver(const App &app)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process->processId()));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    static const QRegularExpression driver(QStringLiteral(R"((libGLX_|libEGL_)\w+\.so|_dri\.so)"));
    return driver.match(QString::fromLocal8Bit(maps.readAll())).hasMatch();
}

// How many of the app's threads carry this name: Mesa's software GL
// (llvmpipe) starts its rasteriser threads with the first GL context.
int threadsNamed(const App &app, const QString &prefix)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(app.process->processId()));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromLocal8Bit(comm.readAll()).startsWith(prefix))
            ++count;
    }
    return count;
}

// The product events the stand-in's analytics endpoint received, in order.
QStringList eventNames(const StandInWebApp &web)
{
    QStringList names;
    for (const QJsonValue &record : web.analyticsRecords())
        names << record.toObject().value(QStringLiteral("eventName")).toString();
    return names;
}

// A signed-in app on the stage: launches of the real app in one private
// home, signed in through the browser or restored from the keyring, each
// proved by the stand-in's web page on screen.
class AppEndToEnd : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppFixture::SetUp());
        web = &stage->web();
    }

    QProcessEnvironment environment() const { return home->environment(); }

    void signInThroughTheBrowser(App &app)
    {
        ASSERT_NO_FATAL_FAILURE(AppFixture::signInThroughTheBrowser(app));
        EXPECT_FALSE(app.log.contains(QStringLiteral("main window shows offline")));
    }

    // The stand-in's signed-in page revealed itself: the launch screen lifts
    // for it, and the screen shows the page (to <name>.png; the launch
    // screen fades out).
    void expectTheWebAppShown(App &app, const QString &name)
    {
        ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
        const QImage picture = shotWhen(name, [](const QImage &p) { return showsThePage(p, 0.5); }, 45000);
        lastShot = picture;
        app.read();
        EXPECT_TRUE(showsThePage(picture, 0.5))
            << "the page is not on screen (background " << coverage(picture, endToEndPageBackground) << ", border "
            << coverage(picture, endToEndPageBorder) << " of " << picture.width() << "x" << picture.height()
            << "): see " << shotFile(name).toStdString() << "\n"
            << app.report(8000);
        EXPECT_FALSE(app.log.contains(QStringLiteral("recovery screen shows"))) << app.report();
    }

    // The page is up and the sheet `sheet` stays stacked over the app's
    // main window (the window manager's stacking list, bottom to top).
    void expectTheWebAppShownUnder(App &app, const QString &sheet)
    {
        ASSERT_NO_FATAL_FAILURE(waitForThePage(app));
        const QString mainWindow = e2e::visibleWindows(display(), QStringLiteral("Zelm")).value(0);
        ASSERT_FALSE(mainWindow.isEmpty());
        const auto stackedAbove = [&] {
            QProcess xprop;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display());
            xprop.setProcessEnvironment(env);
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
            xprop.waitForFinished(5000);
            const QString list = QString::fromLatin1(xprop.readAllStandardOutput()).section(QLatin1Char('#'), 1);
            QList<qulonglong> ids;
            for (const QString &id : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
                ids << id.trimmed().toULongLong(nullptr, 16);
            const qsizetype sheetAt = ids.indexOf(sheet.toULongLong());
            const qsizetype mainAt = ids.indexOf(mainWindow.toULongLong());
            return sheetAt >= 0 && mainAt >= 0 && sheetAt > mainAt;
        };
        EXPECT_TRUE(pumpUntil(stackedAbove, 10s)) << "the desktop setup went under the main window\n" << app.report();
    }

    // The document requests of the desktop page since `from`, each signed in
    // by the hand-over's web session cookie.
    std::vector<standin::HttpRequest> desktopDocuments(std::size_t from = 0) const
    {
        std::vector<standin::HttpRequest> all = web->webPages()->requests(StandInWebApp::desktopPagePath);
        return std::vector<standin::HttpRequest>(all.begin() + qsizetype(std::min(from, all.size())), all.end());
    }

    // The picture the last expectTheWebAppShown judged.
    QImage lastShot;
    StandInWebApp *web = nullptr;
};


// The classic interface (a signed-in user whose document resolves to no
// desktop shell) cannot be reached by the running app: the user document's
// arrival is what resolves the interface, and it always resolves it to the
// desktop shell (DesktopUIState), so these runs cover the desktop shell.
TEST_F(AppEndToEnd, SignsInThroughTheBrowserShowsTheWebAppAndTheNextLaunchRestoresItFromTheSecretService)
{
    ASSERT_TRUE(home->skipDesktopSetup());
    App first = launch();
    // Signed out, no page: the GL driver waits for the first web view.
    ASSERT_TRUE(first.waitFor(QStringLiteral("main window shows signIn"), 60000)) << first.report();
    EXPECT_FALSE(loadsAGlDriver(first));
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(first));
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(first, QStringLiteral("desktop-signed-in")));
    // With a GPU, through the shared GL context; without one (Xvfb on a
    // machine with no render node), in software, with no GL context.
    if (zelm::platform::hasGpuDevice())
        EXPECT_TRUE(loadsAGlDriver(first)) << "the web views drew without their shared GL context";
    else
        EXPECT_EQ(threadsNamed(first, QStringLiteral("llvmpipe")), 0)
            << "no GPU, yet the web views drew through GL emulated in software";

    const auto logins = web->loginRequests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins.front().target.startsWith(StandInWebApp::googleLoginPath)) << logins.front().target.toStdString();
    EXPECT_GE(web->tokenRequests().size(), 1u) << "the session was exchanged for a backend token";
    EXPECT_TRUE(first.log.contains(QStringLiteral("main window shows signingIn")));
    // The page came through the hand-over: its document carried the web
    // session the hand-over set.
    // (The search panel, built once the page is revealed, signs its own
    // page in with a hand-over of its own to "/desktop-search".)
    const auto handoffs = web->handoffs();
    const auto mainHandoff = std::find_if(handoffs.rbegin(), handoffs.rend(), [](const StandInWebApp::Handoff &h) {
        return h.redirect == QStringLiteral("/");
    });
    ASSERT_NE(mainHandoff, handoffs.rend()) << "the main document had no hand-over";
    EXPECT_FALSE(mainHandoff->webSession.isEmpty()) << "the hand-over was refused";
    const auto documents = desktopDocuments();
    ASSERT_FALSE(documents.empty()) << "the desktop shell's page was never asked for";
    EXPECT_EQ(standin::StandInWebPages::cookieOf(documents.back(), StandInWebApp::webSessionCookie),
              std::optional<QString>(mainHandoff->webSession));

    quitCleanly(first);
    // What the app told the service, sent before it quit.
    const QStringList firstEvents = eventNames(*web);
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_button_pressed"))) << firstEvents.join(u',').toStdString();
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_succeeded"))) << firstEvents.join(u',').toStdString();
    const QString session = web->issuedSignIns().value(0).session;
    ASSERT_FALSE(session.isEmpty());
    EXPECT_FALSE(first.log.contains(session)) << "the session token never reaches the log";
    for (const StandInWebApp::Handoff &handoff : handoffs)
        EXPECT_FALSE(first.log.contains(handoff.token)) << "a hand-over token never reaches the log";

    const std::size_t exchanges = web->tokenRequests().size();
    const std::size_t handoffsBefore = web->handoffs().size();
    const std::size_t documentsBefore = desktopDocuments().size();
    App second = launch();
    ASSERT_TRUE(second.waitFor(QStringLiteral("main window shows desktopWorkspace"), 90000)) << second.report();
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(second, QStringLiteral("desktop-restored")));
    EXPECT_FALSE(second.log.contains(QStringLiteral("main window shows signIn"))) << second.report();
    EXPECT_EQ(web->loginRequests().size(), 1u) << "no browser the second time";
    EXPECT_GT(web->tokenRequests().size(), exchanges) << "the stored session was exchanged again";
    ASSERT_GT(web->handoffs().size(), handoffsBefore) << "the restored session was handed to the web view";
    EXPECT_FALSE(web->handoffs().back().webSession.isEmpty());
    EXPECT_FALSE(desktopDocuments(documentsBefore).empty());
    quitCleanly(second);
    const QStringList allEvents = eventNames(*web);
    EXPECT_TRUE(allEvents.mid(firstEvents.size()).contains(QStringLiteral("session_restored")))
        << allEvents.join(u',').toStdString();

    // The dark theme chosen, the next launch restores into a dark window:
    // the page shows and the window's own strip above it is dark.
    {
        UserDefaults defaults(environment().value(QStringLiteral("XDG_CONFIG_HOME"))
                              + QStringLiteral("/ZelmAssistant/defaults.json"));
        ASSERT_TRUE(defaults.set(QStringLiteral("appTheme"), DefaultsValue(QStringLiteral("dark"))));
    }
    App third = launch();
    ASSERT_TRUE(third.waitFor(QStringLiteral("main window shows desktopWorkspace"), 90000)) << third.report();
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(third, QStringLiteral("desktop-restored-dark")));
    EXPECT_LT(stripLightness(lastShot), 0.3) << "the window's strip above the page is not dark";
    quitCleanly(third);
}

// A first sign-in opens the desktop setup (the permissions onboarding) as a
// sheet over the window; Escape puts it away and leaves the web app. Put
// away is not done: the next launch, restored from the keyring, offers it
// again, and quitting with the sheet up still quits.
TEST_F(AppEndToEnd, TheFirstSignInOpensTheDesktopSetupOverTheWindowAndTheNextLaunchOffersItAgain)
{
    const QString setUp = QStringLiteral("Set Up Zelm");

    App first = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(first));
    ASSERT_TRUE(first.waitFor(QStringLiteral("permissions onboarding shown"), 60000)) << first.report();
    const QString sheet = waitForWindow(setUp, 30000);
    ASSERT_FALSE(sheet.isEmpty()) << first.report();
    // Over the window, also once the page has arrived and the desktop shell
    // has made the window frameless (a new native window).
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShownUnder(first, sheet));
    EXPECT_FALSE(shot(QStringLiteral("desktop-setup-sheet")).isNull());

    ASSERT_TRUE(typeInto(sheet, QStringLiteral("Escape")));
    ASSERT_TRUE(first.waitFor(QStringLiteral("permissions onboarding put away"), 20000)) << first.report();
    EXPECT_TRUE(e2e::waitForNoWindow(display(), setUp, 20000));
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(first, QStringLiteral("desktop-after-setup-sheet")));
    quitCleanly(first);

    App second = launch();
    ASSERT_TRUE(second.waitFor(QStringLiteral("permissions onboarding shown"), 90000)) << second.report();
    EXPECT_FALSE(waitForWindow(setUp, 30000).isEmpty()) << second.report();
    quitCleanly(second);
    const QStringList events = eventNames(*web);
    EXPECT_GE(events.count(QStringLiteral("mac_permissions_onboarding_shown")), 2) << events.join(u',').toStdString();
}

// Root with the web engine's sandbox on, on a desktop: the app says in a
// dialog why it cannot start and how to run it, and leaves once it is
// closed, before its main window or any web engine exists.
TEST_F(AppEndToEnd, AsRootWithTheSandboxOnADialogSaysHowToRunItAndTheAppLeaves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    App app = e2e::AppHome::launch(env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"), 30000)) << app.report();

    const QString dialog = waitForWindow(QStringLiteral("Zelm"), 30000);
    ASSERT_FALSE(dialog.isEmpty()) << app.report();
    EXPECT_FALSE(shot(QStringLiteral("root-sandbox-refusal")).isNull());
    EXPECT_EQ(app.process->state(), QProcess::Running) << "waits for the dialog to be read";

    ASSERT_TRUE(typeInto(dialog, QStringLiteral("Return")));
    ASSERT_TRUE(pumpUntil([&] { return app.process->state() == QProcess::NotRunning; }, 20s)) << app.report();
    app.read();
    EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.report();
    EXPECT_EQ(app.process->exitCode(), 78) << app.report();
    EXPECT_FALSE(app.log.contains(QStringLiteral("main window shows"))) << app.report();
}

// The web search panel as a user reaches it: signed in to the desktop shell,
// the View menu's "Search" (Ctrl+K) opens the floating panel, which signs its
// own page in through a hand-over to "/desktop-search"; Ctrl+K in the panel
// closes it again.
TEST_F(AppEndToEnd, TheSearchShortcutOpensTheSearchPanelSignedInAndClosesIt)
{
    ASSERT_TRUE(home->skipDesktopSetup());
    App app = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(app));
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(app, QStringLiteral("desktop-before-search")));

    const QString searchPanel = QStringLiteral("Search Zelm");
    ASSERT_TRUE(e2e::activateWindow(display(), QStringLiteral("Zelm"), 20000)) << app.report(8000);
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+k")}));
    ASSERT_FALSE(waitForWindow(searchPanel, 30000).isEmpty()) << app.report(8000);

    // The panel's page came through its own hand-over and reported ready.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const auto handoffs = web->handoffs();
            return std::any_of(handoffs.begin(), handoffs.end(), [](const StandInWebApp::Handoff &h) {
                return h.redirect == QStringLiteral("/desktop-search") && !h.webSession.isEmpty();
            });
        },
        30s))
        << app.report(8000);
    ASSERT_TRUE(pumpUntil([&] { return !web->webPages()->requests(standin::StandInWebPages::searchPath).empty(); },
                          30s))
        << app.report(8000);
    // The page's white search field shows over the stand-in's page once the
    // panel has drawn it.
    const QColor searchField(0xfa, 0xfa, 0xfb);
    const QImage withPanel = shotWhen(
        QStringLiteral("search-panel-in-app"), [&](const QImage &p) { return coverage(p, searchField) > 0.05; }, 30000);
    EXPECT_FALSE(withPanel.isNull());
    EXPECT_GT(coverage(withPanel, searchField), 0.05)
        << "see " << shotFile(QStringLiteral("search-panel-in-app")).toStdString();

    // Ctrl+K in the panel closes it.
    const QStringList panels = e2e::visibleWindows(display(), searchPanel);
    ASSERT_FALSE(panels.isEmpty()) << app.report(12000);
    xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), panels.front()});
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("ctrl+k")}));
    EXPECT_TRUE(e2e::waitForNoWindow(display(), searchPanel, 20000)) << app.report(8000);

    // In the desktop shell the summon shortcut (Alt+T) brings this panel
    // back, not the native quick-launch panel.
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("alt+t")}));
    EXPECT_FALSE(waitForWindow(searchPanel, 20000).isEmpty()) << app.report(8000);
    app.read();
    EXPECT_FALSE(app.log.contains(QStringLiteral("quick-launch panel opened")));
    quitCleanly(app);
}

} // namespace
