/*
 * Tells the device-presence host that a device is alive or retired. Each call runs the same steps
 * in order: get a token, build the request, send it, and reduce the outcome to a bool. The request
 * builders are separate from the sending and do no network work, and both go through postRequest,
 * which decides whether the address may be used. The overloads without a host fill in the built-in
 * one and the shared HTTP client, then delegate.
 */
#include "auth/DevicePresenceClient.h"

#include "auth/BearerTokenSource.h"
#include "core/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace zelm::auth {

namespace {

const Logger logger("device-presence");

// Slashes and whitespace are stripped alike, in any mix, from both ends of the base address.
bool isTrimmed(QChar c) { return c == QLatin1Char('/') || c.isSpace(); }

// Joins base and path into a JSON POST with the token in its header, or returns nothing when the
// address is unusable. The path constants begin with a slash, so the base must not end in one: a
// base ending in "/ / " loses all four characters before the path is added.
std::optional<platform::HttpRequest> postRequest(const QString &baseURL, const char *path, const QString &token,
                                                 const QJsonObject &body)
{
    qsizetype first = 0;
    qsizetype last = baseURL.size();
    while (first < last && isTrimmed(baseURL.at(first)))
        ++first;
    while (last > first && isTrimmed(baseURL.at(last - 1)))
        --last;
    // Nothing is left of an empty base or one made only of slashes and spaces: for "// " the first
    // loop moves first to 3, which equals last.
    if (first == last)
        return std::nullopt;
    // Strict parsing rejects a malformed address instead of repairing it into one that nobody
    // configured.
    const QUrl url(baseURL.mid(first, last - first) + QLatin1String(path), QUrl::StrictMode);
    // This check comes before the token is put into a header, so a refused address never gets a
    // request that carries it.
    if (!url.isValid() || !platform::HttpClient::maySendCredentials(url))
        return std::nullopt;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {
        {"Authorization", "Bearer " + token.toUtf8()},
        {"Content-Type", "application/json"},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = DevicePresenceClient::requestTimeout;
    return request;
}

// Turns every expected outcome into a bool: true for a status from 200 to 299, false for another
// status, a transport error or a cancellation. The request is taken by value, so the coroutine
// owns it while suspended.
QCoro::Task<bool> send(platform::HttpClient &http, platform::HttpRequest request, CancellationToken cancel)
{
    // The smaller limit wins: a built request asks for 60 s and leaves here with 15 s, while one
    // that asked for 5 s would keep it.
    request.timeout = std::min(request.timeout, DevicePresenceClient::transportTimeout);
    try {
        auto reply = http.send(std::move(request), cancel);
        const platform::HttpResponse response = co_await std::move(reply);
        // A reply that arrives after cancellation counts as a failure even with status 200, so
        // false does not prove that the host did not act on the call.
        if (cancel.isCancelled())
            co_return false;
        co_return response.status >= 200 && response.status <= 299;
    } catch (const Cancelled &) {
        co_return false;
    } catch (const HttpTransportError &) {
        co_return false;
    }
}

// Folds cancellation, a missing token and an empty token into one "no token" answer, so the
// callers have a single case to test. An empty string must not pass, or the header would read
// "Bearer" with nothing after it.
QCoro::Task<std::optional<QString>> bearerToken(BearerTokenSource &tokens, CancellationToken cancel)
{
    try {
        auto asked = tokens.currentAuthToken(cancel);
        std::optional<QString> token = co_await std::move(asked);
        if (cancel.isCancelled() || !token || token->isEmpty())
            co_return std::nullopt;
        co_return token;
    } catch (const Cancelled &) {
        co_return std::nullopt;
    }
}

} // namespace

std::optional<platform::HttpRequest> DevicePresenceClient::heartbeatRequest(
    const QString &baseURL, const QString &token, const QString &deviceId, const QString &devicePlatform,
    const std::optional<QString> &appVersion, const QStringList &capabilities, int beatSequence)
{
    QJsonObject body{
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("platform"), devicePlatform},
        {QStringLiteral("capabilities"), QJsonArray::fromStringList(capabilities)},
        {QStringLiteral("beatSequence"), beatSequence},
    };
    // An unknown version leaves the key out of the body instead of sending null.
    if (appVersion)
        body.insert(QStringLiteral("appVersion"), *appVersion);
    return postRequest(baseURL, heartbeatPath, token, body);
}

