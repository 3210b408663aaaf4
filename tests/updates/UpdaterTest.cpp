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

#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace zelm::updates {
namespace {

using standin::StandInAppcast;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const std::string &field)
{
    // The colon is part of the match, so a field whose name merely starts the same is not taken.
    // The number parser skips the blanks after the colon and stops at the unit. The result is -1
    // when the file or the field is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    }
    return -1;
}

// The arguments of one captureError call, kept so that a test can look at the code and tags
// afterwards.
struct Captured {
    QString description;
    QMap<QString, QString> tags;
    QVariantMap extras;
};

// Runs a real controller against a local update host, with time under the test's control and each
// outward effect (opening, relaunching, messages, events, error reports) recorded instead of
// carried out. A test sets the feed, calls make(), waits for started() and then drives checks. The
// records belong to the fixture and not to the controller, so a test that calls make() in a loop
// must clear those it compares.
class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(backend.listen());
        // This also creates the parent "cache", where updater.log lies. The log does not create a
        // missing folder, so without this step logLines() would find nothing.
        QDir().mkpath(folder());
        appcast.setReleases("/desktop/appcast.xml", {release("101", "1.0.1")});
        appcast.setReleases("/desktop/nightly/appcast.xml", {release("102", "1.0.2-nightly")});
    }

    QString folder() const { return dir.filePath(QStringLiteral("cache/downloads")); }

    // The bytes depend on the build number alone, for example "package of 101" followed by 4000
    // times z. A test can therefore call this again to get the expected content of a download.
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

    // Builds a controller for version 1.0.0, build 100, and replaces the one before it. The feed
    // key, the running executable and the other inputs are handed over here, so a test must set
    // them before the call. The controller gets bare pointers to fixture members, which have to
    // outlive it.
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
        deps.runningExecutable = runningExecutable;
        deps.relaunch = [this] { ++relaunches; };
        deps.track = [this](const QString &name, const UpdaterController::Metadata &m) { events.emplace_back(name, m); };
        deps.captureError = [this](const QString &d, const QMap<QString, QString> &t, const QVariantMap &e) {
            crashes.push_back({d, t, e});
        };
        // Reports success without starting a program, so the controller goes on as if the desktop
        // had opened the path.
        deps.openFile = [this](const QString &path) {
            opened.push_back(path);
            return true;
        };
        deps.presenter.upToDate = [this](const QString &v) { shown.push_back(QStringLiteral("upToDate ") + v); };
        deps.presenter.failed = [this](const QString &m) { shown.push_back(QStringLiteral("failed ") + m); };
        deps.presenter.updateReady = [this](const QString &v, const QString &title, std::function<void()> install) {
            shown.push_back(QStringLiteral("ready ") + v);
            installTitles.push_back(title);
            // The callback is kept and not run, so a test can first check that nothing was opened
            // and then press the button itself.
            installReady = std::move(install);
        };
        controller = std::make_unique<UpdaterController>(std::move(deps));
        return *controller;
    }

    // The controller is not ready straight after make(), so tests wait here before they ask for a
    // check.
    bool started()
    {
        return test::pumpUntil(scheduler, [&] { return controller->canCheckForUpdates(); });
    }

    // A user's check, to its end.
    bool check()
    {
        // Both conditions are needed. The message alone may come before the cycle has closed, and
        // readiness alone would not show that an answer was given. Comparing with the earlier
        // count lets a test run several checks in a row.
        const std::size_t before = shown.size();
        controller->checkForUpdates();
        return test::pumpUntil(scheduler, [&] { return std::size_t(shown.size()) > before && controller->canCheckForUpdates(); });
    }

    // Gives the messages without their stamps, because this fixture's log runs on its default
    // clock and the times differ from run to run. In "[...] Updater started." the text begins two
    // characters after the position of "] ".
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

    // Hidden files are listed too, so a leftover whose name starts with a dot would also make the
    // size and equality checks fail.
    QStringList downloads() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

    // The order of these members matters. They are destroyed from the bottom up, so the controller
    // goes first, while the client, scheduler, defaults and log it points to still exist. Likewise
    // the backend must stand before the appcast and the scheduler before the client, which are
    // built from them.
    QTemporaryDir dir;
    VirtualScheduler scheduler;
    standin::StandInBackend backend;
    StandInAppcast appcast{backend};
    platform::HttpClient http{scheduler};
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    // The empty callback leaves out the app log record; these tests read the file alone.
    UpdateLog log{dir.filePath(QStringLiteral("cache/updater.log")), {}};
    std::vector<std::pair<QString, UpdaterController::Metadata>> events;
    std::vector<Captured> crashes;
    QStringList opened;
    QStringList shown;
    QStringList installTitles;
    QString runningExecutable;
    int relaunches = 0;
    std::function<void()> installReady;
    std::unique_ptr<UpdaterController> controller;
};

