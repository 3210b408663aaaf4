// The settings window and the updater in the running app, on a desktop of
// the test's own against the stand-in service: opened from the File menu
// with its shortcut as a user would, a setting changed there and kept, and
// Help ▸ Check for Updates… reading the stand-in's feed, downloading the
// newer release and offering it only after its signature held.
#include "EndToEndFixture.h"
#include "StandInAppcast.h"
#include "core/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>
#include <chrono>

using namespace zelm;
using zelm::e2e::pumpUntil;
using zelm::e2e::xdotool;

namespace {

using namespace std::chrono_literals;

class SettingsEndToEnd : public e2e::AppFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AppFixture::SetUp());
        ASSERT_TRUE(home->skipDesktopSetup());
        appcast = std::make_unique<standin::StandInAppcast>(stage->backend());
    }

    // The app trusting the stand-in's update signing key.
    e2e::AppRun launch() const
    {
        QProcessEnvironment env = home->environment();
        env.insert(QStringLiteral("ZELM_TEST_UPDATE_PUBLIC_KEY"), appcast->publicKeyBase64());
        return e2e::AppHome::launch(env);
    }

    QString homePath(const char *variable) const { return home->environment().value(QString::fromLatin1(variable)); }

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
    ASSERT_TRUE(app.waitFor(QStringLiteral("main window shows signIn"), 90000)) << app.report();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Updater started. feedURL=") + stage->web().origin().toString() +
                                QStringLiteral("/desktop/appcast.xml"),
                            30000))
        << app.report();
    EXPECT_FALSE(app.log.contains(QStringLiteral("settings window [")));
    const QString mainWindow = waitForWindow(QStringLiteral("Zelm"), 20000);
    ASSERT_FALSE(mainWindow.isEmpty());

    // File ▸ Settings… by its shortcut.
    ASSERT_TRUE(typeInto(mainWindow, QStringLiteral("ctrl+comma")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("settings window opened"), 20000)) << app.report();
    const QString settingsWindow = waitForWindow(QStringLiteral("Zelm Settings"), 20000);
    ASSERT_FALSE(settingsWindow.isEmpty()) << app.report(4000);

    // Tab from the list of pages to the theme, then Dark (System, Light, Dark).
    ASSERT_TRUE(typeInto(settingsWindow, QStringLiteral("Tab")));
    ASSERT_TRUE(typeInto(settingsWindow, QStringLiteral("Down")));
    ASSERT_TRUE(typeInto(settingsWindow, QStringLiteral("Down")));
    const QString defaultsPath = homePath("XDG_CONFIG_HOME") + QStringLiteral("/ZelmAssistant/defaults.json");
    EXPECT_TRUE(pumpUntil([&] { return UserDefaults(defaultsPath).stringValue(QStringLiteral("appTheme")) == QStringLiteral("dark"); },
                          10s))
        << app.report(4000);
    // The settings window is drawn dark now.
    const QImage screen = shot(QStringLiteral("settings-window-dark"));
    ASSERT_FALSE(screen.isNull());

    // Help ▸ Check for Updates… from the main window's menu bar.
    ASSERT_TRUE(typeInto(mainWindow, QStringLiteral("alt+h")));
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Manual update check triggered."), 20000)) << app.report(4000);
    ASSERT_TRUE(app.waitFor(QStringLiteral("didDownloadUpdate: version=9.9.9 build=999"), 30000))
        << app.report(4000);
    EXPECT_GE(appcast->feedRequests("/desktop/appcast.xml"), 1);
    EXPECT_EQ(appcast->fileRequests(), 1);
    const QString offer = waitForWindow(QStringLiteral("A new version of Zelm is ready to install"), 20000);
    EXPECT_FALSE(offer.isEmpty());
    shot(QStringLiteral("settings-update-offer"));
    const QString cache = homePath("XDG_CACHE_HOME") + QStringLiteral("/com.zelm.ZelmAssistantMac");
    EXPECT_EQ(QDir(cache + QStringLiteral("/downloads")).entryList({QStringLiteral("*.deb")}, QDir::Files).size(), 1);
    QFile updateLog(cache + QStringLiteral("/updater.log"));
    ASSERT_TRUE(updateLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(updateLog.readAll().contains("didFindValidUpdate: version=9.9.9 build=999"));
    if (!offer.isEmpty())
        typeInto(offer, QStringLiteral("Escape"));
    quitCleanly(app);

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
    ASSERT_TRUE(app.waitFor(QStringLiteral("Updater started."), 90000)) << app.report();
    const QString mainWindow = waitForWindow(QStringLiteral("Zelm"), 20000);
    ASSERT_FALSE(mainWindow.isEmpty());
    ASSERT_TRUE(typeInto(mainWindow, QStringLiteral("alt+h")));
    ASSERT_TRUE(xdotool(display(), {QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(app.waitFor(QStringLiteral("didAbortWithError: domain=com.zelm.updater code=3001"), 30000))
        << app.report(4000);
    const QString error = waitForWindow(QStringLiteral("Update Error!"), 20000);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(waitForWindow(QStringLiteral("A new version of Zelm is ready to install"), 1000).isEmpty());
    const QString cache = homePath("XDG_CACHE_HOME") + QStringLiteral("/com.zelm.ZelmAssistantMac");
    EXPECT_TRUE(QDir(cache).entryList({QStringLiteral("*.deb")}, QDir::Files).isEmpty());
    if (!error.isEmpty())
        typeInto(error, QStringLiteral("Escape"));
    quitCleanly(app);
}

} // namespace
