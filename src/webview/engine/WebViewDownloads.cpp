#include "webview/engine/WebViewDownloads.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "webview/drop/DroppedFile.h"
#include "webview/engine/TabRequestInterceptor.h"
#include "webview/policy/DownloadNaming.h"
#include "webview/policy/NavigationPolicy.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>

namespace zelm::webview {

namespace {

const Logger saveLogger("webview-tab");

const QString subsystemName = QStringLiteral("webview");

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
    return [](QWidget *window, const QString &proposedPath) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(window, QString(), proposedPath);
        if (chosen.isEmpty())
            return std::nullopt;
        return chosen;
    };
}

WebViewDownloads::WebViewDownloads(QWebEngineProfile &profile, QWebEnginePage *page, QWidget *view, QObject *parent)
    : QObject(parent), m_page(page), m_view(view), m_dialog(systemSaveDialog()), m_reporting(Reporting::shared())
{
    connectGuarded(&profile, &QWebEngineProfile::downloadRequested, this, saveLogger, "WebViewDownloads::onRequested",
                   [this](QWebEngineDownloadRequest *download) { onRequested(download); });
}

WebViewDownloads::~WebViewDownloads() = default;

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
    const QString proposed = QDir(folder).filePath(name);

    QWidget *window = nullptr;
    if (m_view && m_view->isVisible())
        window = m_view->window();
    // The dialog runs its own event loop: the tab (and with it this object)
    // or the sign-in's profile (and with it the request) may go meanwhile.
    const SaveDialog dialog = m_dialog;
    QPointer<WebViewDownloads> self(this);
    QPointer<QWebEngineDownloadRequest> guarded(download);
    const std::optional<QString> chosen = dialog ? dialog(window, proposed) : std::nullopt;
    if (!self || !guarded) {
        saveLogger.notice(QStringLiteral("Download dropped: its tab went while the save dialog was open"));
        if (guarded)
            guarded->cancel();
        return;
    }
    if (!chosen || chosen->isEmpty()) {
        saveLogger.notice(QStringLiteral("Download cancelled in the save dialog"));
        download->cancel();
        return;
    }
    const QFileInfo destination(*chosen);
    saveLogger.notice(QStringLiteral("Download saving as %1").arg(maskedFileName(destination.fileName())));
    download->setDownloadDirectory(destination.absolutePath());
    download->setDownloadFileName(destination.fileName());
    track(download);
    download->accept();
}

void WebViewDownloads::track(QWebEngineDownloadRequest *download)
{
    // An interruption the engine could resume does not finish the request;
    // resume data is not kept, so it ends there. Once accepted, nothing of
    // ours cancels a download: a cancellation then is the engine giving up
    // (it could not create the chosen folder, for one).
    QPointer<QWebEngineDownloadRequest> weak(download);
    connectGuarded(download, &QWebEngineDownloadRequest::stateChanged, this, saveLogger, "WebViewDownloads::finished",
                   [this, weak](QWebEngineDownloadRequest::DownloadState state) {
                       if (!weak || state == QWebEngineDownloadRequest::DownloadRequested
                           || state == QWebEngineDownloadRequest::DownloadInProgress)
                           return;
                       finished(weak);
                   });
}

void WebViewDownloads::finished(QWebEngineDownloadRequest *download)
{
    using Level = telemetry::Analytics::LogLevel;
    switch (download->state()) {
    case QWebEngineDownloadRequest::DownloadCompleted: {
        const QString path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        // A download is data, never a program: whatever the name says.
        constexpr QFileDevice::Permissions executable =
            QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        if (const QFileDevice::Permissions permissions = QFile::permissions(path); permissions & executable)
            QFile::setPermissions(path, permissions & ~executable);
        saveLogger.notice(QStringLiteral("Download finished"));
        if (m_reporting.appLog)
            m_reporting.appLog(QStringLiteral("Download finished"), Level::Info);
        QObject::disconnect(download, nullptr, this, nullptr);
        Q_EMIT downloadFinished(path);
        break;
    }
    case QWebEngineDownloadRequest::DownloadInterrupted:
    case QWebEngineDownloadRequest::DownloadCancelled: {
        const auto reason = download->interruptReason();
        const QString description = reason == QWebEngineDownloadRequest::NoReason
                || reason == QWebEngineDownloadRequest::UserCanceled
            ? QStringLiteral("The download stopped before it was saved")
            : download->interruptReasonString();
        saveLogger.error(QStringLiteral("Download failed: %1").arg(description));
        if (m_reporting.appLog)
            m_reporting.appLog(QStringLiteral("Download failed: ") + description, Level::Error);
        if (m_reporting.captureError)
            m_reporting.captureError(description, {{QStringLiteral("subsystem"), subsystemName}},
                                     {{QStringLiteral("phase"), QStringLiteral("download")}});
        QObject::disconnect(download, nullptr, this, nullptr);
        if (!download->isFinished())
            download->cancel();
        Q_EMIT downloadFailed(description);
        break;
    }
    default:
        break;
    }
}

} // namespace zelm::webview

#include "moc_WebViewDownloads.cpp"
