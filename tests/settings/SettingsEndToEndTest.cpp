// The settings window and the updater in the running app, on a desktop of
// the test's own against the stand-in service: opened from the File menu
// with its shortcut as a user would, a setting changed there and kept, and
// Help ▸ Check for Updates… reading the stand-in's feed, downloading the
// newer release and offering it only after its signature held.
#include "EndToEndStage.h"
#include "PrivateKeyring.h"
#include "StandInAppcast.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace zelm;
using zelm::e2e::grabScreen;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

class SettingsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stage = new e2e::Stage; }
    static void TearDownTestSuite()
    {
        delete stage;
        stage = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning()) << keyring.failure().toStdString();
        ASSERT_TRUE(stage->failure().isEmpty()) << stage->failure().toStdString();
        home = std::make_unique<e2e::AppHome>(*stage, keyring.busAddress());
        ASSERT_TRUE(home->isValid());
        ASSERT_TRUE(home->skipDesktopSetup());
        appcast = std::make_unique<standin::StandInAppcast>(stage->backend());
    }

    e2e::AppRun launch() const
    {
        e2e::AppRun app;
        app.process = std::make_unique<QProcess>();
        QProcessEnvironment env = home->environment();
        env.insert(QStringLiteral("ZELM_TEST_UPDATE_PUBLIC_KEY"), appcast->publicKeyBase64());
        app.process->setProcessEnvironment(env);
        app.process->start(QStringLiteral(ZELM_APP_VARIANT), {});
        return app;
    }

    // The first visible window whose title is exactly `title`.
    QString windowNamed(const QString &title, int capMs = 20000) const
    {
        QString found;
        pumpUntil(
            [&] {
                return xdotool(stage->display(), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')},
                               &found) &&
                       !found.isEmpty();
            },
            capMs);
        return found.section(QLatin1Char('\n'), 0, 0);
    }

    bool key(const QString &window, const QString &keys) const
    {
        return xdotool(stage->display(), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}) &&
               xdotool(stage->display(), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }

    QString homePath(const char *variable) const { return home->environment().value(QString::fromLatin1(variable)); }

    static void quit(e2e::AppRun &app)
    {
        app.quit();
        EXPECT_EQ(app.process->exitStatus(), QProcess::NormalExit) << app.log.right(6000).toStdString();
        EXPECT_FALSE(app.log.contains(QStringLiteral("ERROR: AddressSanitizer")));
    }

    static inline e2e::Stage *stage = nullptr;
    test::PrivateKeyring &keyring = test::PrivateKeyring::shared();
    std::unique_ptr<e2e::AppHome> home;
    std::unique_ptr<standin::StandInAppcast> appcast;
};

