/*
 * Accepts loopback connections, keeps a session for each open WebSocket and runs the functions a
 * test registered. TCP connections go first to HttpConnection; those upgraded to WebSockets come
 * back through onWebSocketConnection(), which gives each a numbered StandInSession. run() checks
 * and executes a function call and turns whatever happens into a FunctionOutcome, and
 * refreshExcept() has the other sessions catch up afterwards. A session leaves the map when it
 * signals that it has finished, so loops whose calls might end one walk a copy of the map.
 */
#include "StandInBackend.h"

#include "FunctionOutcome.h"
#include "HttpConnection.h"
#include "StandInToken.h"
#include "StandInSession.h"

#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"
#include "core/Logger.h"

#include <QDateTime>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zelm::standin {

namespace {

const Logger logger("standin");

const char *kindName(FunctionKind kind)
{
    switch (kind) {
    case FunctionKind::Query: return "Query";
    case FunctionKind::Mutation: return "Mutation";
    case FunctionKind::Action: return "Action";
    }
    return "?";
}

// "module" → "module:default"; a ".js" module suffix is dropped, as clients do.
QString canonicalPath(const QString &path)
{
    QString module = path;
    QString name = QStringLiteral("default");
    // "tasks.js:list" splits at the first colon into "tasks.js" and "list" and becomes
    // "tasks:list"; plain "tasks" becomes "tasks:default". Registration and lookup both pass
    // through here, so the spellings meet at one key.
    if (const qsizetype colon = path.indexOf(QLatin1Char(':')); colon >= 0) {
        module = path.left(colon);
        name = path.mid(colon + 1);
    }
    if (module.endsWith(QLatin1String(".js")))
        module.chop(3);
    return module + QLatin1Char(':') + name;
}

std::string newRequestId()
{
    // 64 random bits in hexadecimal, padded to 16 digits: 31 becomes "000000000000001f".
    return QByteArray::number(QRandomGenerator::global()->generate64(), 16).rightJustified(16, '0').toStdString();
}

std::string logLineJson(const std::vector<std::string> &lines)
{
    JsonWriter w({.escapeSlashes = false});
    w.beginArray();
    for (const auto &line : lines)
        w.string(line);
    w.endArray();
    return w.take();
}

} // namespace

// Functions receive a const Call, so logLines is mutable to let them log through it.
void Call::log(const QString &text) const
{
    logLines.push_back("[LOG] '" + text.toStdString() + "'");
}

// Sums up an outcome as text, so that two runs can be compared. It uses errorDetail and not
// errorMessage, whose random request id would make equal failures look different.
std::string FunctionOutcome::fingerprint() const
{
    std::string out = success ? "ok:" + valueJson : "err:" + errorDetail + '\n' + errorDataJson.value_or("");
    out += '\n';
    out += logLineJson(logLines);
    return out;
}

StandInBackend::StandInBackend(QObject *parent)
    : QObject(parent),
      m_tcp(new QTcpServer(this)),
      m_webSockets(new QWebSocketServer(QStringLiteral("zelm-standin"), QWebSocketServer::NonSecureMode, this))
{
    // The clock is set before the default validator that reads it. Only m_tcp is ever told to
    // listen; the WebSocket server works on sockets handed to it.
    m_tokenClock = [] { return QDateTime::currentSecsSinceEpoch(); };
    setTokenValidator({});
    connect(m_tcp, &QTcpServer::newConnection, this, &StandInBackend::onTcpConnection);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &StandInBackend::onWebSocketConnection);
}

StandInBackend::~StandInBackend()
{
    // The map is emptied and each session disconnected from this object before it is deleted, so a
    // session's end cannot call sessionClosed() during the loop.
    const auto sessions = m_sessions;
    m_sessions.clear();
    for (const auto &[id, session] : sessions) {
        session->disconnect(this);
        delete session;
    }
    // Its connections tell this backend they are gone as they close: let
    // them do it while it is still whole.
    delete std::exchange(m_tcp, nullptr);
}

bool StandInBackend::listen(quint16 port)
{
    if (!m_tcp->listen(QHostAddress::LocalHost, port)) {
        logger.error(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(m_tcp->errorString()));
        return false;
    }
    return true;
}

quint16 StandInBackend::port() const { return m_tcp->serverPort(); }

QUrl StandInBackend::deploymentUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port())); }

void StandInBackend::addQuery(const QString &path, Function f) { addFunction(path, FunctionKind::Query, std::move(f)); }

void StandInBackend::addMutation(const QString &path, Function f)
{
    addFunction(path, FunctionKind::Mutation, std::move(f));
}

void StandInBackend::addAction(const QString &path, Function f) { addFunction(path, FunctionKind::Action, std::move(f)); }

void StandInBackend::addFunction(const QString &path, FunctionKind kind, Function f)
{
    // Registering a path again replaces both its function and its kind.
    m_functions[canonicalPath(path)] = Registered{kind, std::move(f)};
}

