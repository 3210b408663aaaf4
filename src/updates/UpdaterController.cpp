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
#include <QSaveFile>

namespace zelm::updates {

namespace {

const Logger logger("updater");

QString urlText(const QUrl &url)
{
    return url.isValid() ? url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment) : QStringLiteral("nil");
}

UpdaterError error(int code, QString description, QMap<QString, QString> userInfo = {})
{
    return UpdaterError{code, std::move(description), std::move(userInfo)};
}

// Writes the verified bytes next to their final name and moves them there;
// false when the folder cannot take them.
bool writeDownload(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}

// The file read back and checked again just before it is handed over.
bool verifyOnDisk(const QString &path, const QByteArray &signature, const QByteArray &publicKey)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return UpdateSignature::verify(file.readAll(), signature, publicKey);
}

} // namespace

UpdaterController::UpdaterController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)),
      m_delegate(*m_deps.log, m_deps.captureError, m_deps.currentBuild), m_startTimer(*m_deps.scheduler),
      m_automaticTimer(*m_deps.scheduler)
{
    m_channel = UpdateChannel::initialize(*m_deps.defaults, m_deps.feed.embeddedChannel);
    m_feedUrl = m_channel.feedUrl(m_deps.feed.updateHost);
    m_delegate.setController(this);
    m_startTimer.start(Duration::zero(), [this] { callSafely(logger, "UpdaterController::start", [this] { start(); }); });
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::start()
{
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
    if (!m_deps.downloadFolder.isEmpty())
        QDir().mkpath(m_deps.downloadFolder);
    m_started = true;
    log(QStringLiteral("Updater started. feedURL=") + urlText(m_feedUrl));
    setCanCheck(!m_checking);
    scheduleAutomaticCheck(m_deps.firstAutomaticCheck);
}

void UpdaterController::scheduleAutomaticCheck(Duration delay)
{
    m_automaticTimer.start(delay, [this] {
        callSafely(logger, "UpdaterController::automaticCheck", [this] {
            scheduleAutomaticCheck(m_deps.automaticCheckInterval);
            if (!m_checking)
                detach(runCheck(CheckType::automatic), logger, "UpdaterController::automaticCheck");
        });
    });
}

void UpdaterController::checkForUpdates()
{
    log(QStringLiteral("Manual update check triggered. feedURL=") + urlText(m_feedUrl));
    track(QStringLiteral("update_check_started"), {{QStringLiteral("trigger"), QStringLiteral("manual")}});
    if (!m_started) {
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(QStringLiteral("Updates are not available in this build."));
        return;
    }
    if (m_checking)
        return;
    detach(runCheck(CheckType::userInitiated), logger, "UpdaterController::checkForUpdates");
}

void UpdaterController::switchChannel(UpdateChannel channel, bool hasInternalAccess)
{
    if (channel == UpdateChannel::internalBeta && !hasInternalAccess)
        return;
    m_deps.defaults->set(UpdateChannel::defaultsKey, channel.rawValue());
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
    if (!m_downloadedItem || m_downloadedFile.isEmpty()) {
        checkForUpdates();
        return;
    }
    detach(install(), logger, "UpdaterController::install");
}

void UpdaterController::markUpdateDownloaded()
{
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
    if (type == CheckType::userInitiated && show)
        callSafely(logger, "UpdaterController::present", show);
}

void UpdaterController::offerInstall(CheckType type, const QString &version)
{
    present(type, [this, version] {
        if (m_deps.presenter.updateReady)
            m_deps.presenter.updateReady(version, [this] { installDownloadedUpdate(QStringLiteral("check")); });
    });
}

QString UpdaterController::fileNameFor(const AppcastItem &item) const
{
    // The feed names the file: only its last path part, in safe characters,
    // so no address can place it outside the download folder.
    QString name = QFileInfo(item.fileUrl.path()).fileName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._+-]")), QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("update");
    QString build = item.buildVersion;
    build.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
    return build + QLatin1Char('-') + name;
}

