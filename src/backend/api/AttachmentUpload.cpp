/*
 * Posts a file's bytes to an upload address and reads the storage id from the JSON answer.
 * uploadToStorage does the transfer and lets transport errors through; upload wraps it for the
 * device tools, asks for an answer of strings only and turns transport errors into UploadFailed.
 * uploadAndRegister fetches the address, uploads and registers in that order, and a throw in one
 * step ends the sequence before the next.
 */
#include "backend/api/AttachmentUpload.h"

#include "backend/api/NativeToolsAttachmentsRegisterAttachmentResult.h"
#include "backend/realtime/ConvexClient.h"
#include "core/HttpTransportError.h"
#include "platform/HttpClient.h"

#include <QHostAddress>
#include <QUrl>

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

AttachmentUploader::AttachmentUploader(platform::HttpClient &http) : m_http(&http) {}

bool AttachmentUploader::acceptsAddress(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // Over http the name localhost is refused too: QHostAddress parses numeric addresses only and
    // looks no name up.
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http only where nothing leaves the machine (the tests' stand-ins).
    return scheme == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

QCoro::Task<std::string> uploadToStorage(platform::HttpClient &http, QString address, QByteArray bytes,
                                         QString contentType, StorageAnswer answer, CancellationToken cancel)
{
    // Strict parsing makes a malformed address invalid instead of repairing it, and the test comes
    // before the request is built, so nothing is sent to a refused address.
    const QUrl url(address, QUrl::StrictMode);
    if (!AttachmentUploader::acceptsAddress(url))
        throw AttachmentUploadError(AttachmentUploadError::Kind::InvalidUploadUrl);

    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", contentType.toUtf8()}};
    request.body = std::move(bytes);
    request.timeout = AttachmentUploader::timeout;
    request.maxBodyBytes = AttachmentUploader::maxAnswerSize;
    // Every hop is checked against the same rule as the first address.
    request.redirects = platform::RedirectRule::onlyTo(&AttachmentUploader::acceptsAddress);

    auto sent = http.send(std::move(request), std::move(cancel));
    const platform::HttpResponse response = co_await sent;
    // Other success codes fail as well: a 204 ends here as UploadFailed.
    if (response.status != 200)
        throw AttachmentUploadError(AttachmentUploadError::Kind::UploadFailed);

    // Not JSON: the reader's own error goes to the caller.
    const AnyCodable body = AnyCodable::fromJson(response.body.toStdString());
    const AnyCodable::Object *object = body.object();
    if (!object)
        throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
    // With onlyStrings, {"storageId":"a","size":3} is refused because of the number; with
    // anyOtherMembers the same answer yields "a".
    if (answer == StorageAnswer::onlyStrings) {
        for (const auto &[key, value] : *object) {
            if (!value.string())
                throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
        }
    }
    // Still needed after the loop above, which an empty object passes and which does not run for
    // anyOtherMembers.
    const AnyCodable *storageId = body.find("storageId");
    if (!storageId || !storageId->string())
        throw AttachmentUploadError(AttachmentUploadError::Kind::MissingStorageId);
    co_return *storageId->string();
}

QCoro::Task<std::string> AttachmentUploader::upload(QString uploadUrl, QByteArray bytes, QString mimeType)
{
    const TaskLife life = m_guard.life();
    auto sending = uploadToStorage(*m_http, std::move(uploadUrl), std::move(bytes), std::move(mimeType),
                                   StorageAnswer::onlyStrings);
    std::string storageId;
    // A transport failure is only noted in the handler, so that the life check comes before it is
    // reported. Errors of other types leave the coroutine straight from the wait.
    bool answered = true;
    try {
        storageId = co_await sending;
    } catch (const HttpTransportError &) {
        // A refused redirect, a timeout and an oversized answer included.
        answered = false;
    }
    life.check();
    if (!answered)
        throw AttachmentUploadError(AttachmentUploadError::Kind::UploadFailed);
    co_return storageId;
}

QCoro::Task<std::string> AttachmentUploader::uploadAndRegister(realtime::ConvexClient &client, std::string sessionId,
                                                               std::string fileName, std::string mimeType,
                                                               QByteArray bytes)
{
    const TaskLife life = m_guard.life();
    const std::string uploadUrl = co_await client.nativetoolsAttachmentsGenerateUploadUrl();
    life.check();
    // Read now, because the bytes are moved into the upload below and the registration still needs
    // their size.
    const double sizeBytes = double(bytes.size());
    // The type is converted into a new QString here, not moved, since the registration sends it
    // again.
    std::string storageId =
        co_await upload(QString::fromStdString(uploadUrl), std::move(bytes), QString::fromStdString(mimeType));
    life.check();
    // Nothing of this object is used after this wait, so no life check follows it.
    const NativeToolsAttachmentsRegisterAttachmentResult registered =
        co_await client.nativetoolsAttachmentsRegisterAttachment(std::move(storageId), std::move(sessionId),
                                                                 std::move(fileName), std::move(mimeType), sizeBytes);
    co_return registered.vfsFileId;
}

} // namespace zelm::api