std::optional<platform::HttpRequest> DevicePresenceClient::deregisterRequest(const QString &baseURL,
                                                                                    const QString &token,
                                                                                    const QString &deviceId,
                                                                                    const Retirement &retirement)
{
    // Only the device id sits at the top level; the last beat number, the platform and the
    // sign-out flag are nested under "retirement".
    const QJsonObject body{
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("retirement"),
         QJsonObject{
             {QStringLiteral("beatSequence"), retirement.beatSequence},
             {QStringLiteral("platform"), retirement.platform},
             {QStringLiteral("signedOut"), retirement.signedOut},
         }},
    };
    return postRequest(baseURL, deregisterPath, token, body);
}

// The strings are taken by value and moved on, so they survive suspension; the token source is
// only referenced and must outlive the call.
QCoro::Task<bool> DevicePresenceClient::sendHeartbeat(BearerTokenSource &tokens, QString deviceId,
                                                             QString devicePlatform, std::optional<QString> appVersion,
                                                             QStringList capabilities, int beatSequence,
                                                             CancellationToken cancel)
{
    auto task = sendHeartbeat(tokens, ServiceHosts::build().devicePresenceHost, platform::HttpClient::shared(),
                              std::move(deviceId), std::move(devicePlatform), std::move(appVersion),
                              std::move(capabilities), beatSequence, std::move(cancel));
    co_return co_await std::move(task);
}

QCoro::Task<bool> DevicePresenceClient::sendDeregister(BearerTokenSource &tokens, QString deviceId,
                                                              Retirement retirement, CancellationToken cancel)
{
    auto task = sendDeregister(tokens, ServiceHosts::build().devicePresenceHost, platform::HttpClient::shared(),
                               std::move(deviceId), std::move(retirement), std::move(cancel));
    co_return co_await std::move(task);
}

// The token comes first, since the request cannot be built without it.
QCoro::Task<bool> DevicePresenceClient::sendHeartbeat(BearerTokenSource &tokens, QUrl baseURL,
                                                             platform::HttpClient &http, QString deviceId,
                                                             QString devicePlatform, std::optional<QString> appVersion,
                                                             QStringList capabilities, int beatSequence,
                                                             CancellationToken cancel)
{
    auto asked = bearerToken(tokens, cancel);
    const std::optional<QString> token = co_await std::move(asked);
    // Having no token is an ordinary state and ends quietly, while an unusable address below is
    // logged. The caller sees false for both.
    if (!token)
        co_return false;
    std::optional<platform::HttpRequest> request =
        heartbeatRequest(baseURL.toString(), *token, deviceId, devicePlatform, appVersion, capabilities, beatSequence);
    if (!request) {
        logger.warning(QStringLiteral("heartbeat not sent: the device-presence address is not usable"));
        co_return false;
    }
    auto sent = send(http, std::move(*request), cancel);
    co_return co_await std::move(sent);
}

// Deregistering needs a token as well: once the source can no longer supply one, nothing is sent
// and the answer is false. A sign-out therefore has to call this while the token is still
// available.
QCoro::Task<bool> DevicePresenceClient::sendDeregister(BearerTokenSource &tokens, QUrl baseURL,
                                                              platform::HttpClient &http, QString deviceId,
                                                              Retirement retirement, CancellationToken cancel)
{
    auto asked = bearerToken(tokens, cancel);
    const std::optional<QString> token = co_await std::move(asked);
    if (!token)
        co_return false;
    std::optional<platform::HttpRequest> request = deregisterRequest(baseURL.toString(), *token, deviceId, retirement);
    if (!request) {
        logger.warning(QStringLiteral("deregistration not sent: the device-presence address is not usable"));
        co_return false;
    }
    auto sent = send(http, std::move(*request), cancel);
    co_return co_await std::move(sent);
}

} // namespace zelm::auth
