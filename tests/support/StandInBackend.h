#pragma once

// A stand-in of the service's realtime backend for tests: the sync protocol
// over WebSocket and the HTTP function API, on one loopback port. Functions
// are C++ callbacks registered by the test; there is no database, so every
// live query is re-run after each function call that may have written.

#include "HttpRequest.h"

#include "core/json/AnyCodable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;

namespace zelm::standin {

// Throw from a function to fail it; with `data` it is an application error
// (ConvexError on the client side) and `data` reaches the client as errorData.
struct FunctionError {
    std::string message;
    std::optional<zelm::AnyCodable> data;
};

struct Call {
    QString udfPath;
    // Plain values: the wire encoding is already decoded.
    zelm::AnyCodable args;
    // 'sub' of the caller's token; empty when anonymous.
    std::optional<QString> subject;
    // Console lines of this run, sent as logLines; add with log().
    mutable std::vector<std::string> logLines;

    // Records a console.log of a string ("[LOG] 'text'").
    void log(const QString &text) const;
};

using Function = std::function<zelm::AnyCodable(const Call &)>;

// The answer of a plain HTTP route. Content-Length is added; Content-Type
// "application/json" too when the body is not empty and no type is given.
struct StandInHttpReply;

// A request held unanswered until the test releases it with its answer (a
// server that takes its time, without a time-out). Releasing twice, or after
// the connection closed, does nothing.
class HeldReply {
public:
    void release(const StandInHttpReply &reply);
    bool isHolding() const { return static_cast<bool>(m_send); }

private:
    friend class HttpConnection;
    std::function<void(const StandInHttpReply &)> m_send;
};

struct StandInHttpReply {
    int status = 200;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Leaves the request unanswered and the connection open, as a hung
    // server does (for time-out tests). Later requests on that connection
    // are not read.
    bool noReply = false;
    // Leaves the request unanswered until `held` is released.
    std::shared_ptr<HeldReply> held = {};
    // When set, the body is this file, sent in pieces as the socket drains
    // (a large download without the server holding it), instead of `body`.
    QString bodyFile = {};

    static StandInHttpReply json(int status, QByteArray body) { return {status, {}, std::move(body), false, {}}; }
    static StandInHttpReply hang() { return {0, {}, {}, true, {}}; }
    static StandInHttpReply holdUntilReleased(std::shared_ptr<HeldReply> held)
    {
        return {0, {}, {}, false, std::move(held)};
    }
};

using HttpHandler = std::function<StandInHttpReply(const HttpRequest &)>;

enum class FunctionKind { Query, Mutation, Action };
struct FunctionOutcome;
struct Caller;
class HttpConnection;
class StandInSession;

class StandInBackend : public QObject {
    Q_OBJECT
public:
    explicit StandInBackend(QObject *parent = nullptr);
    ~StandInBackend() override;

    // Listens on 127.0.0.1 only; 0 picks a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QUrl deploymentUrl() const;

    // Paths are "module:export"; "module" alone means "module:default".
    void addQuery(const QString &path, Function f);
    void addMutation(const QString &path, Function f);
    void addAction(const QString &path, Function f);

    // JWT-shaped unsigned test tokens: base64url header {"alg":"none","typ":"JWT"},
    // payload {"sub","iat","exp"} (seconds), signature "sig".
    static QString makeToken(const QString &subject, qint64 issuedAtSecs, qint64 expiresAtSecs);
    // Decides whether an Authenticate/HTTP bearer token is accepted. Default:
    // a well-formed token whose exp is in the future (token clock below); an
    // empty function restores it.
    void setTokenValidator(std::function<bool(const QString &token)> validator);
    // The wall clock, in seconds, for token expiry (the default validator and
    // the expiry of an identity in use). Default: the system clock.
    void setTokenClock(std::function<qint64()> nowSecs);
    // Accepts Authenticate tokenType "Admin" and "Authorization: Convex <key>"
    // with this key. Empty (the default) refuses every admin key.
    void setAdminKey(const QString &key);

    // Closes every open socket with this code and reason (server-side close).
    // Any 16-bit code goes out as given, including those a WebSocket library
    // refuses (the service's 1013 for overload); no code sends an empty close
    // frame, as the service does after FatalError and AuthError. The reason
    // is cut to the 123 bytes a close frame holds.
    void closeAllConnections(std::optional<int> closeCode = 1011,
                             const QString &reason = QStringLiteral("InternalServerError"));
    // While silent, the server reads but sends nothing (no Transitions,
    // responses, pings) — for client inactivity tests. Messages are still
    // processed; leaving silence sends one Transition with whatever changed.
    void setSilent(bool silent);
    bool isSilent() const { return m_silent; }

