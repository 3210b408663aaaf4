#pragma once

#include "FunctionOutcome.h"
#include "StandInBackend.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QTcpSocket;
class QWebSocket;

namespace zelm::standin {

// The server side of one sync socket: versions, the query set, the identity
// in force, and the answers the backend gives to each client message.
class StandInSession : public QObject {
    Q_OBJECT
public:
    StandInSession(StandInBackend &backend, int id, QWebSocket *socket, QTcpSocket *tcp);
    ~StandInSession() override;

    int id() const { return m_id; }
    // No code: an empty close frame.
    void close(std::optional<int> code, const QString &reason);
    void sendRaw(const QString &text);
    void writeRaw(const QByteArray &bytes);
    // Re-runs every live query; sends a Transition when a result changed.
    void refresh();
    // Sends what was held back while the backend was silent.
    void flushPending();
    void applyTimings();

Q_SIGNALS:
    void finished(int id);

private:
    struct Version {
        std::int64_t querySet = 0;
        std::int64_t identity = 0;
        std::uint64_t ts = 0;
    };
    struct Query {
        QString udfPath;
        AnyCodable args;
        FunctionOutcome current;
        // What the client holds, as far as the Transitions sent tell.
        std::optional<std::string> sentFingerprint;
    };

    void onText(const QString &text);
    void onBinary();
    void onDisconnected();
    void onWebSocketPingTimer();

    void handle(const AnyCodable &message);
    void handleConnect(const AnyCodable &message);
    void handleModifyQuerySet(const AnyCodable &message);
    void handleAuthenticate(const AnyCodable &message);
    void handleRequest(const AnyCodable &message, FunctionKind kind);

    bool send(const std::string &json);
    void rerunAll();
    void sendTransition(bool always);
    void sendResponse(FunctionKind kind, std::int64_t requestId, const FunctionOutcome &outcome,
                      std::optional<std::uint64_t> ts);
    // Sends AuthError(authUpdateAttempted false) and closes when the identity in force expired.
    bool identityExpired();
    void sendAuthError(const std::string &error, bool updateAttempted);
    void failBadRequest(const std::string &error);
    void failInternal(const QString &why);
    // Ends the socket with a close frame that carries no code (seen as 1005),
    // as the backend does after FatalError and AuthError.
    void closeWithoutCode();
    // Writes the close frame ourselves and drops the connection.
    void writeCloseFrame(std::optional<quint16> code, const QString &reason);

    StandInBackend &m_backend;
    const int m_id;
    QWebSocket *m_socket;
    QPointer<QTcpSocket> m_tcp;
    bool m_closing = false;
    bool m_connected = false;
    std::string m_sessionId;
    std::optional<std::int64_t> m_clockSkewMs;
    std::int64_t m_querySetVersion = 0;
    std::int64_t m_identityVersion = 0;
    Version m_lastSent;
    std::map<std::int64_t, Query> m_queries;
    std::vector<std::int64_t> m_pendingRemovals;
    Caller m_caller;
    QTimer m_webSocketPing;
    QTimer m_protocolPing;
    QElapsedTimer m_lastHeard;
};

} // namespace zelm::standin
