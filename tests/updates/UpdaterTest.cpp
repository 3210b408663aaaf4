// The updater against the stand-in's update host: a newer release is
// downloaded, checked against the build's key and only then offered and
// installed; the same or an older one is not; a release that is not
// signed with the build's key never reaches the disk.
#include "StandInAppcast.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "core/UserDefaults.h"
#include "platform/HttpClient.h"
#include "updates/UpdateLog.h"
#include "updates/UpdaterController.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelm::updates {
namespace {

using standin::StandInAppcast;

struct Captured {
    QString description;
    QMap<QString, QString> tags;
    QVariantMap extras;
};

class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(backend.listen());
        QDir().mkpath(folder());
        appcast.setReleases("/desktop/appcast.xml", {release("101", "1.0.1")});
        appcast.setReleases("/desktop/nightly/appcast.xml", {release("102", "1.0.2-nightly")});
    }

    QString folder() const { return dir.filePath(QStringLiteral("cache")); }

    static StandInAppcast::Release release(const char *build, const char *display,
                                           StandInAppcast::Signing signing = StandInAppcast::Signing::good)
    {
        StandInAppcast::Release r;
        r.buildVersion = QString::fromLatin1(build);
        r.displayVersion = QString::fromLatin1(display);
        r.file = QByteArray("package of ") + build + QByteArray(4000, 'z');
        r.signing = signing;
        return r;
    }

    UpdaterController &make(QByteArray key = {}, std::optional<QString> embedded = std::nullopt)
    {
        UpdaterController::Dependencies deps;
        deps.http = &http;
        deps.scheduler = &scheduler;
        deps.defaults = &defaults;
        deps.log = &log;
        deps.feed.updateHost = appcast.updateHost();
        deps.feed.publicKey = key.isNull() ? appcast.publicKey() : key;
        deps.feed.embeddedChannel = std::move(embedded);
        deps.currentVersion = QStringLiteral("1.0.0");
        deps.currentBuild = QStringLiteral("100");
        deps.downloadFolder = folder();
        deps.track = [this](const QString &name, const UpdaterController::Metadata &m) { events.emplace_back(name, m); };
        deps.captureError = [this](const QString &d, const QMap<QString, QString> &t, const QVariantMap &e) {
            crashes.push_back({d, t, e});
        };
        deps.openFile = [this](const QString &path) {
            opened.push_back(path);
            return true;
        };
        deps.presenter.upToDate = [this](const QString &v) { shown.push_back(QStringLiteral("upToDate ") + v); };
        deps.presenter.failed = [this](const QString &m) { shown.push_back(QStringLiteral("failed ") + m); };
        deps.presenter.updateReady = [this](const QString &v, std::function<void()> install) {
            shown.push_back(QStringLiteral("ready ") + v);
            installReady = std::move(install);
        };
        controller = std::make_unique<UpdaterController>(std::move(deps));
        return *controller;
    }

    bool started()
    {
        return test::waitUntil(scheduler, [&] { return controller->canCheckForUpdates(); });
    }

    // A user's check, to its end.
    bool check()
    {
        const std::size_t before = shown.size();
        controller->checkForUpdates();
        return test::waitUntil(scheduler, [&] { return std::size_t(shown.size()) > before && controller->canCheckForUpdates(); });
    }

    QStringList logLines() const
    {
        QFile file(log.filePath());
        file.open(QIODevice::ReadOnly);
        QStringList lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines << QString::fromUtf8(line.mid(line.indexOf("] ") + 2));
        }
        return lines;
    }

    QStringList downloads() const { return QDir(folder()).entryList({QStringLiteral("*.deb")}, QDir::Files); }

    QTemporaryDir dir;
    VirtualScheduler scheduler;
    standin::StandInBackend backend;
    StandInAppcast appcast{backend};
    platform::HttpClient http{scheduler};
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    UpdateLog log{dir.filePath(QStringLiteral("cache/updater.log")), {}};
    std::vector<std::pair<QString, UpdaterController::Metadata>> events;
    std::vector<Captured> crashes;
    QStringList opened;
    QStringList shown;
    std::function<void()> installReady;
    std::unique_ptr<UpdaterController> controller;
};

