#include "EndToEndStage.h"

#include "core/json/AnyCodable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

namespace zelm::e2e {

using namespace std::chrono_literals;

void AppRun::read() { log += QString::fromUtf8(process->readAllStandardError()); }

bool AppRun::waitFor(const QString &text, int capMs, qsizetype times)
{
    return pumpUntil(
               [&] {
                   read();
                   return log.count(text) >= times || process->state() == QProcess::NotRunning;
               },
               std::chrono::milliseconds(capMs))
           && log.count(text) >= times;
}

std::string AppRun::report(qsizetype tail)
{
    // A process that has just died is seen as ended (and its pipes drained)
    // only once the event loop has run.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    read();
    QString text = tail < 0 ? log : log.right(tail);
    if (process->state() == QProcess::NotRunning)
        text += process->exitStatus() == QProcess::CrashExit
                    ? QStringLiteral("\n[the app crashed]")
                    : QStringLiteral("\n[the app ended with code %1]").arg(process->exitCode());
    return text.toStdString();
}

void AppRun::quit()
{
    ::kill(pid_t(process->processId()), SIGTERM);
    pumpUntil([&] { return process->state() == QProcess::NotRunning; }, 20s);
    read();
}

XServer::XServer()
{
    // Once seen on a busy machine: openbox left at once on every try on one
    // fresh server. A new server (and display) gets a second chance.
    for (int round = 0; round < 2 && !m_managed; ++round) {
        if (round > 0) {
            qWarning("starting a new X server: openbox did not stay on %s", qPrintable(m_display));
            stop();
        }
        if (!startServer()) {
            // Seen when several servers start at once on a busy machine:
            // Xvfb left before naming a display. One more, once.
            qWarning("starting a new X server: Xvfb left before naming a display (%s)",
                     m_process.readAllStandardError().right(400).constData());
            stop();
            if (!startServer())
                return;
        }
        startWindowManager();
    }
}

bool XServer::startServer()
{
    m_display.clear();
    // Xvfb picks a free display itself and names it once it listens, so
    // processes running side by side never race for one.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                             QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
    if (!m_process.waitForStarted(5000))
        return false;
    QByteArray announced;
    pumpUntil(
        [&] {
            announced += m_process.readAllStandardOutput();
            return announced.contains('\n') || m_process.state() == QProcess::NotRunning;
        },
        10s);
    bool ok = false;
    const int number = announced.trimmed().toInt(&ok);
    if (!ok)
        return false;
    m_display = QStringLiteral(":%1").arg(number);
    return true;
}

void XServer::stop()
{
    for (QProcess *process : {&m_windowManager, &m_process}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

XServer::~XServer() { stop(); }

QString XServer::display() const { return m_process.state() == QProcess::Running ? m_display : QString(); }

// openbox with a private home; ready once it announces itself on the root
// window (_NET_SUPPORTING_WM_CHECK).
void XServer::startWindowManager()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.path() + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    m_windowManager.setProcessEnvironment(env);
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    // On a busy machine openbox can fail to start, or die or take long
    // before it announces itself: wait long, and start it again when it
    // went away, saying why it left.
    auto announced = [&] {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        probe.waitForFinished(5000);
        return probe.readAllStandardOutput().contains("window id");
    };
    for (int attempt = 0; attempt < 3 && !m_managed; ++attempt) {
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.kill();
            m_windowManager.waitForFinished(5000);
        }
        m_windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!m_windowManager.waitForStarted(5000)) {
            qWarning("openbox did not start (%s)", qPrintable(m_windowManager.errorString()));
            continue;
        }
        m_managed = pumpUntil([&] { return announced() || m_windowManager.state() == QProcess::NotRunning; }, 30s)
            && m_windowManager.state() == QProcess::Running && announced();
        if (!m_managed) {
            const QByteArray said = m_windowManager.readAll().trimmed();
            qWarning("openbox did not announce itself on %s (attempt %d; %s; X server %s): %s", qPrintable(m_display),
                     attempt + 1, m_windowManager.state() == QProcess::NotRunning ? "it left" : "still running",
                     m_process.state() == QProcess::Running ? "running" : "gone", said.constData());
            if (m_process.state() != QProcess::Running)
                return;
        }
    }
}

