// The application started as a newcomer's desktop would start it: offscreen,
// without a session bus, keyring or tray, in a private home. It must show
// its main window, say once what it lacks, and quit cleanly on a termination
// signal. The binary is the app built from its own sources with the
// service's hosts on this machine (zelm-assistant-loopback): the sign-in
// check at start and the analytics at quit go to a closed loopback port.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

struct Launched {
    std::unique_ptr<QProcess> process;
    QString stderrText;
};

QProcessEnvironment privateEnvironment(const QTemporaryDir &home)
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
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // As scripts/run does for root (CI): Chromium has no sandbox for root.
    env.remove(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    if (::geteuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Every host of the service: a loopback port nobody listens on.
    env.insert(QStringLiteral("ZELM_TEST_SERVICE_ORIGIN"), QStringLiteral("http://127.0.0.1:9"));
    // Leaks of system libraries that live until exit are not ours.
    if (!env.contains(QStringLiteral("LSAN_OPTIONS")))
        env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" ZELM_LSAN_SUPPRESSIONS ":print_suppressions=0"));
    return env;
}

// Real time, capped: the child runs on its own clock.
bool readUntil(Launched &app, const QString &text, int capMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!app.stderrText.contains(text)) {
        if (elapsed.elapsed() > capMs || app.process->state() == QProcess::NotRunning)
            return false;
        app.process->waitForReadyRead(100);
        app.stderrText += QString::fromUtf8(app.process->readAllStandardError());
    }
    return true;
}

Launched launch(const QTemporaryDir &home, const QStringList &arguments = {})
{
    Launched app;
    app.process = std::make_unique<QProcess>();
    app.process->setProcessEnvironment(privateEnvironment(home));
    app.process->setProcessChannelMode(QProcess::SeparateChannels);
    app.process->start(QStringLiteral(ZELM_APP_VARIANT), arguments);
    return app;
}

} // namespace

TEST(AppProcess, ShowsTheMainWindowSaysOnceWhatItLacksAndQuitsOnATerminationSignal)
{
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        Launched app = launch(home);
        ASSERT_TRUE(app.process->waitForStarted(10000));
        ASSERT_TRUE(readUntil(app, QStringLiteral("main window shown"), 60000)) << app.stderrText.toStdString();
        ASSERT_TRUE(readUntil(app, QStringLiteral("starting without:"), 30000)) << app.stderrText.toStdString();

        ::kill(pid_t(app.process->processId()), signalNumber);
        ASSERT_TRUE(app.process->waitForFinished(10000)) << "still running after the signal";
        app.stderrText += QString::fromUtf8(app.process->readAllStandardError());
        EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.stderrText.toStdString();
        EXPECT_EQ(app.process->exitCode(), 0) << app.stderrText.toStdString();

        EXPECT_EQ(app.stderrText.count(QStringLiteral("starting without:")), 1);
        // Every subsystem is wired: no list of stand-ins at start.
        EXPECT_FALSE(app.stderrText.contains(QStringLiteral("stand-ins"))) << app.stderrText.toStdString();
        EXPECT_TRUE(app.stderrText.contains(QStringLiteral("starting without: session bus")))
            << app.stderrText.toStdString();
        EXPECT_FALSE(app.stderrText.contains(QStringLiteral("ERROR: AddressSanitizer")));
        EXPECT_FALSE(app.stderrText.contains(QStringLiteral("runtime error:")));
        // The stored preferences live in the private home only.
        EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/xdg_config_home/ZelmAssistant/defaults.json")))
            << "the device id is stored at first launch";
    }
}