TEST_F(Updater, ANewerSignedReleaseIsDownloadedVerifiedOfferedAndOpened)
{
    UpdaterController &updater = make();
    // Creating the controller does not make it ready at once; that comes while the scheduler and
    // event loop run in started().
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
    // The file is compared with a freshly built release of the same number, so the whole content
    // is checked and not just its size.
    EXPECT_EQ(file.readAll(), release("101", "1.0.1").file);
    // Downloading must not install by itself; opening waits for the callback that came with the
    // offer.
    EXPECT_TRUE(opened.isEmpty());

    ASSERT_TRUE(installReady);
    installReady();
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return !opened.isEmpty(); }));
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

// The running build is 100. "99" would win if builds were compared as text, and "1.99" would win
// if its dot were ignored (199); compared part by part as numbers, 1 is below 100 and both lose.
TEST_F(Updater, TheSameOrAnOlderReleaseIsNotOffered)
{
    for (const char *build : {"100", "99", "1.99"}) {
        SCOPED_TRACE(build);
        appcast.setReleases("/desktop/appcast.xml", {release(build, "old")});
        make();
        ASSERT_TRUE(started());
        // The list is shared by all three turns of the loop, so the last turn's message has to go
        // before the exact comparison.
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
    // Three ways to fail: signed with a different key, not signed, and a file that no longer fits
    // its signature. Build 105 is newer than 100, so the version is no reason to turn it down.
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
        // The error report may arrive after the message to the user, so it is waited for and not
        // expected at once.
        ASSERT_TRUE(test::pumpUntil([&] { return !crashes.empty(); }));
        EXPECT_EQ(crashes.front().tags.value(QStringLiteral("subsystem")), QStringLiteral("updater"));
        EXPECT_EQ(crashes.front().extras.value(QStringLiteral("code")).toInt(), 3001);
        // At least one and not exactly one, because the log file keeps the lines of the earlier
        // turns.
        EXPECT_TRUE(logLines().filter(QStringLiteral("didAbortWithError:")).size() >= 1);

        // Asking to install checks again instead of opening anything.
        controller->installDownloadedUpdate(QStringLiteral("settings"));
        ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return controller->canCheckForUpdates(); }));
        // Runs what is still queued, so that a late attempt to open a file would be seen by the
        // next check.
        test::drainQueued(&scheduler);
        EXPECT_TRUE(opened.isEmpty());
    }
}

// The four extra bytes are added after the download has passed its check. A signature test made
// only on arrival would miss them, so the file has to be checked once more when the install is
// requested.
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
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return shown.last().startsWith(QStringLiteral("failed ")); }));
    EXPECT_TRUE(opened.isEmpty());
    // The request is recorded although the install fails, and the failure adds no event after it.
    // The trigger is passed on as the caller gave it.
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
    // The key may be absent or false. The contains() test comes first because the optional value
    // is dereferenced after it.
    EXPECT_FALSE(defaults.contains(UpdateChannel::hasSetKey) && *defaults.boolValue(UpdateChannel::hasSetKey));
    EXPECT_TRUE(events.empty());
    // The one line is the start message, so the refused switch left no trace in the log either.
    EXPECT_EQ(logLines().size(), 1);

    // The same false as above, yet this switch goes through: access decides for internalBeta but
    // not for nightly.
    controller->switchChannel(UpdateChannel::nightly, false);
    // No check is asked for here. The message can appear only because the switch starts a check of
    // its own.
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return !shown.isEmpty() && controller->canCheckForUpdates(); }));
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
    // A single request shows that the switch starts one check and not two.
    EXPECT_EQ(appcast.feedRequests("/desktop/nightly/appcast.xml"), 1);
    EXPECT_EQ(shown.last(), QStringLiteral("ready 1.0.2-nightly"));
}

