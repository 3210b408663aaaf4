/*
 * Checks a feed for a newer build, downloads it, verifies its signature and installs it on
 * request. The constructor settles the channel and leaves start() to a timer; start() either
 * refuses or schedules the automatic checks. Those, the user's checks and channel switches all
 * lead to runCheck(), which m_checking keeps to one at a time. It leaves a verified file in
 * m_downloadedItem and m_downloadedFile, from which install() works. Hashing and file replacement
 * run on workers, which get copied values and touch no member.
 */
#include "updates/UpdaterController.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "core/UserDefaults.h"
#include "core/Worker.h"
#include "platform/HttpClient.h"
#include "updates/UpdateLog.h"
#include "updates/UpdateSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

#include <cstdio>

namespace zelm::updates {

namespace {

const Logger logger("updater");

// The query and fragment are cut off, so whatever they carry does not reach the log; an invalid
// address is shown as "nil".
QString urlText(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment) : QStringLiteral("nil");
}

UpdaterError error(int code, QString description, QMap<QString, QString> userInfo = {})
{
    return UpdaterError{code, std::move(description), std::move(userInfo)};
}

// How settle() ended: the file passed and has its final name, its signature failed, or it could
// not be renamed. In the last two cases the partial file is already gone.
enum class Settled { ready, signatureInvalid, unsaved };

// Removes every file of the download folder but `keep`: only the newest
// download stays.
void keepOnly(const QString &folder, const QString &keep)
{
    // Paths are compared as text, so `keep` must be spelled as QDir::filePath() spells it: the
    // folder, one slash, the name.
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QString path = dir.filePath(name);
        if (path != keep)
            QFile::remove(path);
    }
}

// A finished download: checked where it landed, then moved to its final
// name (never offered otherwise). Runs on a worker.
Settled settle(const QString &partial, const QString &path, const QByteArray &signature, const QByteArray &key,
               const QString &folder)
{
    if (!UpdateSignature::verifyFile(partial, signature, key)) {
        QFile::remove(partial);
        return Settled::signatureInvalid;
    }
    // QFile::rename() does not overwrite, so an older file of the same name has to go first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        return Settled::unsaved;
    }
    // Other downloads go only once the new one is in place, so a refused signature costs none of
    // them.
    keepOnly(folder, path);
    return Settled::ready;
}

// An earlier run's download of the same release, still intact, is used as
// it is. Runs on a worker.
bool reusable(const QString &path, const QByteArray &signature, const QByteArray &key, const QString &folder)
{
    // A matching name says nothing about the contents, so the file is hashed and checked against
    // this item's signature. One that fails is left for settle() to replace.
    if (!QFileInfo::exists(path) || !UpdateSignature::verifyFile(path, signature, key))
        return false;
    keepOnly(folder, path);
    return true;
}

// Partial downloads and releases this build is not older than are of no
// use any more. Runs on a worker.
void removeStale(const QString &folder, const QString &currentBuild)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        // The build is what stands before the first dash, as fileNameFor() writes it. While 1.5.0
        // runs, "1.4.2-Zelm.AppImage" and "1.5.0-Zelm.AppImage" are removed, and
        // "1.6.0-Zelm.AppImage" stays for reusable() to find.
        const QString build = name.section(QLatin1Char('-'), 0, 0);
        if (name.endsWith(QLatin1String(".part")) || !name.contains(QLatin1Char('-')) ||
            Appcast::compareVersions(build, currentBuild) <= 0)
            QFile::remove(dir.filePath(name));
    }
}