QCoro::Task<void> UpdaterController::runCheck(CheckType type)
{
    auto life = m_guard.life();
    m_checking = true;
    setCanCheck(false);
    std::optional<UpdaterError> failure;
    bool signatureRefused = false;
    try {
        platform::HttpRequest request;
        request.url = m_feedUrl;
        request.headers = {{"Accept", "application/rss+xml, application/xml, text/xml"}};
        request.timeout = std::chrono::seconds(30);
        request.maxBodyBytes = m_deps.maxFeedBytes;
        request.redirects = platform::RedirectRule::noDowngrade();
        auto sending = m_deps.http->send(std::move(request), life.token());
        const platform::HttpResponse response = co_await std::move(sending);
        if (!life)
            co_return;
        QString parseError;
        const std::vector<AppcastItem> items =
            response.status == 200 ? Appcast::parse(response.body, &parseError) : std::vector<AppcastItem>{};
        if (response.status != 200) {
            failure = error(UpdaterError::feedUnreadable,
                            QStringLiteral("The update feed answered with status %1.").arg(response.status));
        } else if (!parseError.isEmpty()) {
            failure = error(UpdaterError::feedUnreadable, QStringLiteral("The update feed could not be read."),
                            {{QStringLiteral("reason"), parseError}});
        } else if (const std::optional<AppcastItem> found = Appcast::newestUpdate(items, m_deps.currentBuild); !found) {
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
        } else {
            const AppcastItem item = *found;
            m_delegate.didFindValidUpdate(item);
            platform::HttpRequest download;
            download.url = item.fileUrl;
            download.timeout = std::chrono::minutes(20);
            download.idleTimeout = std::chrono::seconds(60);
            download.maxBodyBytes = m_deps.maxDownloadBytes;
            download.redirects = platform::RedirectRule::noDowngrade();
            auto fetching = m_deps.http->send(std::move(download), life.token());
            const platform::HttpResponse file = co_await std::move(fetching);
            if (!life)
                co_return;
            if (file.status != 200) {
                failure = error(UpdaterError::downloadFailed,
                                QStringLiteral("The update download answered with status %1.").arg(file.status));
            } else if (item.length && *item.length != file.body.size()) {
                failure = error(UpdaterError::downloadFailed,
                                QStringLiteral("The update download has %1 bytes; the feed announced %2.")
                                    .arg(file.body.size())
                                    .arg(*item.length));
            } else if (!UpdateSignature::verify(file.body, item.signature, m_deps.feed.publicKey)) {
                // Never saved, never offered.
                signatureRefused = true;
                failure = error(UpdaterError::signatureInvalid,
                                item.signature.isEmpty()
                                    ? QStringLiteral("The update is not signed.")
                                    : QStringLiteral("The update's signature does not match this app's key."),
                                {{QStringLiteral("build"), item.buildVersion}});
            } else {
                const QString path = m_deps.downloadFolder + QLatin1Char('/') + fileNameFor(item);
                const QByteArray bytes = file.body;
                auto writing = onWorker([path, bytes] { return writeDownload(path, bytes); });
                const bool written = co_await writing;
                if (!life)
                    co_return;
                if (!written) {
                    failure = error(UpdaterError::downloadFailed, QStringLiteral("The update could not be saved."));
                } else {
                    m_downloadedItem = item;
                    m_downloadedFile = path;
                    m_delegate.didDownloadUpdate(item);
                    markUpdateDownloaded();
                    offerInstall(type, item.displayVersion);
                }
            }
        }
    } catch (const Cancelled &) {
        co_return;
    } catch (const HttpTransportError &transport) {
        if (!life)
            co_return;
        failure = error(transport.isCancelled() ? UpdaterError::downloadFailed : UpdaterError::feedUnreadable,
                        QStringLiteral("The update server could not be reached."),
                        {{QStringLiteral("transport"), QString::fromStdString(transport.what())}});
    }
    if (signatureRefused && failure)
        m_delegate.didAbort(*failure);
    m_delegate.didFinishUpdateCycle(type, failure);
    if (failure) {
        const QString message = failure->description;
        present(type, [this, message] {
            if (m_deps.presenter.failed)
                m_deps.presenter.failed(message);
        });
    }
    m_checking = false;
    setCanCheck(m_started);
}

QCoro::Task<void> UpdaterController::install()
{
    auto life = m_guard.life();
    const AppcastItem item = *m_downloadedItem;
    const QString path = m_downloadedFile;
    const QByteArray key = m_deps.feed.publicKey;
    // The file could have changed in the cache since it was checked.
    auto checking = onWorker([path, item, key] { return verifyOnDisk(path, item.signature, key); });
    const bool intact = co_await checking;
    if (!life)
        co_return;
    if (!intact) {
        m_downloadedItem.reset();
        m_downloadedFile.clear();
        const UpdaterError failure = error(UpdaterError::signatureInvalid,
                                           QStringLiteral("The downloaded update changed since it was checked."));
        m_delegate.didAbort(failure);
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(failure.description);
        co_return;
    }
    m_delegate.willInstallUpdate(item);
    const bool opened = m_deps.openFile && m_deps.openFile(path);
    if (!opened) {
        const UpdaterError failure =
            error(UpdaterError::installFailed, QStringLiteral("No application on this computer opened the update."));
        m_delegate.didAbort(failure);
        if (m_deps.presenter.failed)
            m_deps.presenter.failed(failure.description);
    }
}

} // namespace zelm::updates

#include "moc_UpdaterController.cpp"