// The stable feed offers 1.0.1 and the nightly one 1.0.2-nightly, so the version shown tells which
// feed the answer came from.
TEST_F(Updater, SwitchingChannelDuringACheckReadsTheNewFeedOnly)
{
    make();
    ASSERT_TRUE(started());
    controller->checkForUpdates();
    // Proves that the first check is still running when the channel changes; otherwise this would
    // only repeat a plain switch.
    ASSERT_FALSE(controller->canCheckForUpdates());
    controller->switchChannel(UpdateChannel::nightly, false);
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return !shown.isEmpty() && controller->canCheckForUpdates(); }));
    // Gives a late answer from the abandoned check its chance to arrive. The exact list below
    // would then hold a second message, and the folder a second file.
    test::drainQueued(&scheduler);
    EXPECT_EQ(shown, QStringList{QStringLiteral("ready 1.0.2-nightly")});
    EXPECT_EQ(appcast.feedRequests("/desktop/nightly/appcast.xml"), 1);
    EXPECT_EQ(downloads().size(), 1);
}

TEST_F(Updater, ABuildWithoutAKeyDoesNotStartAndReportsNoCrash)
{
    make(QByteArray(""));
    // started() cannot be used because this controller does not become ready. The due work and the
    // queued events are run directly instead.
    scheduler.runDue();
    test::drainQueued(&scheduler);
    EXPECT_FALSE(controller->canCheckForUpdates());
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("Updater failed to start: this build carries no update signing key")});
    // A check in this state still answers the user with a message, but it must end before the feed
    // is requested.
    controller->checkForUpdates();
    test::drainQueued(&scheduler);
    EXPECT_EQ(shown.last(), QStringLiteral("failed Updates are not available in this build."));
    EXPECT_EQ(appcast.feedRequests("/desktop/appcast.xml"), 0);
    EXPECT_TRUE(crashes.empty());
}

TEST_F(Updater, AnUnreadableFeedEndsTheCycleWithAnError)
{
    // The elements are left open, so the XML breaks off before a release can be read.
    appcast.setRawFeed("/desktop/appcast.xml", "<rss><channel><item>");
    make();
    ASSERT_TRUE(started());
    ASSERT_TRUE(check());
    EXPECT_EQ(shown.last(), QStringLiteral("failed The update feed could not be read."));
    // The cycle's closing line is the last in the log. It can be read right away because check()
    // waits until the controller is ready again.
    EXPECT_TRUE(logLines().last().startsWith(
        QStringLiteral("didFinishUpdateCycle ERROR: type=user-initiated domain=com.zelm.updater code=1002")));
}

TEST_F(Updater, BackgroundChecksDownloadQuietly)
{
    make();
    ASSERT_TRUE(started());
    // Moves the virtual clock, so the automatic check falls due without an hour of waiting.
    scheduler.advance(std::chrono::hours(1));
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return controller->updateDownloaded(); }));
    EXPECT_TRUE(shown.isEmpty());
    // The download is ready before the cycle has ended, and the closing log line is written at the
    // end, so this second wait is needed.
    ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return controller->canCheckForUpdates(); }));
    EXPECT_TRUE(logLines().contains(QStringLiteral("didFinishUpdateCycle OK: type=automatic")));
}