QString StandInBackend::makeToken(const QString &subject, qint64 issuedAtSecs, qint64 expiresAtSecs)
{
    return StandInToken::make(subject, issuedAtSecs, expiresAtSecs);
}

void StandInBackend::setTokenValidator(std::function<bool(const QString &)> validator)
{
    // The default reads the clock at each check, so a later setTokenClock() takes effect at once.
    // A token expiring at 1000 is accepted at 999 and refused at 1000.
    if (!validator) {
        validator = [this](const QString &token) {
            const auto claims = StandInToken::decode(token);
            return claims && claims->expiresAt > nowSecs();
        };
    }
    m_validator = std::move(validator);
}

void StandInBackend::setTokenClock(std::function<qint64()> nowSecs) { m_tokenClock = std::move(nowSecs); }

void StandInBackend::setAdminKey(const QString &key) { m_adminKey = key; }

void StandInBackend::closeAllConnections(std::optional<int> closeCode, const QString &reason)
{
    // Closing may lead to sessionClosed(), which erases from m_sessions, so the loop walks a copy.
    const auto sessions = m_sessions;
    for (const auto &[id, session] : sessions)
        session->close(closeCode, reason);
}

void StandInBackend::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    // The flag changes before the flush, so the sessions find the silence already over when they
    // send what was pending.
    m_silent = silent;
    if (!silent) {
        const auto sessions = m_sessions;
        for (const auto &[id, session] : sessions)
            session->flushPending();
    }
}

void StandInBackend::setWebSocketPingInterval(int ms)
{
    // Stored for sessions opened later, then applied to those already open.
    m_webSocketPingMs = ms;
    for (const auto &[id, session] : m_sessions)
        session->applyTimings();
}

void StandInBackend::setProtocolPingInterval(int ms)
{
    m_protocolPingMs = ms;
    for (const auto &[id, session] : m_sessions)
        session->applyTimings();
}

void StandInBackend::setIdleTimeout(int ms) { m_idleTimeoutMs = ms; }

void StandInBackend::addRoute(const QByteArray &method, const QByteArray &path, HttpHandler handler)
{
    // The method is upper-cased, so "get" and "GET" name the same route; the path is matched
    // exactly as given.
    m_routes[{method.toUpper(), path}] = std::move(handler);
}

void StandInBackend::removeRoute(const QByteArray &method, const QByteArray &path)
{
    m_routes.erase({method.toUpper(), path});
}

std::vector<HttpRequest> StandInBackend::routedRequests(QByteArrayView path) const
{
    // Returns copies, so the result stays valid after clearRoutedRequests().
    std::vector<HttpRequest> out;
    for (const HttpRequest &request : m_routed) {
        if (request.path() == path)
            out.push_back(request);
    }
    return out;
}

void StandInBackend::setControlRoutesEnabled(bool enabled) { m_controlRoutes = enabled; }

// Connection ids start at 1, so excluding 0 leaves no session out.
void StandInBackend::invalidate() { refreshExcept(0); }

int StandInBackend::openConnectionCount() const { return int(m_sessions.size()); }

int StandInBackend::totalConnectionCount() const { return m_totalConnections; }

const std::vector<StandInBackend::Received> &StandInBackend::received() const { return m_received; }

void StandInBackend::clearReceived() { m_received.clear(); }

void StandInBackend::sendRawToAll(const QString &text)
{
    for (const auto &[id, session] : m_sessions)
        session->sendRaw(text);
}

void StandInBackend::writeRawToAll(const QByteArray &bytes)
{
    for (const auto &[id, session] : m_sessions)
        session->writeRaw(bytes);
}

void StandInBackend::onTcpConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained. No pointer to
    // the new HttpConnection is kept here.
    while (QTcpSocket *socket = m_tcp->nextPendingConnection())
        new HttpConnection(*this, socket);
}

void StandInBackend::onWebSocketConnection()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        // Find the TCP socket under it, for closes Qt cannot express.
        QTcpSocket *tcp = nullptr;
        // Sockets that went away before their upgrade finished have become null; they are dropped
        // first because the loop below dereferences each entry.
        std::erase_if(m_upgrading, [](const QPointer<QTcpSocket> &s) { return s.isNull(); });
        for (auto it = m_upgrading.begin(); it != m_upgrading.end(); ++it) {
            // Both objects describe the same TCP connection, so peer address and port identify it.
            // With no match `tcp` stays null and the session is made without it.
            if ((*it)->peerPort() == socket->peerPort() && (*it)->peerAddress() == socket->peerAddress()) {
                tcp = *it;
                m_upgrading.erase(it);
                break;
            }
        }
        // The running total doubles as the id, so an id is not reused after its connection closes.
        // The session is in the map before connectionOpened is emitted, and a slot can count on
        // finding it.
        const int id = ++m_totalConnections;
        auto *session = new StandInSession(*this, id, socket, tcp);
        m_sessions[id] = session;
        connect(session, &StandInSession::finished, this, &StandInBackend::sessionClosed);
        logger.info(QStringLiteral("connection %1 opened at %2").arg(id).arg(socket->requestUrl().path()));
        Q_EMIT connectionOpened(id);
    }
}

