#include "webview/engine/WebViewDownloads.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "core/Worker.h"
#include "webview/drop/DroppedFile.h"
#include "webview/engine/TabRequestInterceptor.h"
#include "webview/policy/DownloadNaming.h"
#include "webview/policy/NavigationPolicy.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

#include <filesystem>
#include <system_error>
#include <utility>

namespace zelm::webview {

namespace {

const Logger saveLogger("webview-tab");

const QString subsystemName = QStringLiteral("webview");

// A staging folder's name: QTemporaryDir puts letters and digits for the Xs.
const QString stagingPrefix = QStringLiteral("staging-");
const QRegularExpression stagingName(QStringLiteral("\\Astaging-[A-Za-z0-9]{6}\\z"));

} // namespace

WebViewDownloads::Reporting WebViewDownloads::Reporting::shared()
{
    Reporting reporting;
    reporting.appLog = [](const QString &message, telemetry::Analytics::LogLevel level) {
        telemetry::Analytics::shared().log(message, level, subsystemName);
    };
    reporting.captureError = [](const QString &description, const telemetry::CrashReporter::Tags &tags,
                                const QVariantMap &extras) {
        telemetry::CrashReporter::shared().captureError(description, tags, extras);
    };
    return reporting;
}

WebViewDownloads::SaveDialog WebViewDownloads::systemSaveDialog()
{
    return [](QWidget *window, const QString &proposedPath, std::function<void(std::optional<QString>)> done) {
        // Its own window when the tab shows none; modal to it either way,
        // and answered from its signal, never from a nested event loop.
        auto *dialog = new QFileDialog(window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(QFileInfo(proposedPath).absolutePath());
        dialog->selectFile(QFileInfo(proposedPath).fileName());
        dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        auto answer = std::make_shared<std::function<void(std::optional<QString>)>>(std::move(done));
        QObject::connect(dialog, &QFileDialog::finished, dialog,
                         guarded(saveLogger, "WebViewDownloads::saveDialog", [dialog, answer](int result) {
                             if (!*answer)
                                 return;
                             const QStringList files = dialog->selectedFiles();
                             std::optional<QString> chosen;
                             if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
                                 chosen = files.first();
                             // Once, whatever the dialog emits after.
                             std::exchange(*answer, nullptr)(chosen);
                         }));
        dialog->open();
    };
}

QString WebViewDownloads::stagingFolder()
{
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        cache = QDir::tempPath();
    return QDir(cache).filePath(QStringLiteral("downloads"));
}

QCoro::Task<void> WebViewDownloads::sweepStaging()
{
    // Listed here, before any download of this run: the worker removes only these.
    QStringList leftovers;
    const QFileInfoList entries =
        QDir(stagingFolder()).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        if (stagingName.match(entry.fileName()).hasMatch())
            leftovers << entry.absoluteFilePath();
    if (leftovers.isEmpty())
        co_return;
    auto work = onWorker([leftovers] {
        int removed = 0;
        for (const QString &path : leftovers) {
            const QFileInfo entry(path);
            // A link or a stray file under a staging name goes itself; a
            // folder with what it holds, links inside removed, not followed.
            const bool gone = entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively()
                                                                  : QFile::remove(path);
            if (gone)
                ++removed;
        }
        return removed;
    });
    const int removed = co_await work;
    saveLogger.notice(QStringLiteral("Removed %1 of %2 downloads a previous run left unsaved")
                          .arg(removed)
                          .arg(leftovers.size()));
}

WebViewDownloads::WebViewDownloads(QWebEngineProfile &profile, QWebEnginePage *page, QWidget *view, QObject *parent)
    : QObject(parent), m_page(page), m_view(view), m_dialog(systemSaveDialog()), m_reporting(Reporting::shared())
{
    connectGuarded(&profile, &QWebEngineProfile::downloadRequested, this, saveLogger, "WebViewDownloads::onRequested",
                   [this](QWebEngineDownloadRequest *download) { onRequested(download); });
}

// One accepted download of this tab, from its request until it is saved,
// cancelled or failed.
struct WebViewDownloads::Pending {
    QPointer<QWebEngineDownloadRequest> download;
    // Where the engine writes it; removed with this record.
    std::unique_ptr<QTemporaryDir> staging;
    QString proposedPath;
    // The dialog's answer: where it goes.
    std::optional<QString> destination;
    // The complete file, once the engine wrote it.
    std::optional<QString> completed;
    // Saved, cancelled or failed: nothing more happens to it.
    bool ended = false;
};

WebViewDownloads::~WebViewDownloads()
{
    // A download of a tab that goes goes with it, saved or not.
    for (const auto &pending : std::exchange(m_pending, {})) {
        if (pending->download && !pending->download->isFinished()) {
            QObject::disconnect(pending->download, nullptr, this, nullptr);
            if (!pending->ended)
                saveLogger.notice(QStringLiteral("Download dropped: its tab went before it was saved"));
            pending->download->cancel();
        }
    }
}

void WebViewDownloads::onRequested(QWebEngineDownloadRequest *download)
{
    if (!download || !m_page || download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    if (download->page() == m_page.data()) {
        handle(download);
        return;
    }
    if (m_popupHandOff)
        m_popupHandOff(download);
}

bool WebViewDownloads::downloadFile(const QNetworkRequest &request, const QString &filename)
{
    const QUrl url = request.url();
    if (!m_page) {
        saveLogger.notice(QStringLiteral("Bridge download dropped: the tab has no page"));
        return false;
    }
    const QUrl pageOrigin = m_page->url().adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery
                                                   | QUrl::RemoveFragment);
    if (!isBridgeDownloadAllowed(url, WebAppOrigin(pageOrigin.toString(QUrl::FullyEncoded)))) {
        saveLogger.notice(QStringLiteral("Bridge download refused: not a web address or the page's own data"));
        return false;
    }
    // The page's own request: its profile's cookies and its request headers
    // go with it, and the profile hands it back like a link's download. The
    // engine offers the page's name as the suggested one; `handle` reduces
    // it before anyone sees it.
    saveLogger.notice(QStringLiteral("Bridge download started: host %1, name %2")
                         .arg(maskedFileName(url.host().toLower()),
                              filename.isEmpty() ? QStringLiteral("none") : maskedFileName(filename)));
    // The engine's download takes no headers: the tab's interceptor adds
    // them to this one request.
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    if (!headers.isEmpty()) {
        auto *interceptor = m_page->findChild<TabRequestInterceptor *>(QString(), Qt::FindDirectChildrenOnly);
        if (!interceptor) {
            saveLogger.warning(QStringLiteral("Bridge download dropped: its headers cannot be added"));
            return false;
        }
        interceptor->addHeadersOnce(url, std::move(headers));
    }
    m_page->download(url, filename);
    return true;
}

void WebViewDownloads::handle(QWebEngineDownloadRequest *download)
{
    if (!download || download->state() != QWebEngineDownloadRequest::DownloadRequested)
        return;
    const QString mime = download->mimeType();
    const QString name = downloadFilename(download->suggestedFileName(),
                                          mime.isEmpty() ? std::nullopt : std::optional<QString>(mime));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();

    auto pending = std::make_shared<Pending>();
    pending->download = download;
    pending->proposedPath = QDir(folder).filePath(name);
    QDir().mkpath(stagingFolder());
    pending->staging =
        std::make_unique<QTemporaryDir>(QDir(stagingFolder()).filePath(stagingPrefix + QStringLiteral("XXXXXX")));
    if (!pending->staging->isValid()) {
        // Nothing is written anywhere the user did not choose.
        download->cancel();
        reportFailure(QStringLiteral("The download could not be started: no folder to receive it"));
        return;
    }
    // Accepted now, or the engine drops it; it waits here for its place.
    download->setDownloadDirectory(pending->staging->path());
    download->setDownloadFileName(name);
    m_pending.push_back(pending);
    track(pending);
    download->accept();
    m_toAsk.push_back(pending);
    askNext();
}

void WebViewDownloads::track(const std::shared_ptr<Pending> &pending)
{
    std::weak_ptr<Pending> weak = pending;
    connectGuarded(pending->download.data(), &QWebEngineDownloadRequest::stateChanged, this, saveLogger,
                   "WebViewDownloads::stateChanged", [this, weak](QWebEngineDownloadRequest::DownloadState) {
                       if (auto alive = weak.lock())
                           stateChanged(alive);
                   });
}

void WebViewDownloads::askNext()
{
    if (m_asking)
        return;
    while (!m_toAsk.empty()) {
        std::shared_ptr<Pending> pending = m_toAsk.front().lock();
        m_toAsk.pop_front();
        if (!pending || pending->ended)
            continue;
        QWidget *window = nullptr;
        if (m_view && m_view->isVisible())
            window = m_view->window();
        m_asking = true;
        if (!m_dialog) {
            answered(pending, std::nullopt);
            return;
        }
        QPointer<WebViewDownloads> self(this);
        std::weak_ptr<Pending> weak = pending;
        m_dialog(window, pending->proposedPath, [self, weak](std::optional<QString> chosen) {
            callSafely(saveLogger, "WebViewDownloads::answered", [&] {
                if (self)
                    self->answered(weak.lock(), chosen);
            });
        });
        return;
    }
}

void WebViewDownloads::answered(const std::shared_ptr<Pending> &pending, const std::optional<QString> &chosen)
{
    m_asking = false;
    // The next dialog on a later turn: not from inside this one's signal.
    QMetaObject::invokeMethod(this, guarded(saveLogger, "WebViewDownloads::askNext", [this] { askNext(); }),
                              Qt::QueuedConnection);
    if (!pending || pending->ended)
        return;
    if (!chosen || chosen->isEmpty()) {
        saveLogger.notice(QStringLiteral("Download cancelled in the save dialog"));
        pending->ended = true;
        if (pending->download) {
            QObject::disconnect(pending->download, nullptr, this, nullptr);
            if (!pending->download->isFinished())
                pending->download->cancel();
        }
        forget(pending);
        return;
    }
    pending->destination = *chosen;
    saveLogger.notice(QStringLiteral("Download saving as %1").arg(maskedFileName(QFileInfo(*chosen).fileName())));
    if (pending->completed)
        detach(save(pending), saveLogger, "WebViewDownloads::save");
}

void WebViewDownloads::stateChanged(const std::shared_ptr<Pending> &pending)
{
    QWebEngineDownloadRequest *download = pending->download;
    if (!download || pending->ended)
        return;
    switch (download->state()) {
    case QWebEngineDownloadRequest::DownloadRequested:
    case QWebEngineDownloadRequest::DownloadInProgress:
        return;
    case QWebEngineDownloadRequest::DownloadCompleted:
        pending->completed = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        QObject::disconnect(download, nullptr, this, nullptr);
        if (pending->destination)
            detach(save(pending), saveLogger, "WebViewDownloads::save");
        return;
    case QWebEngineDownloadRequest::DownloadInterrupted:
    case QWebEngineDownloadRequest::DownloadCancelled: {
        // An interruption the engine could resume does not finish the
        // request; resume data is not kept, so it ends there. Nothing of
        // ours cancels a download the dialog kept: a cancellation is the
        // engine giving up.
        const auto reason = download->interruptReason();
        const QString description = reason == QWebEngineDownloadRequest::NoReason
                || reason == QWebEngineDownloadRequest::UserCanceled
            ? QStringLiteral("The download stopped before it was saved")
            : download->interruptReasonString();
        pending->ended = true;
        QObject::disconnect(download, nullptr, this, nullptr);
        if (!download->isFinished())
            download->cancel();
        forget(pending);
        reportFailure(description);
        return;
    }
    }
}

namespace {

// Moves the finished file to where the user chose, replacing what the
// dialog agreed to replace; across file systems by a copy that appears
// whole or not at all. Off the main thread. None, or why it failed.
std::optional<QString> moveInto(const QString &source, const QString &destination)
{
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(source).toStdString(), QFile::encodeName(destination).toStdString(),
                            error);
    if (!error)
        return std::nullopt;
    if (error != std::errc::cross_device_link)
        return QStringLiteral("The file could not be saved there: %1").arg(QString::fromStdString(error.message()));
    QFile in(source);
    QSaveFile out(destination);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return QStringLiteral("The file could not be saved there: %1").arg(out.errorString());
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            break;
    }
    if (in.error() != QFileDevice::NoError || !out.commit())
        return QStringLiteral("The file could not be saved there: %1").arg(out.errorString());
    in.remove();
    return std::nullopt;
}

} // namespace