bool xdotool(const QString &display, const QStringList &arguments, QString *output)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!pumpUntil([&] { return tool.state() == QProcess::NotRunning; }, 20s))
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QStringList visibleWindows(const QString &display, const QString &title)
{
    QString found;
    xdotool(display,
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QLatin1Char('^') + title + QLatin1Char('$')},
            &found);
    return found.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString waitForWindow(const QString &display, const QString &title, int capMs)
{
    QStringList windows;
    pumpUntil([&] { return !(windows = visibleWindows(display, title)).isEmpty(); }, std::chrono::milliseconds(capMs));
    return windows.value(0);
}

bool waitForNoWindow(const QString &display, const QString &title, int capMs)
{
    return pumpUntil([&] { return visibleWindows(display, title).isEmpty(); }, std::chrono::milliseconds(capMs));
}

bool activateWindow(const QString &display, const QString &title, int capMs)
{
    return pumpUntil(
        [&] {
            const QStringList windows = visibleWindows(display, title);
            return std::any_of(windows.begin(), windows.end(), [&](const QString &window) {
                return xdotool(display, {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
            });
        },
        std::chrono::milliseconds(capMs));
}

QImage grabScreen(const QString &display, const QString &file)
{
    // Grabbed into a folder of this call's own and copied to `file` after:
    // another run sharing the shots folder can remove or rewrite `file` at
    // any moment, and the picture judged must be this run's.
    QTemporaryDir own;
    if (!own.isValid())
        return {};
    const QString grabbed = own.filePath(QStringLiteral("screen.png"));
    QProcess grab;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    grab.setProcessEnvironment(env);
    grab.start(QStringLiteral(ZELM_SCREEN_GRAB), {grabbed});
    pumpUntil([&] { return grab.state() == QProcess::NotRunning; }, 20s);
    const QImage picture(grabbed);
    QFile::remove(file);
    QFile::copy(grabbed, file);
    return picture;
}

QImage grabScreenUntil(const QString &display, const QString &file, const std::function<bool(const QImage &)> &shows,
                       int capMs)
{
    QImage picture;
    pumpUntil(
        [&] {
            picture = grabScreen(display, file);
            return shows(picture);
        },
        std::chrono::milliseconds(capMs));
    return picture;
}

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

void serveSignedInService(standin::StandInBackend &backend, standin::StandInWebApp &web)
{
    web.serveWebApplication();
    backend.addQuery(QStringLiteral("desktop/versionCheck:checkVersion"), [](const standin::Call &) {
        return AnyCodable(AnyCodable::Object{{"supported", true},
                                             {"minimumVersion", std::string("0.0")},
                                             {"supportedVersions", AnyCodable::Array{}}});
    });
    backend.addQuery(QStringLiteral("assistant/queries:getPersonalAssistant"), [](const standin::Call &) {
        return AnyCodable(AnyCodable::Object{{"_id", std::string("agent-1")}, {"name", std::string("Nova")}});
    });
    // The signed-in user's document: its arrival switches the main window
    // to the desktop shell.
    backend.addQuery(QStringLiteral("users/users:getCurrentUser"), [](const standin::Call &) {
        return AnyCodable(AnyCodable::Object{{"_id", std::string("user-1")}, {"email", std::string("nova@example.com")}});
    });
    // Nothing waits for the user's approval; tests of approvals serve their own.
    backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovalsCount"),
                       [](const standin::Call &) { return AnyCodable(std::int64_t(0)); });
    backend.addQuery(QStringLiteral("approvals/queries:getPendingApprovals"),
                       [](const standin::Call &) { return AnyCodable(AnyCodable::Array{}); });
    // The device's presence: accepted, as the service does for a signed-in user.
    backend.addMutation(QStringLiteral("nativeTools/devices:heartbeat"), [](const standin::Call &call) {
        if (!call.subject)
            throw standin::FunctionError{"Not authenticated", AnyCodable("Not authenticated")};
        return AnyCodable();
    });
    // No tool request waits for this device; the device tools' tests serve
    // their own queue.
    backend.addQuery(QStringLiteral("nativeTools/requests:getPendingRequests"),
                     [](const standin::Call &) { return AnyCodable(AnyCodable::Array{}); });
    // The roll-out answers "no phone": the card shows Google first.
    backend.addRoute("GET", "/api/text-signup/rollout", [](const standin::HttpRequest &) {
        return standin::StandInHttpReply::json(200, R"({"desktop":{"enabled":false,"percentage":0}})");
    });
}

Stage::Stage()
{
    if (m_x.display().isEmpty()) {
        m_failure = QStringLiteral("Xvfb did not start");
        return;
    }
    if (!m_x.hasWindowManager()) {
        m_failure = QStringLiteral("openbox did not start");
        return;
    }
    if (!m_backend.listen()) {
        m_failure = QStringLiteral("the stand-in service did not listen");
        return;
    }
    m_web = std::make_unique<standin::StandInWebApp>(m_backend);
    serveSignedInService(m_backend, *m_web);
}

Stage::~Stage() { m_web.reset(); }

AppHome::AppHome(const Stage &stage, QString keyringBus) : m_stage(stage), m_keyringBus(std::move(keyringBus))
{
    if (!m_home.isValid())
        return;
    m_browserScript = m_home.path() + QStringLiteral("/browser.sh");
    QFile script(m_browserScript);
    if (!script.open(QIODevice::WriteOnly)) {
        m_browserScript.clear();
        return;
    }
    // Follows the sign-in page's redirect, without a proxy, and opens the
    // callback address with the app, as the desktop would.
    script.write("#!/bin/sh\n"
                 "location=$(curl --noproxy '*' -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                 "[ -n \"$location\" ] || exit 1\n"
                 "exec \"$ZELM_TEST_APP\" \"$location\"\n");
    script.close();
    QFile::setPermissions(m_browserScript, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool AppHome::skipDesktopSetup() const
{
    return writeDefaults(R"({"macPermissionsOnboardingShown": true})");
}

bool AppHome::writeDefaults(const QByteArray &json) const
{
    const QString dir = m_home.path() + QStringLiteral("/xdg_config_home/ZelmAssistant");
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/defaults.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(json) == json.size();
}

bool AppHome::isValid() const { return m_home.isValid() && !m_browserScript.isEmpty(); }

QProcessEnvironment AppHome::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString dir = m_home.path() + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(name), dir);
    }
    const QString runtime = m_home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("DISPLAY"), m_stage.display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_keyringBus);
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // CI runs as root, where Chromium refuses its sandbox.
    if (::geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
#ifdef ZELM_SANITIZED
    // Under the sanitizers on a loaded machine, the in-process GPU thread on
    // llvmpipe now and then fails to make the compositor's command buffer
    // ("kTransientFailure") and the page never draws. Software compositing
    // draws the same pages without that thread.
    if (!env.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")))
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
#endif
    env.insert(QStringLiteral("BROWSER"), m_browserScript);
    env.insert(QStringLiteral("ZELM_TEST_APP"), QStringLiteral(ZELM_APP_VARIANT));
    env.insert(QStringLiteral("ZELM_TEST_SERVICE_ORIGIN"), m_stage.web().origin().toString());
    // xdg-open's generic path, which honours $BROWSER.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "WAYLAND_DISPLAY", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"})
        env.remove(QString::fromLatin1(name));
    if (!env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   QStringLiteral("suppressions=" ZELM_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    // Under the sanitizers, no leak check at exit here: Chromium and the GL
    // driver under Xvfb leave blocks whose allocating frames cannot be
    // unwound (so no suppression names them). The app's own exit is
    // leak-checked by the app process tests.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    return env;
}

AppRun AppHome::launch() const { return launch(environment()); }

AppRun AppHome::launch(const QProcessEnvironment &env)
{
    AppRun app;
    app.process = std::make_unique<QProcess>();
    app.process->setProcessEnvironment(env);
    app.process->start(QStringLiteral(ZELM_APP_VARIANT), {});
    return app;
}

bool AppHome::signInThroughTheBrowser(AppRun &app, QString *why, const QString &screen) const
{
    const auto fail = [why](const QString &what) {
        if (why)
            *why = what;
        return false;
    };
    if (!app.waitFor(QStringLiteral("main window shows signIn"), 90000))
        return fail(QStringLiteral("no sign-in screen"));
    const QString display = m_stage.display();
    if (!activateWindow(display, QStringLiteral("Zelm"), 60000))
        return fail(QStringLiteral("no window named Zelm could be activated"));
    if (!xdotool(display, {QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space")}))
        return fail(QStringLiteral("the keys could not be sent"));
    if (!app.waitFor(QStringLiteral("main window shows ") + screen, 60000))
        return fail(QStringLiteral("the main window did not show ") + screen);
    return true;
}

} // namespace zelm::e2e