// The assembled app fills every seam its subsystems require: a hook the
// root never filled would leave its feature silently doing nothing, so the
// root names each one left empty once launching has finished.
TEST(AppProcess, TheAssembledAppLeavesNoRequiredDependencyEmpty)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Launched app = launch(home);
    ASSERT_TRUE(app.process->waitForStarted(10000));
    const QString wired = QStringLiteral("every required dependency is wired");
    const QString leftEmpty = QStringLiteral("required dependencies left empty: ");
    QElapsedTimer elapsed;
    elapsed.start();
    while (!app.stderrText.contains(wired) && !app.stderrText.contains(leftEmpty) && elapsed.elapsed() < 60000
           && app.process->state() != QProcess::NotRunning) {
        app.process->waitForReadyRead(100);
        app.stderrText += QString::fromUtf8(app.process->readAllStandardError());
    }
    app.process->terminate();
    ASSERT_TRUE(app.process->waitForFinished(10000));
    app.stderrText += QString::fromUtf8(app.process->readAllStandardError());

    const qsizetype at = app.stderrText.indexOf(leftEmpty);
    const QString missing = at < 0 ? QString() : app.stderrText.mid(at).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(missing.isEmpty()) << missing.toStdString();
    if (missing.isEmpty()) {
        EXPECT_TRUE(app.stderrText.contains(wired)) << app.stderrText.toStdString();
    }
    EXPECT_EQ(app.process->exitCode(), 0) << app.stderrText.toStdString();
}

// The browser hands a sign-in back through a zelm-assistant: address: the
// first launch registers the user's own desktop entry as its handler, in the
// user's XDG folders. A handler another installed program registered stays,
// this app's entry is written beside it and the log says how to choose it; a
// default left by a program that is gone does not count.
TEST(AppProcess, TheFirstLaunchRegistersTheSignInAddressHandlerUnlessAnotherIsRegistered)
{
    enum class Other { none, installed, uninstalled };
    for (const Other other : {Other::none, Other::installed, Other::uninstalled}) {
        SCOPED_TRACE(int(other));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        const QString config = home.path() + QStringLiteral("/xdg_config_home");
        const QString applications = home.path() + QStringLiteral("/xdg_data_home/applications");
        const QString entry = applications + QStringLiteral("/zelm-assistant.desktop");
        const QByteArray otherList = "[Default Applications]\nx-scheme-handler/zelm-assistant=other-app.desktop;\n"
                                     "text/plain=editor.desktop;\n";
        if (other != Other::none) {
            ASSERT_TRUE(QDir().mkpath(config));
            QFile list(config + QStringLiteral("/mimeapps.list"));
            ASSERT_TRUE(list.open(QIODevice::WriteOnly));
            list.write(otherList);
        }
        if (other == Other::installed) {
            ASSERT_TRUE(QDir().mkpath(applications));
            QFile otherEntry(applications + QStringLiteral("/other-app.desktop"));
            ASSERT_TRUE(otherEntry.open(QIODevice::WriteOnly));
            otherEntry.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/sh %u\n"
                             "MimeType=x-scheme-handler/zelm-assistant;\n");
        }
        Launched app = launch(home);
        ASSERT_TRUE(app.process->waitForStarted(10000));
        ASSERT_TRUE(readUntil(app, QStringLiteral("launch finished"), 60000)) << app.stderrText.toStdString();
        app.process->terminate();
        ASSERT_TRUE(app.process->waitForFinished(10000));
        app.stderrText += QString::fromUtf8(app.process->readAllStandardError());

        QFile list(config + QStringLiteral("/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        const QByteArray associations = list.readAll();
        // The entry the command names is there in every case.
        QFile written(entry);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << entry.toStdString();
        const QByteArray text = written.readAll();
        EXPECT_TRUE(text.contains("Exec=" ZELM_APP_VARIANT " %U\n")) << text.toStdString();
        EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/zelm-assistant;")) << text.toStdString();
        if (other == Other::installed) {
            EXPECT_EQ(associations, otherList) << "another program's handler is left as it is";
            EXPECT_TRUE(app.stderrText.contains(QStringLiteral(
                "xdg-mime default zelm-assistant.desktop x-scheme-handler/zelm-assistant")))
                << app.stderrText.toStdString();
            continue;
        }
        EXPECT_TRUE(associations.contains("x-scheme-handler/zelm-assistant=zelm-assistant.desktop;"))
            << associations.toStdString();
        if (other == Other::uninstalled) {
            EXPECT_TRUE(associations.contains("text/plain=editor.desktop;")) << associations.toStdString();
        }
        EXPECT_TRUE(app.stderrText.contains(QStringLiteral("registered this app as the handler")));
    }
}

// Without a Secret Service (no session bus here) there is no stored session
// to restore: the launch shows the sign-in and files no crash report for the
// keyring it could not reach.
TEST(AppProcess, WithoutAKeyringALaunchFilesNoCrashReport)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Launched app = launch(home);
    ASSERT_TRUE(app.process->waitForStarted(10000));
    ASSERT_TRUE(readUntil(app, QStringLiteral("main window shows signIn"), 60000)) << app.stderrText.toStdString();
    ASSERT_TRUE(readUntil(app, QStringLiteral("starting without:"), 30000)) << app.stderrText.toStdString();
    app.process->terminate();
    ASSERT_TRUE(app.process->waitForFinished(10000));
    app.stderrText += QString::fromUtf8(app.process->readAllStandardError());
    EXPECT_EQ(app.process->exitCode(), 0) << app.stderrText.toStdString();

    const QDir reports(home.path() + QStringLiteral("/xdg_state_home/zelm-assistant/crash-reports"));
    for (const QString &name : reports.entryList(QDir::Files)) {
        QFile report(reports.filePath(name));
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QByteArray text = report.readAll();
        EXPECT_FALSE(text.contains("load_session") || text.contains("pending_session_revocation"))
            << name.toStdString() << ": " << text.toStdString();
    }
    EXPECT_FALSE(app.stderrText.contains(QStringLiteral("phase=load_session"))) << app.stderrText.toStdString();
}