TEST_F(SettingsEndToEnd, OpensFromTheMenuKeepsAChangedSettingAndChecksForUpdates)
{
    standin::StandInAppcast::Release release;
    release.buildVersion = QStringLiteral("999");
    release.displayVersion = QStringLiteral("9.9.9");
    release.file = QByteArray("a signed package\n").repeated(500);
    appcast->setReleases("/desktop/appcast.xml", {release});

    e2e::AppRun app = launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows signIn"), 90000)) << app.log.toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Updater started. feedURL=") + stage->web().origin().toString() +
                                QStringLiteral("/desktop/appcast.xml"),
                            30000))
        << app.log.toStdString();
    EXPECT_FALSE(app.log.contains(QStringLiteral("settings window [")));
    const QString mainWindow = windowNamed(QStringLiteral("Zelm"));
    ASSERT_FALSE(mainWindow.isEmpty());

    // File ▸ Settings… by its shortcut.
    ASSERT_TRUE(key(mainWindow, QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("settings window opened"), 20000)) << app.log.toStdString();
    const QString settingsWindow = windowNamed(QStringLiteral("Zelm Settings"));
    ASSERT_FALSE(settingsWindow.isEmpty()) << app.log.right(4000).toStdString();

    // Tab from the list of pages to the theme, then Dark (System, Light, Dark).
    ASSERT_TRUE(key(settingsWindow, QStringLiteral("Tab")));
    ASSERT_TRUE(key(settingsWindow, QStringLiteral("Down")));
    ASSERT_TRUE(key(settingsWindow, QStringLiteral("Down")));
    const QString defaultsPath = homePath("XDG_CONFIG_HOME") + QStringLiteral("/ZelmAssistant/defaults.json");
    EXPECT_TRUE(pumpUntil([&] { return UserDefaults(defaultsPath).stringValue(QStringLiteral("appTheme")) == QStringLiteral("dark"); },
                          10000))
        << app.log.right(4000).toStdString();
    // The settings window is drawn dark now.
    const QString shots = QStringLiteral(ZELM_E2E_SHOTS_DIR);
    QDir().mkpath(shots);
    const QImage screen = grabScreen(stage->display(), shots + QStringLiteral("/settings-window-dark.png"));
    ASSERT_FALSE(screen.isNull());

    // Help ▸ Check for Updates… from the main window's menu bar.
    ASSERT_TRUE(key(mainWindow, QStringLiteral("alt+h")));
    ASSERT_TRUE(xdotool(stage->display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Manual update check triggered."), 20000)) << app.log.right(4000).toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("didDownloadUpdate: version=9.9.9 build=999"), 30000))
        << app.log.right(4000).toStdString();
    EXPECT_GE(appcast->feedRequests("/desktop/appcast.xml"), 1);
    EXPECT_EQ(appcast->fileRequests(), 1);
    const QString offer = windowNamed(QStringLiteral("A new version of Zelm is ready to install"));
    EXPECT_FALSE(offer.isEmpty());
    grabScreen(stage->display(), shots + QStringLiteral("/settings-update-offer.png"));
    const QString cache = homePath("XDG_CACHE_HOME") + QStringLiteral("/com.zelm.ZelmAssistantMac");
    EXPECT_EQ(QDir(cache).entryList({QStringLiteral("*.deb")}, QDir::Files).size(), 1);
    QFile updateLog(cache + QStringLiteral("/updater.log"));
    ASSERT_TRUE(updateLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(updateLog.readAll().contains("didFindValidUpdate: version=9.9.9 build=999"));
    if (!offer.isEmpty())
        key(offer, QStringLiteral("Escape"));
    quit(app);

    // Kept: the next launch reads the theme the settings stored.
    EXPECT_EQ(UserDefaults(defaultsPath).stringValue(QStringLiteral("appTheme")), QStringLiteral("dark"));
}

TEST_F(SettingsEndToEnd, ABadlySignedReleaseIsNeverOffered)
{
    standin::StandInAppcast::Release release;
    release.buildVersion = QStringLiteral("998");
    release.displayVersion = QStringLiteral("9.9.8");
    release.file = QByteArray("a tampered package\n").repeated(300);
    release.signing = standin::StandInAppcast::Signing::otherKey;
    appcast->setReleases("/desktop/appcast.xml", {release});

    e2e::AppRun app = launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Updater started."), 90000)) << app.log.toStdString();
    const QString mainWindow = windowNamed(QStringLiteral("Zelm"));
    ASSERT_FALSE(mainWindow.isEmpty());
    ASSERT_TRUE(key(mainWindow, QStringLiteral("alt+h")));
    ASSERT_TRUE(xdotool(stage->display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("didAbortWithError: domain=com.zelm.updater code=3001"), 30000))
        << app.log.right(4000).toStdString();
    const QString error = windowNamed(QStringLiteral("Update Error!"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(windowNamed(QStringLiteral("A new version of Zelm is ready to install"), 1000).isEmpty());
    const QString cache = homePath("XDG_CACHE_HOME") + QStringLiteral("/com.zelm.ZelmAssistantMac");
    EXPECT_TRUE(QDir(cache).entryList({QStringLiteral("*.deb")}, QDir::Files).isEmpty());
    if (!error.isEmpty())
        key(error, QStringLiteral("Escape"));
    quit(app);
}

} // namespace
