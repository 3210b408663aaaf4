// The application as a newcomer meets it, end to end: the real binary's
// sources (built with the stand-in service's loopback origin as its hosts)
// on an X server, with gnome-keyring's Secret Service on a private bus and
// a browser (through xdg-open's $BROWSER) that follows the sign-in page's
// redirect and hands the callback address to a second launch of the app.
// Sign in from the sign-in screen, quit, start again: the session comes back
// from the Secret Service without a browser.
#include "PrivateKeyring.h"
#include "StandInBackend.h"
#include "StandInWebApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace zelm;
using zelm::standin::StandInBackend;
using zelm::standin::StandInWebApp;

namespace {

// Runs the event loop (the stand-in lives on it) until `done` or the cap.
template <class Done>
bool pumpUntil(Done done, int capMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > capMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct App {
    std::unique_ptr<QProcess> process;
    QString log;

    void read() { log += QString::fromUtf8(process->readAllStandardError()); }
    bool waitFor(const QString &text, int capMs)
    {
        return pumpUntil(
            [&] {
                read();
                return log.contains(text) || process->state() == QProcess::NotRunning;
            },
            capMs)
               && log.contains(text);
    }
    void quit()
    {
        ::kill(pid_t(process->processId()), SIGTERM);
        pumpUntil([&] { return process->state() == QProcess::NotRunning; }, 20000);
        read();
    }
};

// An X server of the test's own, on a display nobody uses, with openbox
// managing its windows (focus, frames, stacking) as a desktop would.
class XServer {
public:
    XServer()
    {
        // Xvfb picks a free display itself and names it once it listens, so
        // test processes running side by side never race for one.
        m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                                 QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!m_process.waitForStarted(5000))
            return;
        QByteArray announced;
        pumpUntil(
            [&] {
                announced += m_process.readAllStandardOutput();
                return announced.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            10000);
        bool ok = false;
        const int number = announced.trimmed().toInt(&ok);
        if (!ok)
            return;
        m_display = QStringLiteral(":%1").arg(number);
        startWindowManager();
    }
    ~XServer()
    {
        for (QProcess *process : {&m_windowManager, &m_process}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
    }
    QString display() const { return m_process.state() == QProcess::Running ? m_display : QString(); }
    bool hasWindowManager() const { return m_managed; }

private:
    // openbox with a private home; ready once it announces itself on the
    // root window (_NET_SUPPORTING_WM_CHECK).
    void startWindowManager()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(5000))
            return;
        m_managed = pumpUntil(
            [&] {
                QProcess probe;
                probe.setProcessEnvironment(env);
                probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                probe.waitForFinished(5000);
                return probe.readAllStandardOutput().contains("window id");
            },
            10000);
    }

    QProcess m_process;
    QProcess m_windowManager;
    QTemporaryDir m_home;
    QString m_display;
    bool m_managed = false;
};

// xdotool on the test's X server; the keys go to the focused window.
bool xdotool(const QString &display, const QStringList &arguments, QString *output = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!pumpUntil([&] { return tool.state() == QProcess::NotRunning; }, 20000))
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The whole screen as the X server shows it (QScreen::grabWindow(0) in a
// helper process: this process has no display connection).
QImage grabScreen(const QString &display, const QString &file)
{
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    grab.setProcessEnvironment(env);
    QFile::remove(file);
    grab.start(QStringLiteral(ZELM_SCREEN_GRAB), {file});
    pumpUntil([&] { return grab.state() == QProcess::NotRunning; }, 20000);
    return QImage(file);
}

// The share of the screen's pixels close to `color`.
double coverage(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return 0;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); x += 2) {
            const QRgb c = line[x];
            hits += std::abs(qRed(c) - color.red()) + std::abs(qGreen(c) - color.green())
                        + std::abs(qBlue(c) - color.blue())
                    < 12;
        }
    }
    return double(hits) / (double((rgb.width() + 1) / 2) * double((rgb.height() + 1) / 2));
}

