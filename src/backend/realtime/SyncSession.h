#pragma once

#include "backend/realtime/ClientError.h"
#include "backend/realtime/ServerMessage.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zelm::realtime {

enum class RequestKind { Mutation, Action };

// A query's latest answer: its value or its failure.
using QueryOutcome = std::variant<AnyCodable, ClientError>;

struct RequestOutcome {
    RequestId requestId = 0;
    RequestKind kind = RequestKind::Mutation;
    std::variant<AnyCodable, ClientError> outcome;
};

// The protocol state of one client, without any I/O: the live queries with
// their ids and results, the requests in flight, the token, and the versions
// of the current socket. The owner feeds it socket events and server
// messages and sends what it puts in the outbox. Messages are produced only
// while a socket is ready; everything else is rebuilt from these records
// when the next socket opens.
class SyncSession {
public:
    enum class AuthState {
        None,
        // Sent (or waiting to be sent) and not yet accepted by the server.
        Waiting,
        Confirmed,
    };

    // What one server message changed.
    struct Effects {
        // Queries whose result changed, in the order the server listed them.
        std::vector<QueryId> changedQueries;
        // Requests that settled, mutations only once their commit is visible.
        std::vector<RequestOutcome> completed;
        bool authConfirmed = false;
        // The server refused the token (or the identity in force expired).
        bool authRefused = false;
        // The state re-sent when this socket opened has been acknowledged.
        bool connectionHealthy = false;
        std::optional<std::string> fatalError;
        std::optional<std::string> unknownType;
    };

    explicit SyncSession(QString sessionId);

    const QString &sessionId() const { return m_sessionId; }

    // Queries. `argsJson` is the wire text of the argument object; the same
    // (path, arguments) share one query id.
    struct Subscribed {
        QueryId queryId = 0;
        bool added = false;
    };
    Subscribed addSubscriber(const QString &udfPath, std::string argsJson);
    // True when that was the last subscriber and the query is gone.
    bool removeSubscriber(QueryId queryId);
    bool hasQuery(QueryId queryId) const { return m_queries.count(queryId) != 0; }
    const QueryOutcome *result(QueryId queryId) const;
    const QString *udfPath(QueryId queryId) const;
    std::size_t queryCount() const { return m_queries.size(); }

    // Requests, numbered from 0 for the life of the client.
    RequestId addRequest(RequestKind kind, const QString &udfPath, std::string argsJson);
    std::size_t pendingRequestCount() const { return m_requests.size(); }

    // The token the connection authenticates with; empty for none.
    void setAuthToken(std::optional<QString> token);
    const std::optional<QString> &authToken() const { return m_token; }
    AuthState authState() const { return m_authState; }

    // Socket lifecycle. beginSocket() when a socket opens (queues Connect);
    // resume() when the rest may follow (queues Authenticate, the query set
    // and the requests); endSocket() when it is gone, with the reason to
    // report on the next Connect (empty for a deliberate restart). Actions
    // that were in flight fail.
    void beginSocket(std::int64_t clientTsMs);
    void resume();
    std::vector<RequestOutcome> endSocket(std::optional<QString> closeReason);
    bool isReady() const { return m_ready; }
    bool isSocketOpen() const { return m_socketOpen; }
    // The server has answered everything this socket asked: the query set
    // and the identity at their latest versions, every query with a result,
    // no request left and no chunked transition half received.
    bool isSettled() const;

    // Applies one server message. Throws ProtocolError, leaving the state
    // as it was, for a message that is malformed or out of order.
    Effects receive(ServerMessage message);

    std::vector<std::string> takeOutgoing() { return std::exchange(m_outbox, {}); }
    bool hasOutgoing() const { return !m_outbox.empty(); }

    // Introspection for the owner's logs and for tests.
    const StateVersion &remoteVersion() const { return m_remote; }
    std::optional<std::uint64_t> maxObservedTimestamp() const { return m_maxObservedTs; }
    std::uint32_t connectionCount() const { return m_openedSockets; }

private:
    struct Query {
        QString udfPath;
        std::string argsJson;
        std::string key;
        std::optional<std::string> journal;
        std::optional<QueryOutcome> outcome;
        std::uint32_t subscribers = 0;
    };
    enum class RequestStatus { NotSent, Requested, Answered };
    struct Request {
        RequestKind kind = RequestKind::Mutation;
        QString udfPath;
        std::string argsJson;
        RequestStatus status = RequestStatus::NotSent;
        // A mutation answered but not yet visible.
        std::optional<std::variant<AnyCodable, ClientError>> outcome;
        std::uint64_t ts = 0;
    };

    void receiveTransition(Transition &t, Effects &effects);
    void receiveChunk(const TransitionChunk &c, Effects &effects);
    void receiveResponse(FunctionResponse &r, RequestKind kind, Effects &effects);
    void receiveAuthError(const AuthError &e, Effects &effects);
    void sendRequest(RequestId id, Request &request);
    void sendAuthenticate();
    void observe(std::uint64_t ts);

    QString m_sessionId;

    std::map<QueryId, Query> m_queries;
    std::unordered_map<std::string, QueryId> m_queryByKey;
    QueryId m_nextQueryId = 0;

    std::map<RequestId, Request> m_requests;
    RequestId m_nextRequestId = 0;

    std::optional<QString> m_token;
    AuthState m_authState = AuthState::None;

    // Client-wide connection facts.
    std::uint32_t m_openedSockets = 0;
    std::optional<QString> m_lastCloseReason = QStringLiteral("InitialConnect");
    std::optional<std::uint64_t> m_maxObservedTs;

    // Per socket.
    bool m_socketOpen = false;
    bool m_ready = false;
    std::uint32_t m_querySetVersion = 0;
    std::uint32_t m_identityVersion = 0;
    StateVersion m_remote;
    bool m_authSentAtOpen = false;
    bool m_healthy = false;
    std::optional<std::string> m_chunkId;
    std::uint32_t m_chunkNext = 0;
    std::uint32_t m_chunkTotal = 0;
    std::string m_chunkText;

    std::vector<std::string> m_outbox;
};

} // namespace zelm::realtime