TEST_F(Updater, APlainHttpDownloadIsRefusedWithoutARequest)
{
    // The feed itself is on loopback (allowed); its download address is not.
    const QByteArray feed =
        "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
        "<channel><item><sparkle:version>105</sparkle:version>"
        "<enclosure url=\"http://updates.example.com/files/zelm-assistant.deb\" length=\"10\" "
        "sparkle:edSignature=\"" + appcast.sign("0123456789").toBase64() + "\"/></item></channel></rss>";
    // The rest of the item is in order: build 105 is newer than 100, and the signature is made
    // over "0123456789", whose ten bytes match the stated length. That leaves the http address as
    // the reason for the refusal.
    appcast.setRawFeed("/desktop/appcast.xml", feed);
    make();
    ASSERT_TRUE(started());
    ASSERT_TRUE(check());
    EXPECT_EQ(shown.last(), QStringLiteral("failed The update's download address is not secure (https)."));
    EXPECT_FALSE(controller->updateDownloaded());
    EXPECT_TRUE(downloads().isEmpty());
    // Exactly one line: the refusal is logged once and the download is not tried again within the
    // cycle.
    EXPECT_TRUE(logLines().filter(QStringLiteral("didAbortWithError: domain=com.zelm.updater code=3002")).size() == 1);
    ASSERT_TRUE(test::pumpUntil([&] { return !crashes.empty(); }));
    EXPECT_EQ(crashes.front().extras.value(QStringLiteral("code")).toInt(), 3002);
}

