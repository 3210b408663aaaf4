#pragma once

#include "core/json/AnyCodable.h"
#include "backend/realtime/DeploymentUrl.h"
#include "core/Clock.h"
#include "core/Coro.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>
#include <string>
#include <vector>


namespace zelm::platform {
class HttpClient;
}

namespace zelm::realtime {

// A function call over the backend's HTTP API: POST /api/query, /api/mutation
// or /api/action, arguments as an array of one encoded object, an optional
// bearer token. Over the app's one HTTP client; main thread.
class ConvexHttpClient {
public:
    enum class FunctionKind { Query, Mutation, Action };
    enum class Format {
        // The wire encoding ($integer, $float, $bytes), decoded back to plain values.
        ConvexEncodedJson,
        // Plain JSON; lossy for 64-bit integers, bytes and special floats.
        Json,
    };

    struct Call {
        FunctionKind kind = FunctionKind::Action;
        QString path;
        AnyCodable::Object args;
        // Sent as "Authorization: Bearer <token>"; anonymous when empty.
        std::optional<QString> bearerToken;
        Format format = Format::ConvexEncodedJson;
        Duration timeout = std::chrono::seconds(15);
        CancellationToken cancel;
    };

    // What came back: the HTTP status and, when the body has the function
    // answer's shape, its outcome.
    struct Response {
        int httpStatus = 0;
        // The body parsed as JSON (values decoded from the wire encoding for
        // ConvexEncodedJson); empty when it is not JSON.
        std::optional<AnyCodable> body;
        // "status" was "success" or "error".
        bool hasOutcome = false;
        bool success = false;
        AnyCodable value;
        std::string errorMessage;
        std::optional<AnyCodable> errorData;
        std::vector<std::string> logLines;
    };

    // Throws DeploymentUrl::Invalid for an address it refuses.
    ConvexHttpClient(const QUrl &deploymentUrl, platform::HttpClient &http, QString clientId = defaultClientId());

    static QString defaultClientId();

    // Sends one call and returns whatever the server answered. Throws
    // HttpTransportError when there is no answer, Cancelled when `cancel`
    // fires first, coding::EncodingError for arguments that cannot be sent.
    QCoro::Task<Response> send(Call call);

    // The usual use: the function's value, or a ClientError for a function
    // failure or a refused request (status other than 200/560, with the
    // server's message).
    QCoro::Task<AnyCodable> call(FunctionKind kind, QString path, AnyCodable::Object args,
                                 std::optional<QString> bearerToken = std::nullopt);

    const DeploymentUrl &deploymentUrl() const { return m_url; }

private:
    DeploymentUrl m_url;
    platform::HttpClient *m_http;
    QString m_clientId;
};

} // namespace zelm::realtime
