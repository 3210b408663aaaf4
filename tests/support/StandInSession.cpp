/*
 * Plays the server end of one WebSocket sync connection. A text frame is parsed, recorded on the
 * backend and dispatched by its type; the handlers update the query set, the caller or the
 * mutation table, and send a Transition holding what differs from the last one that went out.
 * Helpers and handlers report bad input by throwing, and onText turns the exception into a closing
 * sequence. Once m_closing is set, the session sends nothing more. While the backend is silent,
 * messages are counted and dropped, but Transition state stays unsent, so a later Transition can
 * catch up.
 */
#include "StandInSession.h"

#include "StandInToken.h"

#include "backend/realtime/WireValue.h"
#include "core/json/JsonWriter.h"
#include "core/Logger.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QWebSocket>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace zelm::standin {

namespace {

const Logger logger("standin.sync");

// A message the backend rejects as a bad request: FatalError, then close.
struct BadRequest {
    std::string error;
};

// A message the backend fails on internally: close 1011 InternalServerError.
struct InternalFault {
    QString why;
};

// Being noreturn, this lets the field helpers below dereference right after their check. The
// exception is caught in onText, so call it only from code that runs under handle.
[[noreturn]] void malformed(const std::string &what)
{
    throw BadRequest{"Received Invalid JSON on websocket: " + what};
}

// The reference points into the message, as do those from stringField and arrayField. They hold
// because onText keeps the parsed message alive for the whole handle call.
const AnyCodable &field(const AnyCodable &message, const char *name)
{
    const AnyCodable *v = message.find(name);
    if (!v)
        malformed(std::string("missing field `") + name + "`");
    return *v;
}

std::int64_t u32Field(const AnyCodable &message, const char *name)
{
    const AnyCodable &v = field(message, name);
    const auto n = v.number();
    if (!n || *n < 0 || *n > double(std::numeric_limits<std::uint32_t>::max()) || *n != std::int64_t(*n))
        malformed(std::string("`") + name + "` is not a u32");
    return std::int64_t(*n);
}

const std::string &stringField(const AnyCodable &message, const char *name)
{
    const std::string *s = field(message, name).string();
    if (!s)
        malformed(std::string("`") + name + "` is not a string");
    return *s;
}

const AnyCodable::Array &arrayField(const AnyCodable &message, const char *name)
{
    const AnyCodable::Array *a = field(message, name).array();
    if (!a)
        malformed(std::string("`") + name + "` is not an array");
    return *a;
}

// The one argument object of a WebSocket request; anything else goes to the
// function runner as it is, which fails the call.
AnyCodable argumentOf(const AnyCodable::Array &args)
{
    // For example, [{"a":1}] yields {"a":1}, while [] and [1,2] stay arrays.
    if (args.size() == 1)
        return args.front();
    return AnyCodable(args);
}

std::int64_t wallClockNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

JsonWriter messageWriter() { return JsonWriter({.escapeSlashes = false}); }

// The caller must have an object open. With no lines the key is still written, with an empty
// array.
void writeLogLines(JsonWriter &w, const std::vector<std::string> &lines)
{
    w.key("logLines");
    w.beginArray();
    for (const auto &line : lines)
        w.string(line);
    w.endArray();
}

} // namespace

StandInSession::StandInSession(StandInBackend &backend, int id, QWebSocket *socket, QTcpSocket *tcp)
    : QObject(&backend), m_backend(backend), m_id(id), m_socket(socket), m_tcp(tcp)
{
    // Makes the session the socket's owner, so the socket is destroyed along with it.
    m_socket->setParent(this);
    // Starts the idle clock at once, so a client that never says anything is timed from the moment
    // the session was made.
    m_lastHeard.start();
    connect(m_socket, &QWebSocket::textMessageReceived, this, &StandInSession::onText);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &StandInSession::onBinary);
    // A pong counts as hearing from the client, so one that only answers pings is not idle.
    connect(m_socket, &QWebSocket::pong, this, [this] { m_lastHeard.restart(); });
    connect(m_socket, &QWebSocket::disconnected, this, &StandInSession::onDisconnected);
    connect(&m_webSocketPing, &QTimer::timeout, this, &StandInSession::onWebSocketPingTimer);
    // Single shot, because send() restarts it after each message that goes out: the Ping marks a
    // stretch without other traffic. When send() refuses, nothing has restarted the timer, so the
    // handler does it to try again later.
    m_protocolPing.setSingleShot(true);
    connect(&m_protocolPing, &QTimer::timeout, this, [this] {
        if (!send(R"({"type":"Ping"})"))
            m_protocolPing.start();
    });
    applyTimings();
}