// The stand-in page's background and its box's border (StandInWebPages):
// on screen once the web view shows the page and no launch or recovery
// screen covers it.
const QColor standInPageBackground(0xf4, 0xf1, 0xea);
const QColor standInPageBorder(0x33, 0xbb, 0x66);

// The page covers `share` of the screen and its box's border shows (no
// other screen of the app has either colour over such an area).
bool showsThePage(const QImage &picture, double share)
{
    return coverage(picture, standInPageBackground) >= share && coverage(picture, standInPageBorder) > 0.001;
}

// Grabs the screen to ZELM_E2E_SHOTS_DIR/<name>.png until the stand-in's
// page covers at least `share` of it (the launch screen fades out), or the
// cap; the last picture stays there to be looked at.
QImage shotShowingThePage(const QString &display, const QString &name, double share, int capMs)
{
    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    QImage picture;
    pumpUntil(
        [&] {
            picture = grabScreen(display, file);
            return showsThePage(picture, share);
        },
        capMs);
    return picture;
}

// The product events the stand-in's analytics endpoint received, in order.
QStringList eventNames(const StandInWebApp &web)
{
    QStringList names;
    for (const QJsonValue &record : web.analyticsRecords())
        names << record.toObject().value(QStringLiteral("eventName")).toString();
    return names;
}

// What the tests of this executable share: one X server with its window
// manager and one stand-in service (backend, web application and its
// signed-in pages). The Secret Service is the process's private keyring.
struct Stage {
    XServer x;
    StandInBackend backend;
    std::unique_ptr<StandInWebApp> web;
    QString failure;

    Stage()
    {
        if (x.display().isEmpty()) {
            failure = QStringLiteral("Xvfb did not start");
            return;
        }
        if (!x.hasWindowManager()) {
            failure = QStringLiteral("openbox did not start");
            return;
        }
        if (!backend.listen()) {
            failure = QStringLiteral("the stand-in service did not listen");
            return;
        }
        web = std::make_unique<StandInWebApp>(backend);
        web->serveWebApplication();
        backend.addQuery(QStringLiteral("desktop/versionCheck:checkVersion"), [](const standin::Call &) {
            return AnyCodable(AnyCodable::Object{{"supported", true},
                                                 {"minimumVersion", std::string("0.0")},
                                                 {"supportedVersions", AnyCodable::Array{}}});
        });
        backend.addQuery(QStringLiteral("assistant/queries:getPersonalAssistant"), [](const standin::Call &) {
            return AnyCodable(AnyCodable::Object{{"_id", std::string("agent-1")}, {"name", std::string("Nova")}});
        });
        // The signed-in user's document: its arrival switches the main
        // window to the desktop shell.
        backend.addQuery(QStringLiteral("users/users:getCurrentUser"), [](const standin::Call &) {
            return AnyCodable(AnyCodable::Object{{"_id", std::string("user-1")}, {"email", std::string("nova@example.com")}});
        });
        // The roll-out answers "no phone": the card shows Google first.
        backend.addRoute("GET", "/api/text-signup/rollout", [](const standin::HttpRequest &) {
            return standin::StandInHttpReply::json(200, R"({"desktop":{"enabled":false,"percentage":0}})");
        });
    }
    ~Stage() { web.reset(); }
};

