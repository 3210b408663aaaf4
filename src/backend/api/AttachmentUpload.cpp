#include "backend/api/AttachmentUpload.h"

#include "backend/api/NativeToolsAttachmentsRegisterAttachmentResult.h"
#include "backend/realtime/ConvexClient.h"
#include "backend/realtime/ReplyEnd.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <coroutine>
#include <memory>
#include <utility>

namespace zelm::api {

namespace {

const char *uploadErrorText(AttachmentUploadError::Kind kind)
{
    switch (kind) {
    case AttachmentUploadError::Kind::InvalidUploadUrl: return "Invalid upload URL";
    case AttachmentUploadError::Kind::UploadFailed: return "Upload failed";
    case AttachmentUploadError::Kind::MissingStorageId: return "Missing storageId in upload response";
    }
    return "Upload failed";
}

} // namespace

AttachmentUploadError::AttachmentUploadError(Kind kind) : std::runtime_error(uploadErrorText(kind)), m_kind(kind) {}

AttachmentUploader::AttachmentUploader(QNetworkAccessManager &network, Scheduler &scheduler)
    : m_network(&network), m_scheduler(&scheduler)
{}

bool AttachmentUploader::acceptsAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http only where nothing leaves the machine (the tests' stand-ins).
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

QCoro::Task<std::string> AttachmentUploader::upload(QString uploadUrl, QByteArray bytes, QString mimeType)
{
    const TaskLife life = m_guard.life();
    const QUrl url(uploadUrl, QUrl::StrictMode);
    if (!acceptsAddress(url))
        throw AttachmentUploadError(AttachmentUploadError::Kind::InvalidUploadUrl);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, mimeType);
    // Every hop is checked against the same rule as the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QPointer<QNetworkReply> reply = m_network->post(request, bytes);
    bool refused = false;
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, &refused](const QUrl &target) {
        if (acceptsAddress(target)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            refused = true;
            reply->abort();
        }
    });
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, &tooLarge](qint64 received, qint64) {
        if (received > maxAnswerSize) {
            tooLarge = true;
            reply->abort();
        }
    });
    ScopedTimer timer(*m_scheduler);
    timer.start(timeout, [reply] {
        if (reply)
            reply->abort();
    });

    co_await realtime::ReplyEnd(reply.data());
    timer.stop();
    // The reply goes with its network manager: it may be gone by now.
    if (!reply)
        throw AttachmentUploadError(AttachmentUploadError::Kind::UploadFailed);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    life.check();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (refused || tooLarge || reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() != 200)
        throw AttachmentUploadError(AttachmentUploadError::Kind::UploadFailed);

    // Not JSON: the reader's own error goes to the caller.
    const AnyCodable body = AnyCodable::fromJson(reply->readAll().toStdString());
    const AnyCodable::Object *object = body.object();
    if (!object)
        throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
    for (const auto &[key, value] : *object) {
        if (!value.string())
            throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
    }
    const AnyCodable *storageId = body.find("storageId");
    if (!storageId)
        throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
    co_return *storageId->string();
}

QCoro::Task<std::string> AttachmentUploader::uploadAndRegister(realtime::ConvexClient &client, std::string sessionId,
                                                               std::string fileName, std::string mimeType,
                                                               QByteArray bytes)
{
    const TaskLife life = m_guard.life();
    const std::string uploadUrl = co_await client.nativetoolsAttachmentsGenerateUploadUrl();
    life.check();
    const double sizeBytes = double(bytes.size());
    std::string storageId =
        co_await upload(QString::fromStdString(uploadUrl), std::move(bytes), QString::fromStdString(mimeType));
    life.check();
    const NativeToolsAttachmentsRegisterAttachmentResult registered =
        co_await client.nativetoolsAttachmentsRegisterAttachment(std::move(storageId), std::move(sessionId),
                                                                 std::move(fileName), std::move(mimeType), sizeBytes);
    co_return registered.vfsFileId;
}

} // namespace zelm::api