StandInSession::~StandInSession()
{
    // Must come before abort(), which can emit disconnected and would otherwise call
    // onDisconnected, and emit finished, from a session being destroyed.
    m_socket->disconnect(this);
    m_socket->abort();
}

void StandInSession::applyTimings()
{
    // Starting a running timer begins its interval anew, so new settings count from now. The idle
    // timeout needs no such step, as it is read from the backend on each tick.
    m_webSocketPing.start(m_backend.m_webSocketPingMs);
    m_protocolPing.start(m_backend.m_protocolPingMs);
}

void StandInSession::close(std::optional<int> code, const QString &reason)
{
    if (m_closing)
        return;
    // The codes Qt's WebSocket knows go through its own closing handshake;
    // any other goes out as our own frame, byte for byte what was asked.
    const bool qtKnows = code && *code >= 1000 && *code < 5000 && (*code < 1004 || *code > 1006) &&
                         (*code < 1012 || *code >= 3000);
    // So 1000, 1011 and 4000 go through Qt, while 1005, 1012 and a missing code take the
    // hand-written frame. m_closing must still be false at this point, since writeCloseFrame does
    // nothing once it is set.
    if (!qtKnows) {
        writeCloseFrame(code ? std::optional<quint16>(quint16(*code)) : std::nullopt, reason);
        return;
    }
    // Set before the handshake starts, so that nothing is sent behind the close frame and a second
    // close is ignored.
    m_closing = true;
    m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(*code), reason);
}

// Bypasses send(): the text goes out even while the backend is silent, does not postpone the
// protocol Ping and leaves the Transition state alone.
void StandInSession::sendRaw(const QString &text)
{
    if (!m_closing)
        m_socket->sendTextMessage(text);
}

// Writes beneath the WebSocket layer, so the bytes must form complete frames if the client is to
// read them as messages. Without a TCP socket the call does nothing.
void StandInSession::writeRaw(const QByteArray &bytes)
{
    if (!m_closing && m_tcp) {
        m_tcp->write(bytes);
        m_tcp->flush();
    }
}

void StandInSession::refresh()
{
    if (m_closing)
        return;
    rerunAll();
    sendTransition(false);
}

// Does not run the queries again. It works because sendTransition keeps fingerprints, versions and
// removals unchanged until a send succeeds. Responses are not kept that way: one dropped during
// silence is not sent here.
void StandInSession::flushPending()
{
    if (!m_closing)
        sendTransition(false);
}

void StandInSession::onWebSocketPingTimer()
{
    if (m_closing)
        return;
    // Idleness is only noticed on a tick, so the close can come late. With a ping interval of 100
    // ms, a timeout of 250 ms and no word from the client, the ticks at 100 and 200 pass and the
    // one at 300 closes.
    if (m_lastHeard.elapsed() > m_backend.m_idleTimeoutMs) {
        logger.info(QStringLiteral("connection %1 idle, closing").arg(m_id));
        close(1000, QStringLiteral("ClientDisconnect"));
        return;
    }
    if (!m_backend.m_silent)
        m_socket->ping();
}

void StandInSession::onDisconnected()
{
    // Also covers a connection the client dropped, where no close on this side has set the flag.
    // The signal goes out last, when the timers are stopped and the state is settled.
    m_closing = true;
    m_webSocketPing.stop();
    m_protocolPing.stop();
    Q_EMIT finished(m_id);
}