// A signed-in app on the stage: launches of the real app in one private
// home, signed in through the browser or restored from the keyring, each
// proved by the stand-in's web page on screen.
class AppEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stage = new Stage; }
    static void TearDownTestSuite()
    {
        delete stage;
        stage = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
        ASSERT_TRUE(stage->failure.isEmpty()) << stage->failure.toStdString();
        ASSERT_TRUE(home.isValid());
        web = stage->web.get();

        browserScript = home.path() + QStringLiteral("/browser.sh");
        QFile script(browserScript);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Follows the sign-in page's redirect, without a proxy, and opens the
        // callback address with the app, as the desktop would.
        script.write("#!/bin/sh\n"
                     "location=$(curl --noproxy '*' -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                     "[ -n \"$location\" ] || exit 1\n"
                     "exec \"$ZELM_TEST_APP\" \"$location\"\n");
        script.close();
        QFile::setPermissions(browserScript, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString display() const { return stage->x.display(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const QString dir = home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower();
            QDir().mkpath(dir);
            env.insert(QString::fromLatin1(name), dir);
        }
        const QString runtime = home.path() + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("DISPLAY"), display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        // CI runs as root, where Chromium refuses its sandbox.
        if (::geteuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        env.insert(QStringLiteral("BROWSER"), browserScript);
        env.insert(QStringLiteral("ZELM_TEST_APP"), QStringLiteral(ZELM_APP_VARIANT));
        env.insert(QStringLiteral("ZELM_TEST_SERVICE_ORIGIN"), web->origin().toString());
        // xdg-open's generic path, which honours $BROWSER.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
            env.remove(QString::fromLatin1(name));
        if (!env.contains(QStringLiteral("LSAN_OPTIONS")))
            env.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" ZELM_LSAN_SUPPRESSIONS ":print_suppressions=0"));
        return env;
    }

    App launch() const
    {
        App app;
        app.process = std::make_unique<QProcess>();
        app.process->setProcessEnvironment(environment());
        app.process->start(QStringLiteral(ZELM_APP_VARIANT), {});
        return app;
    }

    // The newcomer presses "Continue with Google" (the first button in the
    // window's focus chain); the browser hands the callback to a second launch.
    void signInThroughTheBrowser(App &app)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows signIn"), 90000)) << app.log.toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("main window shows offline")));
        QString window;
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--name"), QStringLiteral("^Zelm$")},
                            &window));
        window = window.section(QLatin1Char('\n'), 0, 0);
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}));
        ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));
        ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows desktopWorkspace"), 60000)) << app.log.toStdString();
    }

    // The stand-in's signed-in page revealed itself: the launch screen lifts
    // for it, and the screen shows the page (to <name>.png).
    void expectTheWebAppShown(App &app, const QString &name)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("launch screen lifts over desktopWorkspace (page ready)"), 60000))
            << app.log.toStdString();
        const QImage picture = shotShowingThePage(display(), name, 0.5, 20000);
        EXPECT_TRUE(showsThePage(picture, 0.5))
            << "the page is not on screen: see " ZELM_E2E_SHOTS_DIR "/" << name.toStdString() << ".png";
        EXPECT_FALSE(app.log.contains(QStringLiteral("recovery screen shows"))) << app.log.toStdString();
    }

    // The document requests of the desktop page since `from`, each signed in
    // by the hand-over's web session cookie.
    std::vector<standin::HttpRequest> desktopDocuments(std::size_t from = 0) const
    {
        std::vector<standin::HttpRequest> all = web->webPages()->requests(StandInWebApp::desktopPagePath);
        return std::vector<standin::HttpRequest>(all.begin() + qsizetype(std::min(from, all.size())), all.end());
    }

    static void quitCleanly(App &app)
    {
        app.quit();
        EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.right(6000).toStdString();
        EXPECT_EQ(app.process->exitCode(), 0) << app.log.toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("ERROR: AddressSanitizer")));
        EXPECT_FALSE(app.log.contains(QStringLiteral("runtime error:")));
    }

    static inline Stage *stage = nullptr;
    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    QTemporaryDir home;
    StandInWebApp *web = nullptr;
    QString browserScript;
};

} // namespace

