#pragma once

#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <stdexcept>
#include <string>

class QUrl;

namespace zelm::platform {
class HttpClient;
}
namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::api {

// Why an attachment did not reach the backend's file store. The texts are
// the ones the device-tool service reports; none quotes the address, whose
// query holds the upload's credential.
class AttachmentUploadError : public std::runtime_error {
public:
    enum class Kind {
        // "Invalid upload URL": not an address, or not one we send files to.
        InvalidUploadUrl,
        // "Upload failed": no answer of status 200 (a refused redirect, a
        // timeout and an oversized answer included).
        UploadFailed,
        // "Missing storageId in upload response": a JSON answer that is not
        // an object of strings with a "storageId".
        MissingStorageId,
    };

    explicit AttachmentUploadError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// What a file-store answer may hold beside its "storageId".
enum class StorageAnswer {
    // Any other members (the feedback window and the quick-launch panel).
    anyOtherMembers,
    // Only string values (the device tools).
    onlyStrings,
};

// The one way bytes reach the backend's file store, for every feature that
// uploads: an HTTP POST of `bytes` with `contentType` as its Content-Type to
// `address` (the backend issued it; its query holds the upload's
// credential), 60 s at most, to an address AttachmentUploader::acceptsAddress
// takes, as is every redirect. Answers the store's "storageId". Throws
// AttachmentUploadError: InvalidUploadUrl, UploadFailed for an answer of
// another status than 200, MissingStorageId; the HTTP client's
// HttpTransportError for no answer (a refused redirect, a timeout and an
// oversized answer included) and zelm::Cancelled; the JSON reader's
// coding::DecodingError for an answer that is not JSON.
QCoro::Task<std::string> uploadToStorage(platform::HttpClient &http, QString address, QByteArray bytes,
                                         QString contentType, StorageAnswer answer, CancellationToken cancel = {});

// Sends the files a device tool hands back to the backend's file store:
// "nativeTools/attachments:generateUploadUrl", an HTTP POST of the bytes to
// that address, then "nativeTools/attachments:registerAttachment". Files go
// only to https addresses (http only on the loopback interface, for tests),
// and a redirect elsewhere is refused. Lives on the main thread.
class AttachmentUploader {
public:
    static constexpr Duration timeout = std::chrono::seconds(60);
    // The store answers a few dozen bytes; a larger answer is not its answer.
    static constexpr qint64 maxAnswerSize = 64 * 1024;

    explicit AttachmentUploader(platform::HttpClient &http);

    // Whether files may be sent to `url`.
    static bool acceptsAddress(const QUrl &url);

    // POSTs `bytes` with `mimeType` as its Content-Type; answers the store's
    // "storageId". Throws AttachmentUploadError, or the JSON reader's
    // coding::DecodingError for an answer that is not JSON.
    QCoro::Task<std::string> upload(QString uploadUrl, QByteArray bytes, QString mimeType);

    // The three steps for one file; answers the registered file's
    // "vfsFileId". Nothing is registered when the upload fails.
    QCoro::Task<std::string> uploadAndRegister(realtime::ConvexClient &client, std::string sessionId,
                                               std::string fileName, std::string mimeType, QByteArray bytes);

private:
    platform::HttpClient *m_http;
    TaskGuard m_guard;
};

} // namespace zelm::api