// The session takes text messages only, so a binary frame ends it with code 1011.
void StandInSession::onBinary()
{
    m_lastHeard.restart();
    if (!m_closing)
        failInternal(QStringLiteral("binary frame"));
}

void StandInSession::onText(const QString &text)
{
    m_lastHeard.restart();
    if (m_closing)
        return;
    AnyCodable message;
    try {
        message = AnyCodable::fromJson(text.toStdString());
    } catch (const std::exception &e) {
        failBadRequest(std::string("Received Invalid JSON on websocket: ") + e.what());
        return;
    }
    // Recorded before it is handled, so messages that are rejected later appear too; text that
    // fails to parse does not. The flag is tested again afterwards in case the session was closed
    // in the meantime.
    m_backend.record(m_id, message);
    if (m_closing)
        return;
    // Changes a handler made before throwing are not rolled back; the session ends in both cases.
    try {
        handle(message);
    } catch (const BadRequest &e) {
        failBadRequest(e.error);
    } catch (const InternalFault &e) {
        failInternal(e.why);
    }
}

// Connect need not come first: the handlers accept messages without it, and it only decides
// whether mutations are remembered. An Event is checked for its eventType and gets no answer.
void StandInSession::handle(const AnyCodable &message)
{
    if (!message.object())
        malformed("a message must be an object");
    const std::string &type = stringField(message, "type");
    if (type == "Connect")
        handleConnect(message);
    else if (type == "ModifyQuerySet")
        handleModifyQuerySet(message);
    else if (type == "Mutation")
        handleRequest(message, FunctionKind::Mutation);
    else if (type == "Action")
        handleRequest(message, FunctionKind::Action);
    else if (type == "Authenticate")
        handleAuthenticate(message);
    else if (type == "Event")
        (void)stringField(message, "eventType");
    else
        malformed("unknown message type `" + type + "`");
}

void StandInSession::handleConnect(const AnyCodable &message)
{
    const std::string &sessionId = stringField(message, "sessionId");
    (void)u32Field(message, "connectionCount");
    // Both fields are optional, and null counts the same as absent.
    const AnyCodable *maxObserved = message.find("maxObservedTimestamp");
    const AnyCodable *clientTs = message.find("clientTs");
    std::optional<std::uint64_t> observed;
    if (maxObserved && !maxObserved->isNull()) {
        if (!maxObserved->string())
            malformed("`maxObservedTimestamp` is not a string");
        // A decoding failure is the client's bad input, so it is rethrown as a bad request. Any
        // other exception type would pass through the handlers in onText.
        try {
            observed = realtime::decodeU64(*maxObserved->string());
        } catch (const std::exception &e) {
            malformed(e.what());
        }
    }
    // The bound lies just below the largest 64-bit signed integer, about 9.22e18, which keeps the
    // cast below defined.
    if (clientTs && !clientTs->isNull() && (!clientTs->number() || std::abs(*clientTs->number()) > 9.0e18))
        malformed("`clientTs` is not a number of milliseconds");

    m_sessionId = sessionId;
    m_connected = true;
    // Client time minus local time: a client at 1000500 against 1000000 here gives 500, so a
    // positive value means the client is ahead. Later Transitions repeat it as clientClockSkew.
    if (clientTs && clientTs->number())
        m_clockSkewMs = std::int64_t(*clientTs->number()) - QDateTime::currentMSecsSinceEpoch();
    // A client that saw a timestamp this backend never produced is out of sync with it.
    if (observed && *observed > m_backend.nextTimestamp())
        throw InternalFault{QStringLiteral("maxObservedTimestamp is ahead of the newest timestamp")};
}