// A 96 MiB release goes to disk as it arrives: the process's peak memory
// grows by a small fraction of it; the partial file never outlives the
// download and only the newest download stays.
TEST_F(Updater, ALargeReleaseIsStreamedToDiskAndOnlyTheNewestIsKept)
{
    constexpr qint64 size = qint64(96) * 1024 * 1024;
    const QString big = dir.filePath(QStringLiteral("release.deb"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written in 1 MiB pieces so that the test itself does not hold 96 MiB, which would spoil
        // the memory figures.
        QByteArray piece(1024 * 1024, '\0');
        for (qint64 written = 0; written < size; written += piece.size()) {
            // Each piece gets one letter by its index: piece 0 is a, piece 25 is z, piece 26 is a
            // again. Neighbouring pieces therefore differ, and lost or swapped ones would change
            // the content.
            piece.fill(char('a' + written / piece.size() % 26));
            ASSERT_EQ(file.write(piece), piece.size());
        }
    }
    // The local variable hides the method of the same name, hence this->.
    StandInAppcast::Release release = this->release("110", "1.1.0");
    release.file.clear();
    release.diskFile = big;
    appcast.setReleases("/desktop/appcast.xml", {release});
    // Left by an earlier run: a partial download, a release this build
    // already is, and a newer one than that (replaced by the newest below).
    for (const char *name : {"109-zelm-assistant.deb.part", "100-zelm-assistant.deb", "105-zelm-assistant.deb"}) {
        QFile stale(QDir(folder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("old");
    }
    make();
    ASSERT_TRUE(started());
    // Build 105 survives the start because it is newer than the running 100; the partial file and
    // build 100 go. The wait also keeps this cleaning out of the measurement.
    ASSERT_TRUE(test::pumpUntil([&] { return downloads() == QStringList{QStringLiteral("105-zelm-assistant.deb")}; }));

    // The peak from here on (Linux resets it on "5" in clear_refs).
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
    }
    const qint64 before = statusKiB("VmRSS");
    ASSERT_TRUE(check());
    const qint64 peak = statusKiB("VmHWM");
    ASSERT_EQ(shown, QStringList{QStringLiteral("ready 1.1.0")});
    // Both figures are in KiB: a peak 10240 KiB above the start gives 10. The division drops the
    // remainder, so the bound of 24 below is a quarter of the file's 96 MiB.
    const qint64 growthMiB = (peak - before) / 1024;
    std::printf("download of %lld MiB: RSS before %lld KiB, peak %lld KiB, growth %lld MiB\n", size >> 20,
                before, peak, growthMiB);
#ifndef ZELM_SANITIZED
    EXPECT_LT(growthMiB, 24);
#else
    // ASan keeps freed blocks in its quarantine (256 MiB) before reusing
    // them, so every read buffer stays counted: the bound holds only in the
    // optimised tree.
    (void)growthMiB;
#endif
    // The finished download has pushed out build 105 and left no .part file beside it.
    EXPECT_EQ(downloads(), QStringList{QStringLiteral("110-zelm-assistant.deb")});
    EXPECT_EQ(QFileInfo(controller->downloadedFile()).size(), size);
}

// The install step does what the window says it does, for each kind of download.
TEST_F(Updater, InstallingDoesWhatTheButtonSays)
{
    struct Case {
        const char *fileName;
        bool runsAsAppImage;
        const char *title;
    };
    // The rpm case runs as an AppImage on purpose: a system package opens its installer however
    // the app was started. For an AppImage the way the app runs does decide, so the same file name
    // appears twice with different titles.
    const std::vector<Case> cases{
        {"zelm-assistant.deb", false, "Open Installer"},
        {"zelm-assistant.rpm", true, "Open Installer"},
        {"Zelm-x86_64.AppImage", true, "Restart to Update"},
        {"Zelm-x86_64.AppImage", false, "Show Download"},
        {"zelm-assistant.tar.gz", false, "Show Download"},
    };
    // Raised before use, so the cases get builds 201 to 205. Each is newer than the last one's
    // leftover download and has its own line in the log they share.
    int build = 200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileName);
        StandInAppcast::Release r = release(QByteArray::number(++build).constData(), "2.0");
        r.fileName = QString::fromLatin1(c.fileName);
        appcast.setReleases("/desktop/appcast.xml", {r});
        const QString running = dir.filePath(QStringLiteral("apps/Zelm.AppImage"));
        runningExecutable.clear();
        if (c.runsAsAppImage) {
            QDir().mkpath(dir.filePath(QStringLiteral("apps")));
            QFile old(running);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("the running version");
            old.close();
            // The old file is executable, as a running AppImage must be; the new one is checked
            // for the same right after the swap.
            old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            runningExecutable = running;
        }
        opened.clear();
        relaunches = 0;
        make();
        ASSERT_TRUE(started());
        ASSERT_TRUE(check());
        ASSERT_EQ(installTitles.last(), QString::fromLatin1(c.title));
        EXPECT_EQ(installButtonTitle(controller->installKind()), QString::fromLatin1(c.title));
        installReady();
        // Whatever the kind, the install ends in an opened path or a relaunch, so one wait serves
        // all cases.
        ASSERT_TRUE(test::pumpUntil(scheduler, [&] { return !opened.isEmpty() || relaunches > 0; }));
        const QString title = QString::fromLatin1(c.title);
        if (title == QStringLiteral("Open Installer")) {
            EXPECT_EQ(opened, QStringList{controller->downloadedFile()});
        } else if (title == QStringLiteral("Show Download")) {
            // Here the folder is opened and not the file, since the app has no way to install this
            // kind itself.
            EXPECT_EQ(opened, QStringList{QFileInfo(controller->downloadedFile()).absolutePath()});
        } else {
            EXPECT_EQ(relaunches, 1);
            EXPECT_TRUE(opened.isEmpty());
            // The new version must lie under the old path, because that is what the relaunch
            // starts.
            QFile replaced(running);
            ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
            EXPECT_EQ(replaced.readAll(), r.file);
            EXPECT_TRUE(replaced.permissions() & QFileDevice::ExeOwner);
            // The exact list also rules out a backup or temporary copy left beside the replaced
            // file.
            EXPECT_EQ(QDir(dir.filePath(QStringLiteral("apps"))).entryList(QDir::Files | QDir::Hidden),
                      QStringList{QStringLiteral("Zelm.AppImage")});
        }
        EXPECT_TRUE(logLines().contains(QStringLiteral("willInstallUpdate: version=2.0 build=%1").arg(build)));
        // One file after each turn: the newer build has replaced the download of the case before.
        EXPECT_EQ(downloads().size(), 1);
    }
}

} // namespace
} // namespace zelm::updates