    // Keep-alive timing (milliseconds): WebSocket ping frames (5 s), the
    // protocol {"type":"Ping"} after that much silence (15 s), and closing a
    // socket heard nothing from (120 s). Also applied to open sockets.
    void setWebSocketPingInterval(int ms);
    void setProtocolPingInterval(int ms);
    void setIdleTimeout(int ms);

    // Plain HTTP routes by method and path (without the query). They are
    // looked up before the built-in routes, so a route on "/api/action" (or
    // another function route) replaces the function API there; a path with
    // routes for other methods only answers 405. Adding a route again
    // replaces it. Handlers run on the stand-in's thread.
    void addRoute(const QByteArray &method, const QByteArray &path, HttpHandler handler);
    void removeRoute(const QByteArray &method, const QByteArray &path);
    // Every request that reached a route (method, target, headers, body), in
    // arrival order; or those of one path.
    const std::vector<HttpRequest> &routedRequests() const { return m_routed; }
    std::vector<HttpRequest> routedRequests(QByteArrayView path) const;
    void clearRoutedRequests() { m_routed.clear(); }

    // The token clock's current time, in seconds.
    qint64 tokenNow() const { return nowSecs(); }

    // Opt-in loopback control routes: POST /test/close-all (closes every
    // socket with 1011 InternalServerError), GET /test/stats.
    void setControlRoutesEnabled(bool enabled);

    // Re-runs every live query and sends the changes, for state changed
    // outside a function.
    void invalidate();

    int openConnectionCount() const;
    int totalConnectionCount() const;

    // Every client message received, parsed (as AnyCodable, wire encoding
    // untouched), in order, with the id of its connection (1, 2, ... per
    // accepted socket). Text that is not JSON is not recorded.
    struct Received {
        int connection;
        zelm::AnyCodable message;
    };
    const std::vector<Received> &received() const;
    void clearReceived();

    // Send a raw text frame to every open socket (for malformed-message tests).
    void sendRawToAll(const QString &text);
    // Writes bytes as they are onto the connection under every open socket:
    // frames no WebSocket library would send, for protocol-error tests.
    void writeRawToAll(const QByteArray &bytes);
    // Server messages (protocol pings included) that silence held back.
    int heldBackCount() const { return m_heldBack; }
    // Routed requests left unanswered (hung or held) whose client is still
    // connected: a client waiting for only these has nothing on its way.
    int hangingRequestCount() const { return m_hangingRequests; }

Q_SIGNALS:
    void messageReceived(int connection, const zelm::AnyCodable &message);
    void connectionOpened(int connection);
    void connectionClosed(int connection);
    // A routed request was answered (or left hanging); `path` without query.
    void routeRequested(const QByteArray &path);

private:
    friend class HttpConnection;
    friend class StandInSession;

    struct Registered {
        FunctionKind kind;
        Function function;
    };
    struct StoredMutation {
        std::string resultJson;
        std::uint64_t ts;
        std::vector<std::string> logLines;
    };

    void addFunction(const QString &path, FunctionKind kind, Function f);
    void onTcpConnection();
    void onWebSocketConnection();
    void sessionClosed(int id);

    FunctionOutcome run(FunctionKind kind, const QString &path, const zelm::AnyCodable &wireArgs, const Caller &caller);
    // A new commit/snapshot timestamp: wall-clock nanoseconds, strictly increasing.
    std::uint64_t nextTimestamp();
    bool acceptsToken(const QString &token) const;
    qint64 nowSecs() const;
    // After a function that may have written: other sockets re-run and send changes.
    void refreshExcept(int connection);
    void record(int connection, const zelm::AnyCodable &message);

    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    std::map<QString, Registered> m_functions;
    std::function<bool(const QString &)> m_validator;
    std::function<qint64()> m_tokenClock;
    QString m_adminKey;
    std::map<int, StandInSession *> m_sessions;
    // Sockets handed to the WebSocket server, until it accepts them.
    std::vector<QPointer<QTcpSocket>> m_upgrading;
    int m_totalConnections = 0;
    std::vector<Received> m_received;
    bool m_silent = false;
    int m_heldBack = 0;
    int m_hangingRequests = 0;
    bool m_controlRoutes = false;
    int m_webSocketPingMs = 5000;
    int m_protocolPingMs = 15000;
    int m_idleTimeoutMs = 120000;
    std::uint64_t m_lastTimestamp = 0;
    std::map<std::pair<std::string, std::int64_t>, StoredMutation> m_mutations;
    std::map<std::pair<QByteArray, QByteArray>, HttpHandler> m_routes;
    std::vector<HttpRequest> m_routed;
};

} // namespace zelm::standin