void StandInSession::handleModifyQuerySet(const AnyCodable &message)
{
    const std::int64_t baseVersion = u32Field(message, "baseVersion");
    const std::int64_t newVersion = u32Field(message, "newVersion");
    const AnyCodable::Array &modifications = arrayField(message, "modifications");
    // The client must build on exactly the version held here. The new version only has to be
    // higher, so going from 3 to 7 is accepted.
    if (baseVersion != m_querySetVersion) {
        throw BadRequest{"BaseVersionMismatch: Base version " + std::to_string(baseVersion) +
                         " passed up doesn't match the current version " + std::to_string(m_querySetVersion)};
    }
    if (newVersion <= baseVersion)
        throw InternalFault{QStringLiteral("ModifyQuerySet newVersion is not above baseVersion")};
    for (const AnyCodable &modification : modifications) {
        const std::string &type = stringField(modification, "type");
        const std::int64_t queryId = u32Field(modification, "queryId");
        if (type == "Add") {
            const std::string &udfPath = stringField(modification, "udfPath");
            const AnyCodable::Array &args = arrayField(modification, "args");
            if (m_queries.contains(queryId))
                throw InternalFault{QStringLiteral("duplicate query id %1").arg(queryId)};
            // The new entry has no sentFingerprint, which makes the Transition below report it
            // whatever its result. Only added queries run here; the others keep their current
            // results.
            Query &query = m_queries[queryId];
            query.udfPath = QString::fromStdString(udfPath);
            query.args = argumentOf(args);
            query.current = m_backend.run(FunctionKind::Query, query.udfPath, query.args, m_caller);
        } else if (type == "Remove") {
            if (m_queries.erase(queryId) == 0)
                throw InternalFault{QStringLiteral("removal of unknown query id %1").arg(queryId)};
            // The query is gone from the map, so its id is kept here until a Transition that
            // reports the removal has gone out.
            m_pendingRemovals.push_back(queryId);
        } else {
            malformed("unknown query set modification `" + type + "`");
        }
    }
    m_querySetVersion = newVersion;
    sendTransition(true);
}

void StandInSession::handleAuthenticate(const AnyCodable &message)
{
    const std::int64_t baseVersion = u32Field(message, "baseVersion");
    const std::string &tokenType = stringField(message, "tokenType");
    // Unlike a query set mismatch, this one closes with 1011 and sends no FatalError.
    if (baseVersion != m_identityVersion)
        throw InternalFault{QStringLiteral("Authenticate baseVersion %1, expected %2").arg(baseVersion).arg(m_identityVersion)};

    // Built aside and installed only at the end, so a refused token leaves the old caller in
    // place. Token type None leaves it at its defaults, which replaces the earlier identity.
    Caller caller;
    if (tokenType == "User") {
        const QString token = QString::fromStdString(stringField(message, "value"));
        if (!m_backend.acceptsToken(token)) {
            sendAuthError("Could not verify OIDC token claim. Check that the token signature is valid and the "
                          "token hasn't expired.",
                          true);
            return;
        }
        // Acceptance was decided above; decoding only supplies the claims. An accepted token that
        // does not decode yields a caller with no subject and no expiry set here.
        if (const auto claims = StandInToken::decode(token)) {
            caller.subject = claims->subject;
            caller.expiresAt = claims->expiresAt;
        }
    } else if (tokenType == "Admin") {
        const std::string &key = stringField(message, "value");
        // With no admin key configured, any admin sign-in is refused, even one that sends an empty
        // key.
        if (m_backend.m_adminKey.isEmpty() || QString::fromStdString(key) != m_backend.m_adminKey) {
            sendAuthError("The provided admin key was invalid for this instance", true);
            return;
        }
        // Either name works, and impersonating wins when both are present. Without a string
        // subject the caller's subject stays unset.
        const AnyCodable *actingAs = message.find("impersonating");
        if (!actingAs)
            actingAs = message.find("acting_as");
        if (actingAs) {
            if (const AnyCodable *subject = actingAs->find("subject"); subject && subject->string())
                caller.subject = QString::fromStdString(*subject->string());
        }
    } else if (tokenType != "None") {
        malformed("unknown tokenType `" + tokenType + "`");
    }

    // The caller must be replaced before the queries run again, as their results may depend on it.
    // The version rises by one per accepted message, so base 0 becomes 1.
    m_caller = caller;
    m_identityVersion = baseVersion + 1;
    rerunAll();
    sendTransition(true);
}

