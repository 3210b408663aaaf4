/*
 * Talks to the audio endpoints and to the upload address they hand out. The JSON calls get a
 * bearer token, build their address with endpoint() and turn a status outside 200 to 299 into an
 * UploadError before the body is read. prepare() yields the address and header fields that
 * uploadObject() then uses, and the recording id from the same answer is what confirm() expects
 * after the transfer. Each operation holds a life token from the task guard and checks it after
 * its waits, before members are used again.
 */
#include "recording/upload/RecordingUploadClient.h"

#include "auth/BearerTokenSource.h"
#include "auth/ZelmAuthProvider.h"
#include "core/HttpTransportError.h"
#include "core/ServiceHosts.h"
#include "core/ServiceRoot.h"
#include "core/json/JsonWriter.h"
#include "platform/HttpClient.h"
#include "recording/upload/UploadError.h"
#include "telemetry/Analytics.h"
#include "telemetry/AppVersion.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace zelm::recording {

namespace {

const QString audioPath = QStringLiteral("/client/audio/");

UploadDecodingError missingKey(const char *key)
{
    return UploadDecodingError(std::string("The data couldn’t be read because it is missing. (key \"") + key + "\")");
}

UploadDecodingError wrongType(const char *key)
{
    return UploadDecodingError(std::string("The data couldn’t be read because it isn’t in the correct format. (key \"") +
                               key + "\")");
}

// Valid JSON that is not an object, such as an array, is refused just like malformed text.
QJsonObject answerObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw UploadDecodingError("The data couldn’t be read because it isn’t in the correct format.");
    return document.object();
}

// Null is treated as a missing key and any other non-string as a wrong type. An empty string
// passes.
QString requiredString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        throw missingKey(key);
    if (!value.isString())
        throw wrongType(key);
    return value.toString();
}

// Redirect statuses that arrive here are errors too: 204 passes, 302 throws.
void validate(int status)
{
    if (status < 200 || status > 299)
        throw UploadError::httpStatus(status);
}

// Accepts a header field name made only of visible ASCII without separators: "X-Test" passes,
// while "X Test" and an empty name do not.
bool isToken(QByteArrayView name)
{
    static const QByteArrayView separators("()<>@,;:\\\"/[]?={} \t");
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative; as unsigned it is
        // caught by the upper bound.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || separators.contains(c))
            return false;
    }
    return true;
}

// An empty value is allowed. Line breaks would end the field early and start another, and a NUL
// could cut it short.
bool isFieldValue(QByteArrayView value)
{
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}

// Fields of one connection, which a forwarding client must not pass on.
bool isHopByHop(const QByteArray &lowerName)
{
    // The comparison is case-sensitive, so the caller must pass the name in lower case.
    return lowerName == "host" || lowerName == "connection" || lowerName == "keep-alive" ||
           lowerName.startsWith("proxy-") || lowerName == "te" || lowerName == "trailer" ||
           lowerName == "transfer-encoding" || lowerName == "upgrade";
}

} // namespace

RecordingUploadClient::RecordingUploadClient(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

RecordingUploadClient::~RecordingUploadClient() = default;

RecordingUploadClient &RecordingUploadClient::shared()
{
    // The factory runs when the instance does not exist yet; the client borrows the services below
    // by pointer and does not own them.
    return ServiceRoot::current().instance<RecordingUploadClient>([] {
        Dependencies deps;
        deps.tokens = &auth::ZelmAuthProvider::root();
        // The harness service also takes the device presence calls.
        deps.harnessHost = ServiceHosts::build().devicePresenceHost;
        deps.http = &platform::HttpClient::shared();
        deps.scheduler = &Scheduler::system();
        deps.appVersion = telemetry::AppVersion::current();
        return std::make_unique<RecordingUploadClient>(std::move(deps));
    });
}

QByteArray RecordingUploadClient::prepareBody(const QString &contentType, std::optional<double> durationMs,
                                               const std::optional<QString> &transcription, const QString &appVersion)
{
    JsonWriter w;
    w.beginObject();
    w.key("contentType");
    w.string(contentType.toStdString());
    // Whole milliseconds, never negative; a value that is no number is left out.
    if (durationMs && std::isfinite(*durationMs)) {
        // Rounds down: 1999.9 is sent as 1999 and -5 as 0.
        const double whole = std::floor(*durationMs);
        std::int64_t ms = 0;
        // The bound is 2 to the power of 63, one more than the largest 64-bit integer. Converting
        // a double that large would be undefined behaviour, so it is clamped first.
        if (whole >= 9.2233720368547758e18)
            ms = std::numeric_limits<std::int64_t>::max();
        else if (whole > 0)
            ms = static_cast<std::int64_t>(whole);
        w.key("durationMs");
        w.integer(ms);
    }
    // Only an absent transcript omits the key; an empty one is written as an empty string.
    if (transcription) {
        w.key("clientTranscription");
        w.string(transcription->toStdString());
    }
    w.key("platform");
    w.string(telemetry::Analytics::platform().toStdString());
    w.key("appVersion");
    w.string(appVersion.toStdString());
    w.endObject();
    return QByteArray::fromStdString(w.take());
}

std::optional<QList<QPair<QByteArray, QByteArray>>>
RecordingUploadClient::objectHeaders(const QList<QPair<QString, QString>> &headers)
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto &[name, value] : headers) {
        // Both parts are checked before the hop-by-hop test, so even a field that would be dropped
        // makes the whole list fail when it is malformed.
        const QByteArray rawName = name.toUtf8();
        const QByteArray rawValue = value.toUtf8();
        // A field that would split into others is refused, not cleaned.
        if (!isToken(rawName) || !isFieldValue(rawValue))
            return std::nullopt;
        if (isHopByHop(rawName.toLower()))
            continue;
        out.append({rawName, rawValue});
    }
    return out;
}

