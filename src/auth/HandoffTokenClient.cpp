/*
 * Trades a backend bearer token for a one-time handoff token with a single POST, and turns a
 * refusal, a bad address or a bad reply into a HandoffTokenError. requestToken gets the bearer
 * from the provider callback, checks the deployment address, sends the request, then sorts the
 * reply by HTTP status and decoded body. After each suspension it checks that the client is still
 * there and that the caller has not cancelled. A reply that means "not authenticated" also runs
 * the invalidation callback before the error is thrown.
 */
#include "auth/HandoffTokenClient.h"

#include "core/Logger.h"
#include "platform/HttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace zelm::auth {

namespace {

const Logger logger("handoff-token");

// The reply after type checks. The token is lifted out of the nested "value" object, so
// {"status":"success","value":{"token":"abc"}} gives status "success" and token "abc".
struct ActionResponse {
    QString status;
    std::optional<QString> errorData;
    std::optional<QString> token;
};

// Missing keys and JSON null count as absent; a present key of the wrong
// type makes the whole body undecodable.
std::optional<ActionResponse> decodeActionResponse(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    ActionResponse out;
    const QJsonValue status = object.value(QStringLiteral("status"));
    // Status is the one required key: without it the reply can't be told apart as success or
    // error.
    if (!status.isString())
        return std::nullopt;
    out.status = status.toString();
    const QJsonValue errorData = object.value(QStringLiteral("errorData"));
    if (errorData.isString())
        out.errorData = errorData.toString();
    else if (!errorData.isUndefined() && !errorData.isNull())
        return std::nullopt;
    const QJsonValue value = object.value(QStringLiteral("value"));
    if (value.isObject()) {
        // Once "value" is an object its token must be text. {"status":"error","value":{}}
        // therefore decodes to nothing, and its status is lost with it.
        const QJsonValue token = value.toObject().value(QStringLiteral("token"));
        if (!token.isString())
            return std::nullopt;
        out.token = token.toString();
    } else if (!value.isUndefined() && !value.isNull()) {
        return std::nullopt;
    }
    return out;
}

// Keeps a path prefix of the deployment and drops trailing slashes so that none is doubled:
// "/base//" becomes "/base/api/action", and an empty path or "/" becomes "/api/action".
QUrl actionEndpoint(const QUrl &deployment)
{
    QUrl url = deployment;
    QString base = deployment.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QStringLiteral("/api/action"));
    return url;
}

} // namespace

HandoffTokenError::HandoffTokenError(Kind kind, int status) : m_kind(kind), m_status(status)
{
    // what() hands out a raw pointer, so the text must live in a member. description() reads
    // m_kind and m_status, which the initialiser list has already set.
    m_what = description().toStdString();
}

QString HandoffTokenError::description() const
{
    switch (m_kind) {
    case Kind::HttpStatus: return QStringLiteral("Authentication token request failed (HTTP %1)").arg(m_status);
    case Kind::Unauthenticated: return QStringLiteral("Unable to obtain authentication credentials");
    case Kind::InvalidURL: return QStringLiteral("Invalid authentication server URL");
    case Kind::InvalidResponse: return QStringLiteral("Failed to create authentication token");
    }
    return QString();
}

HandoffTokenClient::HandoffTokenClient(QString deploymentURL, TokenProvider tokenProvider,
                                       InvalidateToken invalidateToken, platform::HttpClient &http)
    : m_deploymentURL(std::move(deploymentURL)),
      m_tokenProvider(std::move(tokenProvider)),
      m_invalidateToken(std::move(invalidateToken)),
      m_http(http)
{
}

// Goes through the text form, so an address given either way is parsed and checked in
// requestToken, not at construction.
HandoffTokenClient::HandoffTokenClient(const QUrl &deploymentURL, TokenProvider tokenProvider,
                                       InvalidateToken invalidateToken, platform::HttpClient &http)
    : HandoffTokenClient(deploymentURL.toString(), std::move(tokenProvider), std::move(invalidateToken), http)
{
}