// Puts a verified copy of `download` in place of `target` in one rename, so
// the file is never half written; the running process keeps its own copy.
// Runs on a worker. The failure, or none.
std::optional<UpdaterError> replaceExecutable(const QString &download, const QString &target, const QByteArray &signature,
                                         const QByteArray &key)
{
    const QFileInfo targetInfo(target);
    // The copy sits beside the target because a rename is atomic only within one file system. For
    // "/opt/Zelm.AppImage" it is "/opt/.Zelm.AppImage.update".
    const QString staging =
        targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".update");
    // QFile::copy() does not overwrite, so a copy left by an interrupted replacement would block
    // this one.
    QFile::remove(staging);
    if (!QFile::copy(download, staging))
        return error(UpdaterError::installFailed,
                     QStringLiteral("The update could not be written next to %1.").arg(targetInfo.fileName()));
    // The copy is what gets run: it is the one checked.
    if (!UpdateSignature::verifyFile(staging, signature, key)) {
        QFile::remove(staging);
        return error(UpdaterError::signatureInvalid, QStringLiteral("The downloaded update changed since it was checked."));
    }
    // A downloaded file is not normally executable. The copy takes the target's permissions, and
    // its owner can at least read, write and run it.
    QFile::setPermissions(staging, targetInfo.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
    // std::rename() replaces an existing target, which QFile::rename() would refuse to do.
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(staging);
        return error(UpdaterError::installFailed,
                     QStringLiteral("The update could not replace %1.").arg(targetInfo.fileName()));
    }
    return std::nullopt;
}

} // namespace