// Recording ids and channel ids both pass through here, so the look-up sends and returns them in
// one letter case.
std::optional<QString> RecordingUploadClient::canonicalUuid(const QString &text)
{
    static const QRegularExpression uuid(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuid.match(text).hasMatch())
        return std::nullopt;
    return text.toLower();
}

// With a host path of "/base/" and the segment "save" the path becomes "/base/client/audio/save".
// An empty result stands for failure, and callers must test for it before sending.
QUrl RecordingUploadClient::endpoint(const QUrl &host, const QString &segment)
{
    QUrl url = host;
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    QString own = url.path();
    // The audio path begins with a slash of its own, so trailing ones are removed to avoid a
    // doubled slash.
    while (own.endsWith(QLatin1Char('/')))
        own.chop(1);
    // One path segment, percent-encoded: nothing in it can reach another path.
    url.setPath(own + audioPath + QString::fromLatin1(QUrl::toPercentEncoding(segment)), QUrl::TolerantMode);
    // A query or fragment on the configured host is not carried over to the request.
    url.setQuery(QString());
    url.setFragment(QString());
    // Checked on the finished address, because callers attach the bearer token to whatever is
    // returned.
    if (!url.isValid() || !platform::HttpClient::maySendCredentials(url))
        return {};
    return url;
}

QCoro::Task<QString> RecordingUploadClient::bearerToken(CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    auto asked = m_deps.tokens->currentAuthToken(cancel);
    const std::optional<QString> token = co_await asked;
    life.check();
    // A token that arrives after the caller cancelled is not used.
    cancel.throwIfCancelled();
    // No token and an empty token both mean that nobody is signed in.
    if (!token || token->isEmpty())
        throw UploadError::unauthenticated();
    QString copy = *token;
    co_return copy;
}

// The token is asked for on each call, so every retry made by confirm() uses the one current at
// that moment.
QCoro::Task<QByteArray> RecordingUploadClient::post(QString path, QByteArray body, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    auto asked = bearerToken(cancel);
    const QString token = co_await asked;
    life.check();
    // Built after the wait for the token, so an unusable host is reported only to a signed-in
    // caller.
    const QUrl url = endpoint(m_deps.harnessHost, path);
    if (url.isEmpty())
        throw UploadError::invalidResponse();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeout = jsonTimeout;
    auto send = m_deps.http->send(std::move(request), cancel);
    const platform::HttpResponse response = co_await send;
    life.check();
    validate(response.status);
    co_return response.body;
}

QCoro::Task<Upload> RecordingUploadClient::prepare(QString contentType, std::optional<double> durationMs,
                                                    std::optional<QString> transcription, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // The arguments are taken by value, so they stay valid while the coroutine is suspended.
    QByteArray body = prepareBody(contentType, durationMs, transcription, m_deps.appVersion);
    auto request = post(QStringLiteral("uploadUrl"), std::move(body), cancel);
    const QByteArray answer = co_await request;
    life.check();
    const QJsonObject object = answerObject(answer);
    Upload upload;
    upload.recordingId = requiredString(object, "recordingId");
    upload.uploadUrl = requiredString(object, "uploadUrl");
    // The key must be present even when no fields are needed: an empty object is accepted, null is
    // not.
    const QJsonValue headers = object.value(QLatin1String("headers"));
    if (headers.isUndefined() || headers.isNull())
        throw missingKey("headers");
    if (!headers.isObject())
        throw wrongType("headers");
    const QJsonObject fields = headers.toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // One value that is not a string fails the whole answer, since a PUT with a field left out
        // would differ from what the service asked for.
        if (!it.value().isString())
            throw wrongType("headers");
        upload.headers.append({it.key(), it.value().toString()});
    }
    co_return upload;
}