QCoro::Task<void> WebViewDownloads::save(std::shared_ptr<Pending> pending)
{
    const TaskLife life = m_tasks.life();
    pending->ended = true;
    if (!pending->completed || !pending->destination) {
        forget(pending);
        co_return;
    }
    const QString source = *pending->completed;
    const QString destination = *pending->destination;
    auto move = onWorker([source, destination] { return moveInto(source, destination); });
    const std::optional<QString> failure = co_await move;
    // The private folder goes whatever happened.
    pending->staging.reset();
    if (!life)
        co_return;
    forget(pending);
    if (failure) {
        reportFailure(*failure);
        co_return;
    }
    // A download is data, never a program: whatever the name says.
    constexpr QFileDevice::Permissions executable =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    if (const QFileDevice::Permissions permissions = QFile::permissions(destination); permissions & executable)
        QFile::setPermissions(destination, permissions & ~executable);
    saveLogger.notice(QStringLiteral("Download finished"));
    if (m_reporting.appLog)
        m_reporting.appLog(QStringLiteral("Download finished"), telemetry::Analytics::LogLevel::Info);
    Q_EMIT downloadFinished(destination);
}

void WebViewDownloads::reportFailure(const QString &description)
{
    saveLogger.error(QStringLiteral("Download failed: %1").arg(description));
    if (m_reporting.appLog)
        m_reporting.appLog(QStringLiteral("Download failed: ") + description, telemetry::Analytics::LogLevel::Error);
    if (m_reporting.captureError)
        m_reporting.captureError(description, {{QStringLiteral("subsystem"), subsystemName}},
                                 {{QStringLiteral("phase"), QStringLiteral("download")}});
    Q_EMIT downloadFailed(description);
}

void WebViewDownloads::forget(const std::shared_ptr<Pending> &pending)
{
    std::erase(m_pending, pending);
}

} // namespace zelm::webview

#include "moc_WebViewDownloads.cpp"
