#pragma once

// The client of the harness service's audio endpoints: an upload slot
// ("uploadUrl"), the PUT of the file to the address it names, the
// confirmation ("save") and the look-up of the channel holding a recording.

#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace zelm::auth {
class BearerTokenSource;
}
namespace zelm::platform {
class HttpClient;
}

namespace zelm::recording {

// The answer of "uploadUrl".
struct Upload {
    QString recordingId;
    QString uploadUrl;
    // In the answer's order.
    QList<QPair<QString, QString>> headers;
};

// The answer of "save".
struct Saved {
    QString recordingId;
};

class RecordingUploadClient {
public:
    struct Dependencies {
        auth::BearerTokenSource *tokens = nullptr;
        // The harness service's origin; requests go under "/client/audio/".
        QUrl harnessHost;
        platform::HttpClient *http = nullptr;
        Scheduler *scheduler = nullptr;
        QString appVersion;
        // The PUT: no progress for this long, or this long in all, ends it.
        Duration transferTimeout = std::chrono::seconds(7200);
        Duration transferDeadline = std::chrono::seconds(7200);
    };

    static constexpr Duration jsonTimeout = std::chrono::seconds(60);
    static constexpr Duration lookupTimeout = std::chrono::seconds(5);

    explicit RecordingUploadClient(Dependencies dependencies);
    ~RecordingUploadClient();
    RecordingUploadClient(const RecordingUploadClient &) = delete;
    RecordingUploadClient &operator=(const RecordingUploadClient &) = delete;

    // Over the root sign-in's tokens, the built-in harness host and the
    // shared HTTP client (ServiceRoot instance).
    static RecordingUploadClient &shared();

    // All operations run on the main thread and throw UploadError,
    // UploadDecodingError, HttpTransportError or Cancelled (also when the
    // client goes while they wait).
    QCoro::Task<Upload> prepare(QString contentType, std::optional<double> durationMs,
                                std::optional<QString> transcription, CancellationToken cancel = {});
    // Streams the file at `filePath`; UploadFileError when it cannot be opened.
    QCoro::Task<void> uploadObject(Upload upload, QString filePath, CancellationToken cancel = {});
    // "save" with up to three attempts, 1 s and 2 s apart.
    QCoro::Task<Saved> confirm(QString recordingId, CancellationToken cancel = {});
    // The channel holding the recording, lower case; none while it has none.
    QCoro::Task<std::optional<QString>> channelDestination(QString recordingId, CancellationToken cancel = {});

    // The JSON body of "uploadUrl" (keys in the order written).
    static QByteArray prepareBody(const QString &contentType, std::optional<double> durationMs,
                                  const std::optional<QString> &transcription, const QString &appVersion);
    // The PUT's header fields: the answer's own, without Host and the
    // hop-by-hop fields; none when a field cannot be sent as it is.
    static std::optional<QList<QPair<QByteArray, QByteArray>>> objectHeaders(const QList<QPair<QString, QString>> &headers);
    // `host` + "/client/audio/" + `segment` as one percent-encoded path
    // segment; empty when the result may not carry a bearer token.
    static QUrl endpoint(const QUrl &host, const QString &segment);
    // A canonical 8-4-4-4-12 hexadecimal UUID in lower case; none otherwise.
    static std::optional<QString> canonicalUuid(const QString &text);

private:
    QCoro::Task<QByteArray> post(QString path, QByteArray body, CancellationToken cancel);
    QCoro::Task<Saved> save(QString recordingId, CancellationToken cancel);
    QCoro::Task<QString> bearerToken(CancellationToken cancel);

    Dependencies m_deps;
    TaskGuard m_guard;
};

} // namespace zelm::recording