// Answers a mutation or an action. The response goes out before the Transition showing its
// effects, and other sessions are refreshed last.
void StandInSession::handleRequest(const AnyCodable &message, FunctionKind kind)
{
    const std::int64_t requestId = u32Field(message, "requestId");
    const QString udfPath = QString::fromStdString(stringField(message, "udfPath"));
    const AnyCodable args = argumentOf(arrayField(message, "args"));
    if (identityExpired())
        return;

    if (kind == FunctionKind::Mutation) {
        // Before Connect there is no session to remember the mutation under.
        const auto key = std::make_pair(m_sessionId, requestId);
        if (m_connected) {
            // A client that reconnects under the same session id and repeats a request gets the
            // stored result with its first timestamp, and the function does not run twice. The
            // session id is in the key because request ids may repeat between sessions.
            if (auto it = m_backend.m_mutations.find(key); it != m_backend.m_mutations.end()) {
                FunctionOutcome stored;
                stored.success = true;
                stored.valueJson = it->second.resultJson;
                stored.logLines = it->second.logLines;
                sendResponse(kind, requestId, stored, it->second.ts);
                rerunAll();
                sendTransition(true);
                return;
            }
        }
        const FunctionOutcome outcome = m_backend.run(kind, udfPath, args, m_caller);
        std::optional<std::uint64_t> ts;
        // Only successes are stored, so a failed mutation runs again when it is repeated. Storing
        // happens before the response is sent, so a response lost to silence can be fetched by
        // repeating the request.
        if (outcome.success) {
            ts = m_backend.nextTimestamp();
            if (m_connected)
                m_backend.m_mutations[key] = {outcome.valueJson, *ts, outcome.logLines};
        }
        sendResponse(kind, requestId, outcome, ts);
        rerunAll();
        sendTransition(true);
        if (outcome.success)
            m_backend.refreshExcept(m_id);
        return;
    }

    // Actions are not remembered: repeating one runs it again. Other sessions are refreshed even
    // when it failed.
    const FunctionOutcome outcome = m_backend.run(kind, udfPath, args, m_caller);
    sendResponse(kind, requestId, outcome, std::nullopt);
    rerunAll();
    sendTransition(true);
    // An action may have written through other functions' state.
    m_backend.refreshExcept(m_id);
}

// Returns true only when the message was handed to the socket, which sendTransition relies on
// before it updates its state. Messages dropped during silence are counted, protocol Pings among
// them. Restarting the timer measures the next Ping from this message.
bool StandInSession::send(const std::string &json)
{
    if (m_closing)
        return false;
    if (m_backend.m_silent) {
        ++m_backend.m_heldBack;
        return false;
    }
    m_socket->sendTextMessage(QString::fromStdString(json));
    m_protocolPing.start(m_backend.m_protocolPingMs);
    return true;
}

// Replaces the current results but leaves sentFingerprint alone, so sendTransition can tell what
// differs from the client's copy.
void StandInSession::rerunAll()
{
    // Exchanged rather than assigned: a string assigned a short one keeps its
    // old capacity, and a huge result would stay allocated.
    for (auto &[id, query] : m_queries)
        (void)std::exchange(query.current, m_backend.run(FunctionKind::Query, query.udfPath, query.args, m_caller));
}