QCoro::Task<QString> HandoffTokenClient::requestToken(QString sourceApp, CancellationToken cancel)
{
    // Taken before the first suspension, so that life.check() can end the coroutine if the client
    // went away while it waited.
    auto life = m_guard.life();
    cancel.throwIfCancelled();

    auto asked = m_tokenProvider();
    std::optional<QString> bearer = co_await std::move(asked);
    life.check();
    cancel.throwIfCancelled();
    // An empty string counts as no bearer; otherwise the request would go out with nothing after
    // "Bearer ".
    if (!bearer || bearer->isEmpty())
        throw HandoffTokenError::unauthenticated();

    // The bearer token goes only where it is safe: https, or http to this
    // machine (tests). Anything else is refused before any traffic.
    const QUrl deployment(m_deploymentURL, QUrl::StrictMode);
    // Strict parsing makes a malformed address invalid instead of repairing it. QUrl lowercases
    // the scheme, so "HTTPS" passes the comparison too.
    const QString scheme = deployment.scheme();
    if (!deployment.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        deployment.host().isEmpty() || !platform::HttpClient::maySendCredentials(deployment)) {
        logger.warning(QStringLiteral("handoff token request refused: the deployment address is not usable"));
        throw HandoffTokenError::invalidURL();
    }

    const QJsonObject body{
        {QStringLiteral("path"), QString::fromLatin1(actionPath)},
        {QStringLiteral("format"), QStringLiteral("json")},
        {QStringLiteral("args"), QJsonObject{{QStringLiteral("sourceApp"), sourceApp}}},
    };
    platform::HttpRequest request;
    request.method = "POST";
    request.url = actionEndpoint(deployment);
    request.headers = {
        {"Authorization", "Bearer " + bearer->toUtf8()},
        {"Content-Type", "application/json"},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = requestTimeout;

    // Either the caller's token or the end of this client can stop the transfer. The link is a
    // local of the coroutine, so it lasts until the send has finished.
    const LinkedCancellation linked(cancel, life.token());
    auto sent = m_http.send(std::move(request), linked.token());
    const platform::HttpResponse response = co_await std::move(sent);
    life.check();
    cancel.throwIfCancelled();

    // Decoded before the status is judged, because a refusal can also arrive in the body: a 200
    // with status "error" and errorData "Not authenticated" takes the same branch as a 401.
    const std::optional<ActionResponse> decoded = decodeActionResponse(response.body);
    const bool notAuthenticated =
        response.status == 401 || response.status == 403 ||
        (decoded && decoded->status == QLatin1String("error") && decoded->errorData == QStringLiteral("Not authenticated"));
    if (notAuthenticated) {
        logger.info(QStringLiteral("handoff token refused as not authenticated (HTTP %1); dropping the cached token")
                        .arg(response.status));
        // Awaited before the throw, so a caller that retries on this error asks the provider only
        // after the invalidation has finished.
        auto invalidated = m_invalidateToken();
        co_await std::move(invalidated);
        life.check();
        cancel.throwIfCancelled();
        throw HandoffTokenError::unauthenticated();
    }
    if (response.status >= 200 && response.status <= 299) {
        // A 2xx alone is not success. A 200 with another error text, an undecodable body or an
        // empty token ends as invalidResponse.
        if (decoded && decoded->status == QLatin1String("success") && decoded->token && !decoded->token->isEmpty())
            co_return *decoded->token;
        logger.warning(QStringLiteral("handoff token response had no usable token (HTTP %1)").arg(response.status));
        throw HandoffTokenError::invalidResponse();
    }
    logger.warning(QStringLiteral("handoff token request failed with HTTP %1").arg(response.status));
    throw HandoffTokenError::httpStatus(response.status);
}

} // namespace zelm::auth
