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
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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

// An X server of the test's own, on a display nobody uses.
class XServer {
public:
    XServer()
    {
        for (int n = 140; n < 200; ++n) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_display = QStringLiteral(":%1").arg(n);
            m_process.start(QStringLiteral("Xvfb"), {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                                                     QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                                     QStringLiteral("tcp")});
            if (!m_process.waitForStarted(5000))
                return;
            if (pumpUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000))
                return;
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        m_display.clear();
    }
    ~XServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QString display() const { return m_process.state() == QProcess::Running ? m_display : QString(); }

private:
    QProcess m_process;
    QString m_display;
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

// The app's window as the X server shows it, to "<name>.png" in `dir` and
// a copy in /tmp/views-shots, to be looked at.
void grabWindow(const QString &display, const QString &window, const QString &dir, const QString &name)
{
    // Let the window finish painting the screen it just switched to.
    pumpUntil([] { return false; }, 700);
    QProcess import;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    import.setProcessEnvironment(env);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, file});
    pumpUntil([&] { return import.state() == QProcess::NotRunning; }, 20000);
    QDir().mkpath(QStringLiteral("/tmp/views-shots"));
    QFile::remove(QStringLiteral("/tmp/views-shots/") + name + QStringLiteral(".png"));
    QFile::copy(file, QStringLiteral("/tmp/views-shots/") + name + QStringLiteral(".png"));
}

// The product events the stand-in's analytics endpoint received, in order.
QStringList eventNames(const StandInWebApp &web)
{
    QStringList names;
    for (const QJsonValue &record : web.analyticsRecords())
        names << record.toObject().value(QStringLiteral("eventName")).toString();
    return names;
}

class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(backend.listen());
        web = std::make_unique<StandInWebApp>(backend);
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

    QProcessEnvironment environment(const QString &display) const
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
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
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

    App launch(const QString &display)
    {
        App app;
        app.process = std::make_unique<QProcess>();
        app.process->setProcessEnvironment(environment(display));
        app.process->start(QStringLiteral(ZELM_APP_VARIANT), {});
        return app;
    }

    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    QTemporaryDir home;
    StandInBackend backend;
    std::unique_ptr<StandInWebApp> web;
    QString browserScript;
};

} // namespace

TEST_F(AppEndToEnd, SignsInThroughTheBrowserAndTheNextLaunchRestoresTheSessionFromTheSecretService)
{
    XServer x;
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";

    App first = launch(x.display());
    ASSERT_TRUE(first.waitFor(QStringLiteral("main window shows signIn"), 90000)) << first.log.toStdString();
    EXPECT_FALSE(first.log.contains(QStringLiteral("main window shows offline")));

    // The newcomer presses "Continue with Google": the first button in the
    // window's focus chain.
    QString window;
    ASSERT_TRUE(xdotool(x.display(), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), QStringLiteral("^Zelm$")},
                        &window));
    window = window.section(QLatin1Char('\n'), 0, 0);
    grabWindow(x.display(), window, home.path(), QStringLiteral("app-sign-in"));
    ASSERT_TRUE(xdotool(x.display(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}));
    ASSERT_TRUE(xdotool(x.display(), {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}));

    ASSERT_TRUE(first.waitFor(QStringLiteral("main window shows desktopWorkspace"), 60000)) << first.log.toStdString();
    // The desktop shell's frameless window is a new native window.
    pumpUntil([] { return false; }, 500);
    QString shellWindow;
    ASSERT_TRUE(xdotool(x.display(), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), QStringLiteral("^Zelm$")},
                        &shellWindow));
    grabWindow(x.display(), shellWindow.section(QLatin1Char('\n'), 0, 0), home.path(), QStringLiteral("app-signed-in"));
    const auto logins = web->loginRequests();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins.front().target.startsWith(StandInWebApp::googleLoginPath)) << logins.front().target.toStdString();
    EXPECT_GE(web->tokenRequests().size(), 1u) << "the session was exchanged for a backend token";
    EXPECT_TRUE(first.log.contains(QStringLiteral("main window shows signingIn")));
    first.quit();
    EXPECT_EQ(first.process->exitStatus(), QProcess::NormalExit) << first.log.right(6000).toStdString();
    EXPECT_EQ(first.process->exitCode(), 0) << first.log.toStdString();
    EXPECT_FALSE(first.log.contains(QStringLiteral("ERROR: AddressSanitizer")));
    EXPECT_FALSE(first.log.contains(QStringLiteral("runtime error:")));
    // What the app told the service, sent before it quit.
    const QStringList firstEvents = eventNames(*web);
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_button_pressed"))) << firstEvents.join(u',').toStdString();
    EXPECT_TRUE(firstEvents.contains(QStringLiteral("login_succeeded"))) << firstEvents.join(u',').toStdString();
    const QString session = web->issuedSignIns().value(0).session;
    ASSERT_FALSE(session.isEmpty());
    EXPECT_FALSE(first.log.contains(session)) << "the session token never reaches the log";

    const std::size_t exchanges = web->tokenRequests().size();
    App second = launch(x.display());
    ASSERT_TRUE(second.waitFor(QStringLiteral("main window shows desktopWorkspace"), 90000)) << second.log.toStdString();
    EXPECT_FALSE(second.log.contains(QStringLiteral("main window shows signIn"))) << second.log.toStdString();
    EXPECT_EQ(web->loginRequests().size(), 1u) << "no browser the second time";
    EXPECT_GT(web->tokenRequests().size(), exchanges) << "the stored session was exchanged again";
    second.quit();
    EXPECT_EQ(second.process->exitCode(), 0) << second.log.toStdString();
    const QStringList allEvents = eventNames(*web);
    EXPECT_TRUE(allEvents.mid(firstEvents.size()).contains(QStringLiteral("session_restored")))
        << allEvents.join(u',').toStdString();
    EXPECT_FALSE(second.log.contains(QStringLiteral("ERROR: AddressSanitizer")));
}