// The classic interface (a signed-in user whose document resolves to no
// desktop shell) cannot be reached by the running app: the user document's
// arrival is what resolves the interface, and it always resolves it to the
// desktop shell (DesktopUIState), so these runs cover the desktop shell.
TEST_F(AppEndToEnd, SignsInThroughTheBrowserShowsTheWebAppAndTheNextLaunchRestoresItFromTheSecretService)
{
    App first = launch();
    ASSERT_NO_FATAL_FAILURE(signInThroughTheBrowser(first));
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(first, QStringLiteral("desktop-signed-in")));

    const auto logins = web->loginRequests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins.front().target.startsWith(StandInWebApp::googleLoginPath)) << logins.front().target.toStdString();
    EXPECT_GE(web->tokenRequests().size(), 1u) << "the session was exchanged for a backend token";
    EXPECT_TRUE(first.log.contains(QStringLiteral("main window shows signingIn")));
    // The page came through the hand-over: its document carried the web
    // session the hand-over set.
    const auto handoffs = web->handoffs();
    ASSERT_FALSE(handoffs.empty());
    EXPECT_FALSE(handoffs.back().webSession.isEmpty()) << "the hand-over was refused";
    EXPECT_EQ(handoffs.back().redirect, QStringLiteral("/"));
    const auto documents = desktopDocuments();
    ASSERT_FALSE(documents.empty()) << "the desktop shell's page was never asked for";
    EXPECT_EQ(standin::StandInWebPages::cookieOf(documents.back(), StandInWebApp::webSessionCookie),
              std::optional<QString>(handoffs.back().webSession));

    quitCleanly(first);
    // What the app told the service, sent before it quit.
    const QStringList firstEvents = eventNames(*web);
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_button_pressed"))) << firstEvents.join(u',').toStdString();
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_succeeded"))) << firstEvents.join(u',').toStdString();
    const QString session = web->issuedSignIns().value(0).session;
    ASSERT_FALSE(session.isEmpty());
    EXPECT_FALSE(first.log.contains(session)) << "the session token never reaches the log";
    EXPECT_FALSE(first.log.contains(handoffs.back().token)) << "the hand-over token never reaches the log";

    const std::size_t exchanges = web->tokenRequests().size();
    const std::size_t handoffsBefore = web->handoffs().size();
    const std::size_t documentsBefore = desktopDocuments().size();
    App second = launch();
    ASSERT_TRUE(second.waitFor(QStringLiteral("main window shows desktopWorkspace"), 90000)) << second.log.toStdString();
    ASSERT_NO_FATAL_FAILURE(expectTheWebAppShown(second, QStringLiteral("desktop-restored")));
    EXPECT_FALSE(second.log.contains(QStringLiteral("main window shows signIn"))) << second.log.toStdString();
    EXPECT_EQ(web->loginRequests().size(), 1u) << "no browser the second time";
    EXPECT_GT(web->tokenRequests().size(), exchanges) << "the stored session was exchanged again";
    ASSERT_GT(web->handoffs().size(), handoffsBefore) << "the restored session was handed to the web view";
    EXPECT_FALSE(web->handoffs().back().webSession.isEmpty());
    EXPECT_FALSE(desktopDocuments(documentsBefore).empty());
    quitCleanly(second);
    const QStringList allEvents = eventNames(*web);
    EXPECT_TRUE(allEvents.mid(firstEvents.size()).contains(QStringLiteral("session_restored")))
        << allEvents.join(u',').toStdString();
}

// Root with the web engine's sandbox on, on a desktop: the app says in a
// dialog why it cannot start and how to run it, and leaves once it is
// closed, before its main window or any web engine exists.
TEST_F(AppEndToEnd, AsRootWithTheSandboxOnADialogSaysHowToRunItAndTheAppLeaves)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    App app;
    app.process = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    app.process->setProcessEnvironment(env);
    app.process->start(QStringLiteral(ZELM_APP_VARIANT), {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"), 30000)) << app.log.toStdString();

    QString dialog;
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Zelm$")},
                        &dialog));
    dialog = dialog.section(QLatin1Char('\n'), 0, 0);
    const QString dir = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(dir);
    const QImage picture = grabScreen(display(), dir + QStringLiteral("/root-sandbox-refusal.png"));
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(app.process->state(), QProcess::Running) << "waits for the dialog to be read";

    ASSERT_TRUE(xdotool(display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog}));
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(pumpUntil([&] { return app.process->state() == QProcess::NotRunning; }, 20000));
    app.read();
    EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.toStdString();
    EXPECT_EQ(app.process->exitCode(), 78) << app.log.toStdString();
    EXPECT_FALSE(app.log.contains(QStringLiteral("main window shows"))) << app.log.toStdString();
}