// Reports the difference between the session and what was last sent. With always set it goes out
// even when nothing changed, so the client's message gets an answer; otherwise an empty difference
// sends nothing. An expired identity ends the session instead.
void StandInSession::sendTransition(bool always)
{
    if (m_closing || identityExpired())
        return;
    struct Changed {
        std::int64_t queryId;
        Query *query;
        std::string fingerprint;
    };
    std::vector<Changed> changed;
    for (auto &[id, query] : m_queries) {
        std::string fingerprint = query.current.fingerprint();
        // An unset optional never equals a string, so a query not yet reported counts as changed.
        if (query.sentFingerprint != fingerprint)
            changed.push_back({id, &query, std::move(fingerprint)});
    }
    // The timestamp stays 0 until a message is known to be needed and takes no part in the
    // comparison below; a newer timestamp alone does not cause a Transition.
    Version end{m_querySetVersion, m_identityVersion, 0};
    if (!always && changed.empty() && m_pendingRemovals.empty() && end.querySet == m_lastSent.querySet &&
        end.identity == m_lastSent.identity)
        return;
    end.ts = m_backend.nextTimestamp();

    auto writeVersion = [](JsonWriter &w, const Version &v) {
        w.beginObject();
        w.key("querySet");
        w.integer(v.querySet);
        w.key("identity");
        w.integer(v.identity);
        w.key("ts");
        // Written as a string, since a 64-bit integer above 2^53 can lose digits when a JSON
        // reader holds numbers as doubles.
        w.string(realtime::encodeU64(v.ts));
        w.endObject();
    };
    JsonWriter w = messageWriter();
    w.beginObject();
    w.key("type");
    w.string("Transition");
    w.key("startVersion");
    // Each Transition starts where the last one sent ended. If 1/0 went out and the query set then
    // reached 3 during silence, the next message goes from 1/0 straight to 3/0.
    writeVersion(w, m_lastSent);
    w.key("endVersion");
    writeVersion(w, end);
    w.key("modifications");
    w.beginArray();
    for (const Changed &entry : changed) {
        const FunctionOutcome &result = entry.query->current;
        w.beginObject();
        w.key("type");
        w.string(result.success ? "QueryUpdated" : "QueryFailed");
        w.key("queryId");
        w.integer(entry.queryId);
        if (result.success) {
            w.key("value");
            // The result is already JSON text and is inserted as it is; writing it as a string
            // would quote it a second time.
            w.raw(result.valueJson);
        } else {
            w.key("errorMessage");
            w.string(result.errorMessage);
        }
        writeLogLines(w, result.logLines);
        w.key("journal");
        w.null();
        if (!result.success && result.errorDataJson) {
            w.key("errorData");
            w.raw(*result.errorDataJson);
        }
        w.endObject();
    }
    for (const std::int64_t queryId : m_pendingRemovals) {
        w.beginObject();
        w.key("type");
        w.string("QueryRemoved");
        w.key("queryId");
        w.integer(queryId);
        w.endObject();
    }
    w.endArray();
    w.key("clientClockSkew");
    if (m_clockSkewMs)
        w.integer(*m_clockSkewMs);
    else
        w.null();
    w.key("serverTs");
    w.integer(wallClockNanos());
    w.endObject();

    // Nothing below may run unless the message went out, or the client would miss the changes for
    // good. A result that goes from A to B and back to A during silence matches the stored
    // fingerprint again and is not reported.
    if (!send(w.text()))
        return;
    m_lastSent = end;
    for (Changed &entry : changed)
        entry.query->sentFingerprint = std::move(entry.fingerprint);
    m_pendingRemovals.clear();
}

// A failure puts the error message in result. A failed mutation carries a null ts, while an action
// has no ts key at all.
void StandInSession::sendResponse(FunctionKind kind, std::int64_t requestId, const FunctionOutcome &outcome,
                               std::optional<std::uint64_t> ts)
{
    JsonWriter w = messageWriter();
    w.beginObject();
    w.key("type");
    w.string(kind == FunctionKind::Mutation ? "MutationResponse" : "ActionResponse");
    w.key("requestId");
    w.integer(requestId);
    w.key("success");
    w.boolean(outcome.success);
    w.key("result");
    if (outcome.success)
        w.raw(outcome.valueJson);
    else
        w.string(outcome.errorMessage);
    if (kind == FunctionKind::Mutation) {
        w.key("ts");
        if (ts)
            w.string(realtime::encodeU64(*ts));
        else
            w.null();
    }
    writeLogLines(w, outcome.logLines);
    if (!outcome.success && outcome.errorDataJson) {
        w.key("errorData");
        w.raw(*outcome.errorDataJson);
    }
    w.endObject();
    send(w.text());
}