void StandInBackend::sessionClosed(int id)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    // The session may be the one emitting the signal that led here, so its deletion waits for the
    // event loop. It leaves the map before connectionClosed goes out, so openConnectionCount() no
    // longer includes it; an id already removed is ignored.
    it->second->deleteLater();
    m_sessions.erase(it);
    logger.info(QStringLiteral("connection %1 closed").arg(id));
    Q_EMIT connectionClosed(id);
}

void StandInBackend::record(int connection, const AnyCodable &message)
{
    // Stored before the signal, so a slot finds the message at the end of received().
    m_received.push_back({connection, message});
    Q_EMIT messageReceived(connection, message);
}

std::uint64_t StandInBackend::nextTimestamp()
{
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Keeps timestamps rising when the clock stands still or steps back: after 500, a clock
    // reading of 480 gives 501, and one of 700 gives 700.
    m_lastTimestamp = std::max(now, m_lastTimestamp + 1);
    return m_lastTimestamp;
}

bool StandInBackend::acceptsToken(const QString &token) const { return m_validator && m_validator(token); }

qint64 StandInBackend::nowSecs() const { return m_tokenClock(); }

void StandInBackend::refreshExcept(int connection)
{
    const auto sessions = m_sessions;
    for (const auto &[id, session] : sessions)
        if (id != connection)
            session->refresh();
}

// Checks in turn that the function exists, is of the asked kind and gets an argument object that
// decodes, then calls it. Failures, including exceptions thrown by the function, come back as an
// outcome and do not reach the caller as exceptions.
FunctionOutcome StandInBackend::run(FunctionKind kind, const QString &path, const AnyCodable &wireArgs,
                                    const Caller &caller)
{
    FunctionOutcome out;
    // Fills in the failure and moves `out` away, so each call must be the last use of `out` before
    // returning. The request id goes into errorMessage alone; errorDetail stays the same from run
    // to run.
    auto fail = [&out](std::string detail, std::optional<AnyCodable> data = std::nullopt) {
        out.success = false;
        out.errorMessage = "[Request ID: " + newRequestId() + "] Server Error\n" + detail;
        out.errorDetail = std::move(detail);
        if (data) {
            try {
                // Encoding comes first: if it throws, neither errorDataJson nor errorData is set.
                out.errorDataJson = realtime::toWireJson(*data);
                out.errorData = std::move(data);
            } catch (const std::exception &) {
                // Data the wire cannot carry is dropped; the message stays.
            }
        }
        return std::move(out);
    };

    const QString canonical = canonicalPath(path);
    const auto it = m_functions.find(canonical);
    if (it == m_functions.end()) {
        return fail("Could not find public function for '" + canonical.toStdString() +
                    "'. Did you forget to run `npx convex dev` or `npx convex deploy`?");
    }
    if (it->second.kind != kind) {
        return fail("Trying to execute " + canonical.toStdString() + " as " + kindName(kind) +
                    ", but it is defined as " + kindName(it->second.kind) + ".");
    }
    if (!wireArgs.object())
        return fail("ArgumentValidationError: A function takes one argument object.");

    // The arguments start empty because decoding them can throw, and that failure is reported as a
    // validation error before the function runs.
    Call call{canonical, {}, caller.subject, {}};
    try {
        call.args = realtime::fromWireValue(wireArgs);
    } catch (const std::exception &e) {
        return fail(std::string("ArgumentValidationError: ") + e.what());
    }
    try {
        // The result is encoded inside the same try, so a value the wire cannot carry counts as a
        // failure of the function. `success` is set last, once both steps have worked.
        out.value = it->second.function(call);
        out.valueJson = realtime::toWireJson(out.value);
        out.success = true;
    } catch (const FunctionError &e) {
        // Log lines are copied before fail(), which moves the outcome out, so a failed run still
        // reports what it logged. FunctionError is not a std::exception and needs its own handler;
        // with data, "no" becomes "Uncaught ConvexError: no".
        out.logLines = call.logLines;
        return fail((e.data ? "Uncaught ConvexError: " : "Uncaught Error: ") + e.message, e.data);
    } catch (const std::exception &e) {
        out.logLines = call.logLines;
        return fail(std::string("Uncaught Error: ") + e.what());
    } catch (...) {
        // Reached when a function throws something of another type, such as an int, which has no
        // message to pass on.
        out.logLines = call.logLines;
        return fail("Uncaught Error");
    }
    out.logLines = std::move(call.logLines);
    return out;
}

} // namespace zelm::standin