TEST(AppProcess, ASignInCallbackWithNoSignInWaitingIsRefusedWithoutHarm)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Launched app = launch(home, {QStringLiteral("zelm-assistant://auth/callback?state=nobody&session=x")});
    ASSERT_TRUE(app.process->waitForStarted(10000));
    ASSERT_TRUE(readUntil(app, QStringLiteral("main window shown"), 60000)) << app.stderrText.toStdString();
    ASSERT_TRUE(readUntil(app, QStringLiteral("starting without:"), 30000));
    app.process->terminate();
    ASSERT_TRUE(app.process->waitForFinished(10000));
    app.stderrText += QString::fromUtf8(app.process->readAllStandardError());
    EXPECT_EQ(app.process->exitCode(), 0) << app.stderrText.toStdString();
    // The session value of the address never reaches the log.
    EXPECT_FALSE(app.stderrText.contains(QStringLiteral("session=x"))) << app.stderrText.toStdString();
}

TEST(AppProcess, ALaterLaunchHandsItsAddressToTheRunningOneAndLeaves)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Launched first = launch(home);
    ASSERT_TRUE(first.process->waitForStarted(10000));
    ASSERT_TRUE(readUntil(first, QStringLiteral("launch finished"), 60000)) << first.stderrText.toStdString();

    Launched second = launch(home, {QStringLiteral("zelm-assistant://auth/callback?state=later&session=y")});
    ASSERT_TRUE(second.process->waitForFinished(60000));
    second.stderrText += QString::fromUtf8(second.process->readAllStandardError());
    EXPECT_EQ(second.process->exitCode(), 0) << second.stderrText.toStdString();
    EXPECT_TRUE(second.stderrText.contains(QStringLiteral("handed the launch to the running instance")))
        << second.stderrText.toStdString();
    EXPECT_FALSE(second.stderrText.contains(QStringLiteral("main window shown"))) << "the later one shows nothing";

    ASSERT_TRUE(readUntil(first, QStringLiteral("opened with 1 address(es) or file(s)"), 30000))
        << first.stderrText.toStdString();
    EXPECT_FALSE(first.stderrText.contains(QStringLiteral("session=y")));
    first.process->terminate();
    ASSERT_TRUE(first.process->waitForFinished(10000));
    EXPECT_EQ(first.process->exitCode(), 0);
}