// Sends only the header fields from the answer and adds no bearer token, because the address need
// not belong to the harness service. Address, fields and cancellation are checked before the file
// is opened.
QCoro::Task<void> RecordingUploadClient::uploadObject(Upload upload, QString filePath, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // Strict parsing refuses a malformed address instead of correcting it into a different one.
    const QUrl url(upload.uploadUrl, QUrl::StrictMode);
    // The address comes from the service and the body is the user's audio:
    // https only (plain http to loopback for the stand-in service).
    if (!url.isValid() || url.isRelative() || !platform::HttpClient::maySendCredentials(url))
        throw UploadError::invalidResponse();
    const auto headers = objectHeaders(upload.headers);
    if (!headers)
        throw UploadError::invalidResponse();
    cancel.throwIfCancelled();

    // Ownership passes to the request, which keeps the file open for as long as the transfer reads
    // from it.
    auto file = std::make_shared<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        throw UploadFileError("The recording file could not be opened for upload.");

    platform::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.headers = *headers;
    // The file is read as the transfer goes.
    request.bodyDevice = std::move(file);
    // Two separate limits: timeout bounds the transfer as a whole, idleTimeout a stretch without
    // progress.
    request.timeout = m_deps.transferDeadline;
    request.idleTimeout = m_deps.transferTimeout;
    auto send = m_deps.http->send(std::move(request), cancel);
    const platform::HttpResponse response = co_await send;
    life.check();
    validate(response.status);
}

QCoro::Task<Saved> RecordingUploadClient::save(QString recordingId, CancellationToken cancel)
{
    JsonWriter w;
    w.beginObject();
    w.key("recordingId");
    w.string(recordingId.toStdString());
    w.endObject();
    const TaskLife life = m_guard.life();
    auto request = post(QStringLiteral("save"), QByteArray::fromStdString(w.take()), cancel);
    const QByteArray answer = co_await request;
    life.check();
    Saved saved;
    // The id returned is the one in the answer, not a copy of the argument.
    saved.recordingId = requiredString(answerObject(answer), "recordingId");
    co_return saved;
}

// Retries after any failure, whatever its status, so even a 404 is reported only after the third
// try. The last failure is the one thrown.
QCoro::Task<Saved> RecordingUploadClient::confirm(QString recordingId, CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    // Ends the pauses when either the caller or the client's end cancels.
    const LinkedCancellation paused(cancel, life.token());
    for (int attempt = 0;; ++attempt) {
        // Kept for use after the handler, because C++ does not allow co_await inside a catch block
        // and the pause has to be awaited.
        std::exception_ptr failure;
        try {
            auto once = save(recordingId, cancel);
            Saved saved = co_await once;
            life.check();
            co_return saved;
        } catch (...) {
            failure = std::current_exception();
        }
        life.check();
        // Attempts count from 0, so 2 is the third and last. The pauses before it are 1 second
        // after attempt 0 and 2 seconds after attempt 1. A cancelled caller gets the failure at
        // once.
        if (attempt == 2 || cancel.isCancelled())
            std::rethrow_exception(failure);
        // Throws Cancelled when cancelled during the pause.
        auto pause = sleep(*m_deps.scheduler, std::chrono::seconds(attempt + 1), paused.token());
        co_await pause;
        life.check();
    }
}

// Asks for the token first, so a signed-out caller gets the unauthenticated error even when the
// recording id is malformed.
QCoro::Task<std::optional<QString>> RecordingUploadClient::channelDestination(QString recordingId,
                                                                              CancellationToken cancel)
{
    const TaskLife life = m_guard.life();
    auto asked = bearerToken(cancel);
    const QString token = co_await asked;
    life.check();
    // The id becomes the last path segment, so anything not shaped like a UUID is refused before a
    // request is made.
    const std::optional<QString> uuid = canonicalUuid(recordingId);
    if (!uuid)
        throw UploadError::invalidResponse();
    const QUrl url = endpoint(m_deps.harnessHost, *uuid);
    if (url.isEmpty())
        throw UploadError::invalidResponse();
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    request.timeout = lookupTimeout;
    auto send = m_deps.http->send(std::move(request), cancel);
    const platform::HttpResponse response = co_await send;
    life.check();
    validate(response.status);
    // A missing or null channelId is a normal answer, unlike the required keys read elsewhere, and
    // gives an empty result.
    const QJsonValue channel = answerObject(response.body).value(QLatin1String("channelId"));
    if (channel.isUndefined() || channel.isNull())
        co_return std::nullopt;
    if (!channel.isString())
        throw wrongType("channelId");
    // A string that is not a UUID also gives an empty result, so callers cannot tell it from a
    // recording without a channel.
    co_return canonicalUuid(channel.toString());
}

} // namespace zelm::recording