bool StandInSession::identityExpired()
{
    // The expiry second itself counts as expired: with expiresAt 100, 99 is still valid and 100 is
    // not. A caller without an expiry does not expire. On true the session is already closing, so
    // the caller must just return.
    if (!m_caller.expiresAt || m_backend.nowSecs() < *m_caller.expiresAt)
        return false;
    sendAuthError("Convex token identity expired", false);
    return true;
}

void StandInSession::sendAuthError(const std::string &error, bool updateAttempted)
{
    JsonWriter w = messageWriter();
    w.beginObject();
    w.key("type");
    w.string("AuthError");
    w.key("error");
    w.string(error);
    w.key("baseVersion");
    // The identity version last sent to the client, which can lag behind m_identityVersion when
    // Transitions were held back.
    w.integer(m_lastSent.identity);
    w.key("authUpdateAttempted");
    w.boolean(updateAttempted);
    w.endObject();
    // Must come before the close, which sets m_closing and makes send() refuse. During silence the
    // error is dropped, yet the connection still closes.
    send(w.text());
    logger.info(QStringLiteral("connection %1: auth error, closing").arg(m_id));
    closeWithoutCode();
}

void StandInSession::failBadRequest(const std::string &error)
{
    JsonWriter w = messageWriter();
    w.beginObject();
    w.key("type");
    w.string("FatalError");
    w.key("error");
    w.string(error);
    w.endObject();
    send(w.text());
    logger.info(QStringLiteral("connection %1: bad request, closing").arg(m_id));
    closeWithoutCode();
}

// The client sees just the code and a fixed reason; the actual cause goes to the log.
void StandInSession::failInternal(const QString &why)
{
    logger.info(QStringLiteral("connection %1: %2, closing with InternalServerError").arg(m_id).arg(why));
    close(1011, QStringLiteral("InternalServerError"));
}

void StandInSession::closeWithoutCode()
{
    // Qt always puts a code in its close frame.
    writeCloseFrame(std::nullopt, QString());
}

void StandInSession::writeCloseFrame(std::optional<quint16> code, const QString &reason)
{
    if (m_closing)
        return;
    m_closing = true;
    // Without the TCP socket Qt has to close, and a missing code then becomes the normal one,
    // 1000.
    if (!m_tcp) {
        m_socket->close(code ? static_cast<QWebSocketProtocol::CloseCode>(*code) : QWebSocketProtocol::CloseCodeNormal,
                        reason);
        return;
    }
    QByteArray payload;
    if (code) {
        // The code goes high byte first: 1012 is 0x03F4, sent as 03 F4. The reason may follow only
        // a code, so without one it is left out and the payload is empty.
        payload.append(char(*code >> 8));
        payload.append(char(*code & 0xFF));
        // A control frame holds 125 bytes; cut on a character boundary.
        QString text = reason;
        // Two of the 125 bytes are taken by the code, leaving 123. The size is measured in UTF-8,
        // and a surrogate pair is removed whole so that no half character is encoded.
        while (text.toUtf8().size() > 123)
            text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
        payload.append(text.toUtf8());
    }
    // Final, opcode close, unmasked as from a server.
    QByteArray frame;
    frame.append(char(0x88));
    // At most 125, so the length fits this one byte with the mask bit clear. Code 1012 with reason
    // "bye" gives 88 05 03 F4 62 79 65, and no code gives 88 00.
    frame.append(char(payload.size()));
    frame.append(payload);
    m_tcp->write(frame);
    m_tcp->flush();
    // Qt sends the data still waiting to be written before it closes the connection, so the frame
    // is not cut off as it would be with abort().
    m_tcp->disconnectFromHost();
}

} // namespace zelm::standin