// The other members are built from m_deps because `dependencies` has been moved from by then. The
// log, scheduler and defaults are dereferenced here without a test, so they must be set.
UpdaterController::UpdaterController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)),
      m_delegate(*m_deps.log, m_deps.captureError, m_deps.currentBuild), m_startTimer(*m_deps.scheduler),
      m_automaticTimer(*m_deps.scheduler)
{
    // The channel comes first because the feed address is derived from it, and start() needs that
    // address.
    m_channel = UpdateChannel::initialize(*m_deps.defaults, m_deps.feed.embeddedChannel);
    m_feedUrl = m_channel.feedUrl(m_deps.feed.updateHost);
    m_delegate.setController(this);
    m_startTimer.start(Duration::zero(), [this] { callSafely(logger, "UpdaterController::start", [this] { start(); }); });
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::start()
{
    // Either reason leaves m_started false: no automatic check is scheduled, and checkForUpdates()
    // answers that updates are not available.
    std::optional<QString> refusal;
    if (!UpdateFeed::isAcceptableFeed(m_feedUrl))
        refusal = QStringLiteral("the update feed is not an https address");
    else if (m_deps.feed.publicKey.size() != UpdateSignature::publicKeyBytes)
        refusal = QStringLiteral("this build carries no update signing key");
    if (refusal) {
        // An expected refusal (a build without updates): no crash report.
        log(QStringLiteral("Updater failed to start: ") + *refusal);
        return;
    }
    if (!m_deps.downloadFolder.isEmpty()) {
        QDir().mkpath(m_deps.downloadFolder);
        // The worker owns copies of the folder and the build, so it needs nothing from the
        // controller.
        workerPool().start([folder = m_deps.downloadFolder, build = m_deps.currentBuild] { removeStale(folder, build); });
    }
    m_started = true;
    log(QStringLiteral("Updater started. feedURL=") + urlText(m_feedUrl));
    setCanCheck(!m_checking);
    scheduleAutomaticCheck(m_deps.firstAutomaticCheck);
}

void UpdaterController::scheduleAutomaticCheck(Duration delay)
{
    m_automaticTimer.start(delay, [this] {
        callSafely(logger, "UpdaterController::automaticCheck", [this] {
            // The next check is scheduled first, so a turn that is skipped because a check is
            // already running does not end the series.
            scheduleAutomaticCheck(m_deps.automaticCheckInterval);
            if (!m_checking)
                detach(runCheck(CheckType::automatic), logger, "UpdaterController::automaticCheck");
        });
    });
}

void UpdaterController::checkForUpdates()
{
    // Logged and tracked before any test, so a request that is refused or that meets a running
    // check is still recorded.
    log(QStringLiteral("Manual update check triggered. feedURL=") + urlText(m_feedUrl));
    track(QStringLiteral("update_check_started"), {{QStringLiteral("trigger"), QStringLiteral("manual")}});
    if (!m_started) {
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(QStringLiteral("Updates are not available in this build."));
        return;
    }
    // A second check could write to the same partial file, so the one under way is left to finish.
    if (m_checking)
        return;
    detach(runCheck(CheckType::userInitiated), logger, "UpdaterController::checkForUpdates");
}

void UpdaterController::switchChannel(UpdateChannel channel, bool hasInternalAccess)
{
    // Returns before anything is stored, so a refused switch leaves the channel, the feed and the
    // settings as they were.
    if (channel == UpdateChannel::internalBeta && !hasInternalAccess)
        return;
    m_deps.defaults->set(UpdateChannel::defaultsKey, channel.rawValue());
    // Marks the channel as set, so UpdateChannel::initialize() keeps it at the next launch unless
    // the build moves onto or away from the internal channel.
    m_deps.defaults->set(UpdateChannel::hasSetKey, true);
    const QUrl feed = channel.feedUrl(m_deps.feed.updateHost);
    log(QStringLiteral("Switching channel to %1. newFeedURL=%2").arg(channel.rawValue(), urlText(feed)));
    track(QStringLiteral("update_channel_switched"), {{QStringLiteral("channel"), channel.rawValue()}});
    m_channel = channel;
    m_feedUrl = feed;
    if (m_checking) {
        // A check under way reads the old channel's feed: it ends here, so
        // the new channel's is read now and nothing of the old one is offered.
        m_guard.cancelAll();
        // A cancelled runCheck() returns without clearing this. Left set, it would make
        // checkForUpdates() below return at once.
        m_checking = false;
    }
    // A new cycle: the background schedule starts over from now.
    if (m_started)
        scheduleAutomaticCheck(m_deps.automaticCheckInterval);
    Q_EMIT channelChanged();
    checkForUpdates();
}

void UpdaterController::installDownloadedUpdate(const QString &trigger)
{
    log(QStringLiteral("Install-and-relaunch requested for downloaded update"));
    track(QStringLiteral("update_install_requested"), {{QStringLiteral("trigger"), trigger}});
    // With no finished download the request turns into a check, which offers the install once a
    // file is ready.
    if (!m_downloadedItem || m_downloadedFile.isEmpty()) {
        checkForUpdates();
        return;
    }
    detach(install(), logger, "UpdaterController::install");
}

UpdateInstallKind UpdaterController::installKind() const
{
    // Before a download there is no file name to judge by, so the answer rests on how this build
    // runs: a replaceable file expects a replacement, a packaged build expects an installer.
    if (m_downloadedFile.isEmpty())
        return m_deps.runningExecutable.isEmpty() ? UpdateInstallKind::openInstaller
                                                   : UpdateInstallKind::replaceAndRelaunch;
    return installKindFor(QFileInfo(m_downloadedFile).fileName(), m_deps.runningExecutable);
}

void UpdaterController::setDownloaded(const AppcastItem &item, const QString &path)
{
    // Compared before the assignment below. The item is stored even when the path is unchanged,
    // because install() verifies the file against its signature.
    const bool changed = m_downloadedFile != path;
    m_downloadedItem = item;
    m_downloadedFile = path;
    if (changed)
        Q_EMIT downloadChanged();
}

void UpdaterController::markUpdateDownloaded()
{
    // Raised once and left so; a later download with another path shows through downloadChanged().
    if (m_updateDownloaded)
        return;
    m_updateDownloaded = true;
    Q_EMIT updateDownloadedChanged(true);
}

void UpdaterController::setCanCheck(bool canCheck)
{
    if (m_canCheck == canCheck)
        return;
    m_canCheck = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

void UpdaterController::log(const QString &message)
{
    m_deps.log->write(message);
}

void UpdaterController::track(const QString &name, const Metadata &metadata)
{
    if (m_deps.track)
        m_deps.track(name, metadata);
}

void UpdaterController::present(CheckType type, const std::function<void()> &show)
{
    // Only a check the user asked for shows anything; an automatic one stays silent here, whatever
    // its result.
    if (type == CheckType::userInitiated && show)
        callSafely(logger, "UpdaterController::present", show);
}

void UpdaterController::offerInstall(CheckType type, const QString &version)
{
    present(type, [this, version] {
        // The button title depends on m_downloadedFile through installKind(), so setDownloaded()
        // must have run before this.
        if (m_deps.presenter.updateReady)
            m_deps.presenter.updateReady(version, installButtonTitle(installKind()),
                                         [this] { installDownloadedUpdate(QStringLiteral("check")); });
    });
}

QString UpdaterController::fileNameFor(const AppcastItem &item) const
{
    // The feed names the file: only its last path part, in safe characters,
    // so no address can place it outside the download folder.
    QString name = QFileInfo(item.fileUrl.path()).fileName();
    // "Zelm App.AppImage" becomes "Zelm_App.AppImage". Dots are kept, so installKindFor() can
    // still read the suffix.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._+-]")), QStringLiteral("_"));
    // Without its leading dots a name such as ".." is empty and takes the fallback below.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("update");
    QString build = item.buildVersion;
    // The dash is not allowed here, although the name may hold one: "2-rc1" becomes "2_rc1". The
    // first dash of the result therefore always ends the build, which removeStale() relies on.
    build.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
    return build + QLatin1Char('-') + name;
}

QCoro::Task<void> UpdaterController::runCheck(CheckType type)
{
    // Turns false once the run is cancelled. It is tested after each co_await before any member is
    // used, because switchChannel() may have started another check in the meantime.
    auto life = m_guard.life();
    // Raised before the first co_await, so no second check begins while this one is suspended.
    m_checking = true;
    setCanCheck(false);
    std::optional<UpdaterError> failure;
    bool signatureRefused = false;
    // A download under way, removed when it ends early.
    QString partial;
    try {
        platform::HttpRequest request;
        request.url = m_feedUrl;
        request.headers = {{"Accept", "application/rss+xml, application/xml, text/xml"}};
        request.timeout = std::chrono::seconds(30);
        // The feed is held in memory for parsing, so its size is limited.
        request.maxBodyBytes = m_deps.maxFeedBytes;
        // Redirects are held to the same rule as the feed address, so an https feed cannot lead to
        // plain http on a remote host.
        request.redirects = platform::RedirectRule::onlyTo(&UpdateFeed::isAcceptableFeed);
        auto sending = m_deps.http->send(std::move(request), life.token());
        const platform::HttpResponse response = co_await std::move(sending);
        if (!life)
            co_return;
        QString parseError;
        // Only a 200 body is parsed; an error page would otherwise be reported as broken XML
        // instead of by its status.
        const std::vector<AppcastItem> items =
            response.status == 200 ? Appcast::parse(response.body, &parseError) : std::vector<AppcastItem>{};
        if (response.status != 200) {
            failure = error(UpdaterError::feedUnreadable,
                            QStringLiteral("The update feed answered with status %1.").arg(response.status));
        } else if (!parseError.isEmpty()) {
            failure = error(UpdaterError::feedUnreadable, QStringLiteral("The update feed could not be read."),
                            {{QStringLiteral("reason"), parseError}});
        } else if (const std::optional<AppcastItem> found = Appcast::newestUpdate(items, m_deps.currentBuild); !found) {
            // Being up to date is a result, not a failure: `failure` stays empty and the cycle
            // ends normally.
            m_delegate.didNotFindUpdate();
            present(type, [this] {
                if (m_deps.presenter.upToDate)
                    m_deps.presenter.upToDate(m_deps.currentVersion);
            });
        } else if (m_downloadedItem && m_downloadedItem->buildVersion == found->buildVersion &&
                   m_downloadedItem->signature == found->signature) {
            // Already here and verified: offer it again.
            m_delegate.didFindValidUpdate(*found);
            offerInstall(type, found->displayVersion);
        } else if (!UpdateFeed::isAcceptableFeed(found->fileUrl)) {
            // Signed or not, a plain-http download could be held back or
            // swapped for an older signed release on the way.
            m_delegate.didFindValidUpdate(*found);
            failure = error(UpdaterError::downloadRefused,
                            QStringLiteral("The update's download address is not secure (https)."),
                            {{QStringLiteral("build"), found->buildVersion}});
        } else {
            const AppcastItem item = *found;
            m_delegate.didFindValidUpdate(item);
            const QString folder = m_deps.downloadFolder;
            // The same release gets the same name each time, which is how reusable() finds the
            // file of an earlier run.
            const QString path = folder + QLatin1Char('/') + fileNameFor(item);
            const QByteArray key = m_deps.feed.publicKey;
            auto checkingEarlier =
                onWorker([path, signature = item.signature, key, folder] { return reusable(path, signature, key, folder); });
            const bool earlier = co_await checkingEarlier;
            if (!life)
                co_return;
            std::optional<Settled> settled;
            if (earlier) {
                settled = Settled::ready;
            } else {
                // The suffix keeps an unfinished file apart from finished ones. If the process
                // ends during the download, removeStale() clears the file at a later start.
                partial = path + QStringLiteral(".part");
                // Shared because the request holds the sink as well, while this function still has
                // to close it.
                auto sink = std::make_shared<QFile>(partial);
                if (!sink->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    failure = error(UpdaterError::downloadFailed, QStringLiteral("The update could not be saved."));
                } else {
                    platform::HttpRequest download;
                    download.url = item.fileUrl;
                    download.timeout = std::chrono::minutes(20);
                    download.idleTimeout = std::chrono::seconds(60);
                    download.maxBodyBytes = m_deps.maxDownloadBytes;
                    download.redirects = platform::RedirectRule::onlyTo(&UpdateFeed::isAcceptableFeed);
                    download.responseSink = sink;
                    auto fetching = m_deps.http->send(std::move(download), life.token());
                    const platform::HttpResponse file = co_await std::move(fetching);
                    // Closing flushes what QFile still buffers; without it the size read below
                    // could come out short.
                    sink->close();
                    if (!life) {
                        QFile::remove(partial);
                        co_return;
                    }
                    // With 1000 bytes announced and 990 on disk, the download fails before any
                    // hashing. An item without a length skips that comparison and depends on the
                    // signature.
                    const qint64 size = QFileInfo(partial).size();
                    if (file.status != 200) {
                        failure = error(UpdaterError::downloadFailed,
                                        QStringLiteral("The update download answered with status %1.").arg(file.status));
                    } else if (item.length && *item.length != size) {
                        failure = error(UpdaterError::downloadFailed,
                                        QStringLiteral("The update download has %1 bytes; the feed announced %2.")
                                            .arg(size)
                                            .arg(*item.length));
                    } else {
                        auto settling = onWorker([partial, path, signature = item.signature, key, folder] {
                            return settle(partial, path, signature, key, folder);
                        });
                        settled = co_await settling;
                        // A file that settle() has already accepted stays in the folder, where a
                        // later check can pick it up through reusable().
                        if (!life)
                            co_return;
                    }
                    // Still empty when the status or the length was wrong. In each of its outcomes
                    // settle() has already moved or removed the partial file.
                    if (!settled)
                        QFile::remove(partial);
                }
            }
            // An empty `settled` matches none of these branches; `failure` then already holds the
            // reason.
            if (settled == Settled::signatureInvalid) {
                // Never kept, never offered.
                signatureRefused = true;
                failure = error(UpdaterError::signatureInvalid,
                                item.signature.isEmpty()
                                    ? QStringLiteral("The update is not signed.")
                                    : QStringLiteral("The update's signature does not match this app's key."),
                                {{QStringLiteral("build"), item.buildVersion}});
            } else if (settled == Settled::unsaved) {
                failure = error(UpdaterError::downloadFailed, QStringLiteral("The update could not be saved."));
            } else if (settled == Settled::ready) {
                // Stored before the delegate, the signal and the presenter are told, so each of
                // them finds the finished file in place.
                setDownloaded(item, path);
                m_delegate.didDownloadUpdate(item);
                markUpdateDownloaded();
                offerInstall(type, item.displayVersion);
            }
        }
    } catch (const Cancelled &) {
        // The name is empty until a download begins, so a cancelled feed request removes nothing.
        if (!partial.isEmpty())
            QFile::remove(partial);
        // m_checking is left alone: switchChannel() clears it when it cancels, and a newer check
        // may have set it again.
        co_return;
    } catch (const HttpTransportError &transport) {
        if (!partial.isEmpty())
            QFile::remove(partial);
        if (!life)
            co_return;
        failure = error(transport.isCancelled() ? UpdaterError::downloadFailed : UpdaterError::feedUnreadable,
                        QStringLiteral("The update server could not be reached."),
                        {{QStringLiteral("transport"), QString::fromStdString(transport.what())}});
    }
    // An abort is reported only for an update that was found and then refused, by its signature or
    // its address. Other failures reach the delegate through the end of the cycle alone.
    if ((signatureRefused || (failure && failure->code == UpdaterError::downloadRefused)) && failure)
        m_delegate.didAbort(*failure);
    // Called for every run that was not cancelled, with an empty `failure` when nothing went
    // wrong.
    m_delegate.didFinishUpdateCycle(type, failure);
    if (failure) {
        const QString message = failure->description;
        present(type, [this, message] {
            if (m_deps.presenter.failed)
                m_deps.presenter.failed(message);
        });
    }
    // Cleared after the presenter has been called, so a check requested from inside that call does
    // not start a second run.
    m_checking = false;
    setCanCheck(m_started);
}

QCoro::Task<void> UpdaterController::install()
{
    auto life = m_guard.life();
    // Copies are taken because a check that finishes during the co_await may store another
    // download. What is verified, installed and reported has to be the same release.
    const AppcastItem item = *m_downloadedItem;
    const QString path = m_downloadedFile;
    const QByteArray key = m_deps.feed.publicKey;
    const UpdateInstallKind kind = installKind();
    const QString target = m_deps.runningExecutable;
    // The file could have changed in the cache since it was checked; the
    // executable's replacement is checked as the copy it is.
    auto checking = onWorker([path, item, key, kind, target]() -> std::optional<UpdaterError> {
        if (kind == UpdateInstallKind::replaceAndRelaunch)
            return replaceExecutable(path, target, item.signature, key);
        if (!UpdateSignature::verifyFile(path, item.signature, key))
            return error(UpdaterError::signatureInvalid,
                         QStringLiteral("The downloaded update changed since it was checked."));
        return std::nullopt;
    });
    const std::optional<UpdaterError> refused = co_await checking;
    if (!life)
        co_return;
    if (refused) {
        const UpdaterError failure = *refused;
        // A file that no longer matches its signature is forgotten, so the next install request
        // runs a check. After other failures it is kept and can be tried again.
        if (failure.code == UpdaterError::signatureInvalid) {
            m_downloadedItem.reset();
            m_downloadedFile.clear();
            Q_EMIT downloadChanged();
        }
        m_delegate.didAbort(failure);
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(failure.description);
        co_return;
    }
    // Announced only after the check has passed; for a replacement, the new executable already
    // stands in the target's place.
    m_delegate.willInstallUpdate(item);
    switch (kind) {
    case UpdateInstallKind::replaceAndRelaunch:
        // The new file is in place; the app quits through its own path
        // (a recording may still hold it) and starts again from it.
        if (m_deps.relaunch)
            m_deps.relaunch();
        co_return;
    case UpdateInstallKind::openInstaller:
    case UpdateInstallKind::showDownload: {
        // A package such as "1.5.0-zelm.deb" is opened itself; for an archive it is the folder
        // that is opened.
        const QString opening = kind == UpdateInstallKind::openInstaller ? path : QFileInfo(path).absolutePath();
        // A missing openFile counts as a failure to open, just like a false answer.
        if (m_deps.openFile && m_deps.openFile(opening))
            co_return;
        const UpdaterError failure = error(UpdaterError::installFailed,
                                           kind == UpdateInstallKind::openInstaller
                                               ? QStringLiteral("No software installer on this computer opened the update.")
                                               : QStringLiteral("No file manager on this computer showed the update."));
        // The download stays stored, so the user can ask again without fetching it anew.
        m_delegate.didAbort(failure);
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(failure.description);
        co_return;
    }
    }
}

} // namespace zelm::updates

#include "moc_UpdaterController.cpp"