TEST_F(Updater, ANewerSignedReleaseIsDownloadedVerifiedOfferedAndOpened)
{
    UpdaterController &updater = make();
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(started());
    EXPECT_TRUE(logLines().contains(QStringLiteral("Updater started. feedURL=") +
                                    appcast.updateHost().toString() + QStringLiteral("/desktop/appcast.xml")));
    ASSERT_TRUE(check());
    EXPECT_EQ(shown, QStringList{QStringLiteral("ready 1.0.1")});
    EXPECT_TRUE(updater.updateDownloaded());
    ASSERT_EQ(downloads().size(), 1);
    QFile file(updater.downloadedFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), release("101", "1.0.1").file);
    EXPECT_TRUE(opened.isEmpty());

    ASSERT_TRUE(installReady);
    installReady();
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringList{updater.downloadedFile()});
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("didDownloadUpdate: version=1.0.1 build=101")));
    EXPECT_TRUE(lines.contains(QStringLiteral("willInstallUpdate: version=1.0.1 build=101")));
    EXPECT_TRUE(lines.contains(QStringLiteral("didFinishUpdateCycle OK: type=user-initiated")));
    EXPECT_TRUE(crashes.empty());

    // A second check finds the same release already here: no new download.
    const int files = appcast.fileRequests();
    ASSERT_TRUE(check());
    EXPECT_EQ(shown.last(), QStringLiteral("ready 1.0.1"));
    EXPECT_EQ(appcast.fileRequests(), files);
}

TEST_F(Updater, TheSameOrAnOlderReleaseIsNotOffered)
{
    for (const char *build : {"100", "99", "1.99"}) {
        SCOPED_TRACE(build);
        appcast.setReleases("/desktop/appcast.xml", {release(build, "old")});
        make();
        ASSERT_TRUE(started());
        shown.clear();
        ASSERT_TRUE(check());
        EXPECT_EQ(shown, QStringList{QStringLiteral("upToDate 1.0.0")});
        EXPECT_FALSE(controller->updateDownloaded());
        EXPECT_EQ(appcast.fileRequests(), 0);
        EXPECT_TRUE(downloads().isEmpty());
        EXPECT_TRUE(logLines().contains(QStringLiteral("didNotFindUpdate: currentVersion=100")));
    }
}

TEST_F(Updater, AReleaseNotSignedWithTheBuildsKeyNeverReachesTheDisk)
{
    using S = StandInAppcast::Signing;
    for (S signing : {S::otherKey, S::none, S::corruptedFile}) {
        SCOPED_TRACE(int(signing));
        appcast.setReleases("/desktop/appcast.xml", {release("105", "1.0.5", signing)});
        crashes.clear();
        opened.clear();
        make();
        ASSERT_TRUE(started());
        ASSERT_TRUE(check());
        EXPECT_TRUE(shown.last().startsWith(QStringLiteral("failed "))) << shown.last().toStdString();
        EXPECT_FALSE(controller->updateDownloaded());
        EXPECT_TRUE(controller->downloadedFile().isEmpty());
        EXPECT_TRUE(downloads().isEmpty());
        ASSERT_TRUE(test::waitUntil([&] { return !crashes.empty(); }));
        EXPECT_EQ(crashes.front().tags.value(QStringLiteral("subsystem")), QStringLiteral("updater"));
        EXPECT_EQ(crashes.front().extras.value(QStringLiteral("code")).toInt(), 3001);
        EXPECT_TRUE(logLines().filter(QStringLiteral("didAbortWithError:")).size() >= 1);

        // Asking to install checks again instead of opening anything.
        controller->installDownloadedUpdate(QStringLiteral("settings"));
        ASSERT_TRUE(test::waitUntil(scheduler, [&] { return controller->canCheckForUpdates(); }));
        test::drainQueued(&scheduler);
        EXPECT_TRUE(opened.isEmpty());
    }
}

TEST_F(Updater, ADownloadChangedOnDiskIsNotInstalled)
{
    make();
    ASSERT_TRUE(started());
    ASSERT_TRUE(check());
    QFile file(controller->downloadedFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("tail");
    file.close();
    controller->installDownloadedUpdate(QStringLiteral("toolbar_indicator"));
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return shown.last().startsWith(QStringLiteral("failed ")); }));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(events.back().first, QStringLiteral("update_install_requested"));
    EXPECT_EQ(events.back().second.value(QStringLiteral("trigger")), QStringLiteral("toolbar_indicator"));
}

