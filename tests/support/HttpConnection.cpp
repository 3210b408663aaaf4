#include "HttpConnection.h"

#include "FunctionOutcome.h"
#include "StandInToken.h"

#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"
#include "core/Logger.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocketServer>

#include <cmath>
#include <utility>

namespace zelm::standin {

namespace {

const Logger logger("standin.http");

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// Anchored at both ends and without leading zeros: "1.2.3" and "1.2.3-beta.1" match, "1.2" and
// "01.2.3" do not.
bool isSemver(QByteArrayView text)
{
    static const QRegularExpression semver(
        QStringLiteral(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)"));
    return semver.match(QString::fromLatin1(text)).hasMatch();
}

// The "clean" JSON of the HTTP API: what JSON cannot hold becomes a string.
void writeClean(JsonWriter &w, const AnyCodable &value)
{
    // JSON has no literal for NaN or the infinities. Finite numbers fail this test and reach the
    // wire writer at the end.
    if (const auto d = value.doubleValue(); d && !std::isfinite(*d)) {
        w.string(std::isnan(*d) ? "NaN" : (*d > 0 ? "Infinity" : "-Infinity"));
    } else if (const auto *array = value.array()) {
        w.beginArray();
        for (const auto &e : *array)
            writeClean(w, e);
        w.endArray();
    } else if (const auto *object = value.object()) {
        w.beginObject();
        for (const auto &[k, v] : *object) {
            w.key(k);
            writeClean(w, v);
        }
        w.endObject();
    } else {
        realtime::writeWireValue(w, value);
    }
}

enum class Format { Clean, Encoded, Unknown };

// An absent or null format means Clean. A value that is not a string, or a name not listed here,
// gives Unknown, which handleFunction() answers with 400 before running anything.
Format formatOf(const AnyCodable *format)
{
    if (!format || format->isNull())
        return Format::Clean;
    const std::string *s = format->string();
    if (!s)
        return Format::Unknown;
    if (*s == "json" || *s == "convex_clean_json" || *s == "export_json")
        return Format::Clean;
    if (*s == "convex_encoded_json" || *s == "convex_json")
        return Format::Encoded;
    return Format::Unknown;
}

} // namespace

// The socket is the QObject parent, so deleting the socket deletes this object too.
HttpConnection::HttpConnection(StandInBackend &backend, QTcpSocket *socket)
    : QObject(socket), m_backend(backend), m_socket(socket)
{
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // A client that leaves while its request hangs must be taken out of the backend's count
        // first, as this object goes with the socket.
        setHanging(false);
        m_socket->deleteLater();
    });
    // Bytes that came in before the connect above raised their readyRead unseen, and a client
    // waiting for its answer may send no more. The queued call reads them once the constructor is
    // done.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

void HttpConnection::onReadyRead()
{
    if (m_hanging) {
        m_socket->readAll();
        return;
    }
    if (m_firstRequest) {
        // Peek, so that an upgrade reaches the WebSocket server with every byte.
        const QByteArray head = m_socket->peek(m_socket->bytesAvailable());
        HttpRequest request;
        qsizetype headEnd = 0;
        switch (HttpRequest::parseHead(head, request, headEnd)) {
        // Nothing has been taken from the socket yet, so the next readyRead peeks at the same
        // bytes again together with the new ones.
        case HttpRequest::Parse::Incomplete: return;
        case HttpRequest::Parse::Complete: break;
        default:
            m_socket->readAll();
            respondError(400, "BadRequest", "Malformed HTTP request", true);
            return;
        }
        m_firstRequest = false;
        if (request.isWebSocketUpgrade()) {
            routeUpgrade(request);
            return;
        }
    }
    // The peeked first request is still in the socket, so this read picks it up along with
    // whatever followed it.
    m_buffer += m_socket->readAll();
    while (!m_buffer.isEmpty()) {
        HttpRequest request;
        qsizetype consumed = 0;
        switch (HttpRequest::parse(m_buffer, request, consumed)) {
        // A partly received request stays in the buffer until more bytes arrive.
        case HttpRequest::Parse::Incomplete: return;
        // After a malformed request there is no telling where the next one begins, so the
        // connection is closed.
        case HttpRequest::Parse::Invalid:
            respondError(400, "BadRequest", "Malformed HTTP request", true);
            return;
        case HttpRequest::Parse::Unsupported:
            respondError(411, "LengthRequired", "Send the body with a Content-Length", true);
            return;
        case HttpRequest::Parse::Complete: break;
        }
        // One read may hold several requests. With two GETs in the buffer, the first pass removes
        // only the first one's bytes and the second pass handles the other, unless handle()
        // returns false.
        m_buffer.remove(0, consumed);
        if (!handle(request))
            return;
    }
}

void HttpConnection::routeUpgrade(const HttpRequest &head)
{
    // The leading slash gives an empty first segment: "/api/sync" splits into three parts and
    // "/api/1.2.3/sync" into four, with the version at index 2.
    const QList<QByteArray> segments = head.path().split('/');
    // "/api/sync" or "/api/<semver>/sync"
    const bool syncPath = segments.size() >= 3 && segments[0].isEmpty() && segments[1] == "api" &&
                          segments.back() == "sync" && segments.size() <= 4;
    if (!syncPath) {
        // The head was only peeked at. Left in the socket, it would be taken for an ordinary
        // request by a later readyRead.
        m_socket->readAll();
        respondError(404, "NotFound", "No WebSocket route at this path", true);
        return;
    }
    if (segments.size() == 4 && !isSemver(segments[2])) {
        m_socket->readAll();
        respondError(400, "InvalidVersion", "The client version in the path is not a semantic version", true);
        return;
    }
    // The header may be missing, but when sent it needs a hyphen: "npm-1.2.3" passes and "npm"
    // gets 400.
    if (head.hasHeader("convex-client") && !head.header("convex-client").contains('-')) {
        m_socket->readAll();
        respondError(400, "InvalidClientHeader", "Convex-Client must be <name>-<version>", true);
        return;
    }
    // Drops both the read and the disconnect handler, so this object neither takes bytes meant for
    // the WebSocket server nor deletes a socket it has given away.
    disconnect(m_socket, nullptr, this, nullptr);
    m_backend.m_upgrading.push_back(m_socket);
    m_backend.m_webSockets->handleConnection(m_socket);
    // Deferred because onReadyRead() is still running further up the stack. The socket is the
    // parent, so it outlives this object.
    deleteLater();
}

// Routes set by the test win over the built-in ones, and they claim their path for every method:
// with only GET registered on "/api/query", a POST there gets 405 and never reaches the function
// endpoint.
bool HttpConnection::handle(const HttpRequest &request)
{
    const bool close = request.wantsClose();
    const QByteArray path = request.path();
    // By now the handshake bytes have moved from the socket into `m_buffer`, where the WebSocket
    // server could not read them.
    if (request.isWebSocketUpgrade()) {
        respondError(400, "BadRequest", "Upgrade only as the first request of a connection", true);
        return false;
    }
    const auto route = m_backend.m_routes.find({request.method, path});
    if (route != m_backend.m_routes.end()) {
        // A copy: the handler may replace or remove its own route.
        const HttpHandler handler = route->second;
        return handleRoute(handler, request, close);
    }
    for (const auto &[key, handler] : m_backend.m_routes) {
        if (key.second == path) {
            respondError(405, "MethodNotAllowed", "No route for this method", close);
            return !close;
        }
    }
    static const std::pair<const char *, FunctionKind> functionRoutes[] = {
        {"/api/query", FunctionKind::Query}, {"/api/mutation", FunctionKind::Mutation}, {"/api/action", FunctionKind::Action}};
    for (const auto &[route, kind] : functionRoutes) {
        if (path == route) {
            if (request.method != "POST")
                respondError(405, "MethodNotAllowed", "Use POST", close);
            else
                handleFunction(kind, request, close);
            return !close;
        }
    }
    // When control routes are off or the peer is not on loopback, these paths fall through to the
    // 404 below like unknown ones.
    if (m_backend.m_controlRoutes && m_socket->peerAddress().isLoopback()) {
        if (path == "/test/close-all" && request.method == "POST") {
            // Counted before closing, since the reply reports how many connections were open.
            const int closed = m_backend.openConnectionCount();
            m_backend.closeAllConnections();
            respond(200, "{\"closed\":" + std::to_string(closed) + "}", close);
            return !close;
        }
        if (path == "/test/stats" && request.method == "GET") {
            respond(200,
                    "{\"open\":" + std::to_string(m_backend.openConnectionCount()) +
                        ",\"total\":" + std::to_string(m_backend.totalConnectionCount()) + "}",
                    close);
            return !close;
        }
    }
    respondError(404, "NotFound", "No route for " + path.toStdString(), close);
    return !close;
}

// Body, arguments, format and identity are all checked before the function runs, each failing with
// its own 4xx. Once it has run the HTTP status is 200 even if the function failed; the "status"
// field tells the two apart.
void HttpConnection::handleFunction(FunctionKind kind, const HttpRequest &request, bool close)
{
    AnyCodable body;
    try {
        body = AnyCodable::fromJson(request.body.toStdString());
    } catch (const std::exception &e) {
        respondError(400, "BadJsonBody", e.what(), close);
        return;
    }
    const AnyCodable *path = body.find("path");
    if (!path || !path->string()) {
        respondError(400, "BadJsonBody", "The body must be an object with a string `path`", close);
        return;
    }
    AnyCodable args = AnyCodable::Object{};
    // {"a":1} and [{"a":1}] give the same arguments. A missing or null `args` means an empty
    // object, while [] or an array of two objects is refused.
    if (const AnyCodable *given = body.find("args"); given && !given->isNull()) {
        // The array of one argument object, as on the WebSocket, or the bare object.
        if (given->object())
            args = *given;
        else if (given->array() && given->array()->size() == 1 && given->array()->front().object())
            args = given->array()->front();
        else {
            respondError(400, "BadJsonBody", "`args` must be an object or an array of one object", close);
            return;
        }
    }
    const Format format = formatOf(body.find("format"));
    if (format == Format::Unknown) {
        respondError(400, "BadFormat", "Unsupported `format`", close);
        return;
    }

    // Without an Authorization header the caller keeps no subject and the function runs
    // anonymously.
    Caller caller;
    const QByteArray authorization = request.header("authorization");
    if (!authorization.isEmpty()) {
        if (authorization.startsWith("Bearer ")) {
            const QString token = QString::fromLatin1(authorization.mid(7).trimmed());
            if (!m_backend.acceptsToken(token)) {
                respondError(401, "Unauthenticated",
                             "Could not verify OIDC token claim. Check that the token signature is valid and the "
                             "token hasn't expired.",
                             close);
                return;
            }
            // Subject and expiry come from the token's claims; if an accepted token does not
            // decode, both stay unset.
            if (const auto claims = StandInToken::decode(token)) {
                caller.subject = claims->subject;
                caller.expiresAt = claims->expiresAt;
            }
        } else if (authorization.startsWith("Convex ")) {
            // "<admin key>" or "<admin key>:<base64 of the identity to act as>"
            const QByteArray value = authorization.mid(7).trimmed();
            // The first colon ends the key, so a key cannot contain one. "k1:e30=" gives key "k1"
            // and the identity {}, which has no subject, so the caller stays without one.
            const qsizetype colon = value.indexOf(':');
            const QString key = QString::fromLatin1(colon < 0 ? value : value.left(colon));
            // An empty configured key matches nothing, so this scheme is refused outright until a
            // key is set.
            if (m_backend.m_adminKey.isEmpty() || key != m_backend.m_adminKey) {
                respondError(401, "BadAdminKey", "The provided admin key was invalid for this instance", close);
                return;
            }
            if (colon >= 0) {
                try {
                    const AnyCodable identity = AnyCodable::fromJson(QByteArray::fromBase64(value.mid(colon + 1)).toStdString());
                    if (const AnyCodable *subject = identity.find("subject"); subject && subject->string())
                        caller.subject = QString::fromStdString(*subject->string());
                } catch (const std::exception &) {
                    respondError(400, "BadRequest", "Malformed identity after the admin key", close);
                    return;
                }
            }
        } else {
            respondError(401, "Unauthenticated", "Unsupported Authorization scheme", close);
            return;
        }
    }

    const FunctionOutcome outcome = m_backend.run(kind, QString::fromStdString(*path->string()), args, caller);
    // Mutations and actions trigger a refresh whether they succeeded or failed, and it is done
    // before the HTTP reply is written.
    if (kind != FunctionKind::Query)
        m_backend.refreshExcept(0);

    JsonWriter w({.escapeSlashes = false});
    w.beginObject();
    w.key("status");
    w.string(outcome.success ? "success" : "error");
    if (outcome.success) {
        w.key("value");
        // run() has already produced the encoded text, so it is copied as it is; the clean form is
        // built here from the value.
        if (format == Format::Encoded)
            w.raw(outcome.valueJson);
        else
            writeClean(w, outcome.value);
    } else {
        w.key("errorMessage");
        w.string(outcome.errorMessage);
        if (outcome.errorData) {
            w.key("errorData");
            // Only errorData is tested, so whatever fills the outcome must set errorDataJson
            // together with it.
            if (format == Format::Encoded)
                w.raw(*outcome.errorDataJson);
            else
                writeClean(w, *outcome.errorData);
        }
    }
    if (!outcome.logLines.empty()) {
        w.key("logLines");
        w.beginArray();
        for (const auto &line : outcome.logLines)
            w.string(line);
        w.endArray();
    }
    w.endObject();
    respond(200, w.text(), close);
}

// Runs a test's handler and answers at once, later or not at all. The request is recorded before
// the handler runs, and routeRequested comes last on every path, so a listener finds the request
// in `m_routed` and the reply already written or put on hold.
bool HttpConnection::handleRoute(const HttpHandler &handler, const HttpRequest &request, bool close)
{
    m_backend.m_routed.push_back(request);
    const QByteArray path = request.path();
    StandInHttpReply reply;
    try {
        reply = handler(request);
    } catch (const std::exception &e) {
        respondError(500, "RouteFailed", e.what(), close);
        Q_EMIT m_backend.routeRequested(path);
        return !close;
    }
    if (reply.held) {
        setHanging(true);
        // Requests already buffered behind this one are dropped, matching how onReadyRead()
        // discards later input while hanging.
        m_buffer.clear();
        // The test may release the reply long after the client has gone. The QPointer then reads
        // null and the release does nothing.
        QPointer<HttpConnection> self(this);
        reply.held->m_send = [self, close](const StandInHttpReply &answer) {
            if (!self || !self->m_socket || self->m_socket->state() != QAbstractSocket::ConnectedState)
                return;
            // Ends the hanging state so that a kept-alive connection reads its next request again.
            self->setHanging(false);
            self->respondRaw(answer, close);
        };
        Q_EMIT m_backend.routeRequested(path);
        return false;
    }
    // Unlike a held reply, this leaves nothing that could answer later, so the request counts as
    // hanging until the socket disconnects.
    if (reply.noReply) {
        setHanging(true);
        m_buffer.clear();
        Q_EMIT m_backend.routeRequested(path);
        return false;
    }
    respondRaw(reply, close);
    Q_EMIT m_backend.routeRequested(path);
    return !close;
}

void HttpConnection::setHanging(bool hanging)
{
    // Repeated calls count once: a disconnect after a released reply finds the flag already false
    // and does not lower the count again.
    if (hanging == m_hanging)
        return;
    m_hanging = hanging;
    m_backend.m_hangingRequests += hanging ? 1 : -1;
}

void HeldReply::release(const StandInHttpReply &reply)
{
    // Emptied before the call, so a second release, even one made from within the first, sends
    // nothing.
    if (auto send = std::exchange(m_send, {}))
        send(reply);
}

void HttpConnection::respondRaw(const StandInHttpReply &reply, bool close)
{
    if (!reply.bodyFile.isEmpty()) {
        auto file = std::make_unique<QFile>(reply.bodyFile);
        if (!file->open(QIODevice::ReadOnly)) {
            respondError(500, "NoFile", "The body file cannot be read", close);
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        // The route's own Content-Length and Connection are left out, because the length must
        // match the file and the connection header must match `close`.
        for (const auto &[name, value] : reply.headers) {
            if (name.compare("content-length", Qt::CaseInsensitive) != 0 &&
                name.compare("connection", Qt::CaseInsensitive) != 0)
                head += name + ": " + value + "\r\n";
        }
        head += "Content-Length: " + QByteArray::number(file->size()) + "\r\n";
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        // The client sends no second request before this answer is whole.
        m_streaming = std::move(file);
        // The close waits until streamMore() reaches the end of the file; closing here would cut
        // the body short.
        m_closeAfterStream = close;
        // A kept-alive connection may send several files. Without UniqueConnection each would add
        // another connection, and streamMore() would run several times per signal.
        connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::streamMore, Qt::UniqueConnection);
        streamMore();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasType = false;
    for (const auto &[name, value] : reply.headers) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            hasType = true;
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 || name.compare("connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    // HTTP allows no body with 1xx, 204 and 304, so a body the route gave is ignored and no length
    // is written.
    const bool bodyless = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
    if (!bodyless) {
        if (!hasType && !reply.body.isEmpty())
            out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!bodyless)
        out += reply.body;
    m_socket->write(out);
    // Qt sends what is still waiting in the write buffer before it closes, so the reply is not
    // lost.
    if (close)
        m_socket->disconnectFromHost();
}

void HttpConnection::streamMore()
{
    constexpr qint64 piece = 256 * 1024;
    // Keeps at most about 768 KiB waiting: below 512 KiB one more piece of 256 KiB is added. A 600
    // KiB file goes out as 256, 256 and 88, the last once bytesWritten shows room. With no file
    // open, the signal does nothing.
    while (m_streaming && m_socket->bytesToWrite() < 2 * piece) {
        const QByteArray next = m_streaming->read(piece);
        // End of file and a failed read both give an empty array and end the stream. Resetting the
        // file makes later bytesWritten signals harmless.
        if (next.isEmpty()) {
            m_streaming.reset();
            if (m_closeAfterStream)
                m_socket->disconnectFromHost();
            return;
        }
        m_socket->write(next);
    }
}

void HttpConnection::respondError(int status, const char *code, const std::string &message, bool close)
{
    JsonWriter w({.escapeSlashes = false});
    w.beginObject();
    w.key("code");
    w.string(code);
    w.key("message");
    w.string(message);
    w.endObject();
    logger.debug(QStringLiteral("HTTP %1 %2").arg(status).arg(QLatin1String(code)));
    respond(status, w.text(), close);
}

void HttpConnection::respond(int status, const std::string &json, bool close)
{
    // The length is the byte count of the UTF-8 text, not its characters: "é" counts as 2.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(qsizetype(json.size())) +
                     "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    out += QByteArray::fromStdString(json);
    m_socket->write(out);
    if (close)
        m_socket->disconnectFromHost();
}

} // namespace zelm::standin