// A file handed to the running app (zelm-assistant <file>) is read and
// goes to the quick-launch panel as an attachment.
TEST(AppProcess, AFileHandedToTheRunningAppGoesToTheQuickLaunchPanel)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    Launched first = launch(home);
    ASSERT_TRUE(first.process->waitForStarted(10000));
    ASSERT_TRUE(readUntil(first, QStringLiteral("launch finished"), 60000)) << first.stderrText.toStdString();
    QFile notes(home.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("hello");
    notes.close();

    Launched second = launch(home, {notes.fileName()});
    ASSERT_TRUE(second.process->waitForFinished(60000));
    EXPECT_EQ(second.process->exitCode(), 0);
    ASSERT_TRUE(readUntil(first, QStringLiteral("1 opened file(s) handed to the quick-launch panel"), 30000))
        << first.stderrText.toStdString();
    first.process->terminate();
    ASSERT_TRUE(first.process->waitForFinished(10000));
    EXPECT_EQ(first.process->exitCode(), 0);
}

// No display at all (the xcb platform would abort without one): --help and
// --version answer anyway, and a later launch hands over before Qt's GUI
// starts.
TEST(AppProcess, HelpVersionAndTheHandOverNeedNoDisplay)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const auto withoutDisplay = [&home](const QStringList &arguments) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = privateEnvironment(home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(ZELM_APP_VARIANT), arguments);
        return process;
    };
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("--version")}) {
        SCOPED_TRACE(option.toStdString());
        auto process = withoutDisplay({option});
        ASSERT_TRUE(process->waitForFinished(30000));
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        EXPECT_EQ(process->exitCode(), 0) << QString::fromUtf8(process->readAllStandardError()).toStdString();
        EXPECT_TRUE(out.startsWith(option == QLatin1String("--version") ? QStringLiteral("zelm-assistant ")
                                                                        : QStringLiteral("Usage: zelm-assistant")))
            << out.toStdString();
    }

    Launched first = launch(home);
    ASSERT_TRUE(first.process->waitForStarted(10000));
    ASSERT_TRUE(readUntil(first, QStringLiteral("launch finished"), 60000)) << first.stderrText.toStdString();
    auto later = withoutDisplay({QStringLiteral("-platform"), QStringLiteral("xcb"),
                                 QStringLiteral("zelm-assistant://auth/callback?state=later&session=z")});
    ASSERT_TRUE(later->waitForFinished(30000));
    const QString laterLog = QString::fromUtf8(later->readAllStandardError());
    EXPECT_EQ(later->exitStatus(), QProcess::NormalExit) << laterLog.toStdString();
    EXPECT_EQ(later->exitCode(), 0) << laterLog.toStdString();
    EXPECT_TRUE(laterLog.contains(QStringLiteral("handed the launch to the running instance"))) << laterLog.toStdString();
    // Only the address arrives: "-platform xcb" is Qt's, not a file.
    ASSERT_TRUE(readUntil(first, QStringLiteral("opened with 1 address(es) or file(s)"), 30000))
        << first.stderrText.toStdString();
    first.process->terminate();
    ASSERT_TRUE(first.process->waitForFinished(10000));
    EXPECT_EQ(first.process->exitCode(), 0);
}

// As root with the web engine's sandbox on, Chromium would take the app
// down with the first web view: it says why and how to run it, and leaves
// before its window exists.
TEST(AppProcess, AsRootWithTheWebEngineSandboxOnItSaysHowToRunItAndLeavesCleanly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = privateEnvironment(home);
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    // A display is named, but the platform asked for on the command line is
    // offscreen: no dialog that nobody could close.
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(ZELM_APP_VARIANT), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    ASSERT_TRUE(process->waitForFinished(30000));
    const QString log = QString::fromUtf8(process->readAllStandardError());
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(process->exitCode(), 78) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("cannot start as root"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("as your own user"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX=1"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("running as root with the web engine's sandbox on"))) << "logged too";
    EXPECT_FALSE(log.contains(QStringLiteral("main window shown")));
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/xdg_config_home/ZelmAssistant/defaults.json")))
        << "nothing started";
}