TEST_F(Updater, SwitchingChannels)
{
    make();
    ASSERT_TRUE(started());
    // No access: nothing at all.
    controller->switchChannel(UpdateChannel::internalBeta, false);
    test::drainQueued(&scheduler);
    EXPECT_EQ(controller->channel(), UpdateChannel::stable);
    EXPECT_FALSE(defaults.contains(UpdateChannel::hasSetKey) && *defaults.boolValue(UpdateChannel::hasSetKey));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(logLines().size(), 1);

    controller->switchChannel(UpdateChannel::nightly, false);
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return !shown.isEmpty() && controller->canCheckForUpdates(); }));
    EXPECT_EQ(defaults.stringValue(UpdateChannel::defaultsKey), QStringLiteral("nightly"));
    EXPECT_EQ(defaults.boolValue(UpdateChannel::hasSetKey), true);
    const QString feed = appcast.updateHost().toString() + QStringLiteral("/desktop/nightly/appcast.xml");
    const QStringList lines = logLines();
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[1], QStringLiteral("Switching channel to nightly. newFeedURL=") + feed);
    EXPECT_EQ(lines[2], QStringLiteral("Manual update check triggered. feedURL=") + feed);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].first, QStringLiteral("update_channel_switched"));
    EXPECT_EQ(events[0].second.value(QStringLiteral("channel")), QStringLiteral("nightly"));
    EXPECT_EQ(events[1].first, QStringLiteral("update_check_started"));
    EXPECT_EQ(events[1].second.value(QStringLiteral("trigger")), QStringLiteral("manual"));
    EXPECT_EQ(appcast.feedRequests("/desktop/nightly/appcast.xml"), 1);
    EXPECT_EQ(shown.last(), QStringLiteral("ready 1.0.2-nightly"));
}

TEST_F(Updater, SwitchingChannelDuringACheckReadsTheNewFeedOnly)
{
    make();
    ASSERT_TRUE(started());
    controller->checkForUpdates();
    ASSERT_FALSE(controller->canCheckForUpdates());
    controller->switchChannel(UpdateChannel::nightly, false);
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return !shown.isEmpty() && controller->canCheckForUpdates(); }));
    test::drainQueued(&scheduler);
    EXPECT_EQ(shown, QStringList{QStringLiteral("ready 1.0.2-nightly")});
    EXPECT_EQ(appcast.feedRequests("/desktop/nightly/appcast.xml"), 1);
    EXPECT_EQ(downloads().size(), 1);
}

TEST_F(Updater, ABuildWithoutAKeyDoesNotStartAndReportsNoCrash)
{
    make(QByteArray(""));
    scheduler.runDue();
    test::drainQueued(&scheduler);
    EXPECT_FALSE(controller->canCheckForUpdates());
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("Updater failed to start: this build carries no update signing key")});
    controller->checkForUpdates();
    test::drainQueued(&scheduler);
    EXPECT_EQ(shown.last(), QStringLiteral("failed Updates are not available in this build."));
    EXPECT_EQ(appcast.feedRequests("/desktop/appcast.xml"), 0);
    EXPECT_TRUE(crashes.empty());
}

TEST_F(Updater, AnUnreadableFeedEndsTheCycleWithAnError)
{
    appcast.setRawFeed("/desktop/appcast.xml", "<rss><channel><item>");
    make();
    ASSERT_TRUE(started());
    ASSERT_TRUE(check());
    EXPECT_EQ(shown.last(), QStringLiteral("failed The update feed could not be read."));
    EXPECT_TRUE(logLines().last().startsWith(
        QStringLiteral("didFinishUpdateCycle ERROR: type=user-initiated domain=com.zelm.updater code=1002")));
}

TEST_F(Updater, BackgroundChecksDownloadQuietly)
{
    make();
    ASSERT_TRUE(started());
    scheduler.advance(std::chrono::hours(1));
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return controller->updateDownloaded(); }));
    EXPECT_TRUE(shown.isEmpty());
    ASSERT_TRUE(test::waitUntil(scheduler, [&] { return controller->canCheckForUpdates(); }));
    EXPECT_TRUE(logLines().contains(QStringLiteral("didFinishUpdateCycle OK: type=automatic")));
}

} // namespace
} // namespace zelm::updates
