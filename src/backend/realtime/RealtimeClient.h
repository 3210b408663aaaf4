#pragma once

#include "backend/realtime/ConvexClient.h"
#include "backend/realtime/DeploymentUrl.h"
#include "core/OneShot.h"
#include "backend/realtime/ReconnectBackoff.h"
#include "backend/realtime/SignedOutIdlePolicy.h"
#include "backend/realtime/SyncSession.h"
#include "backend/realtime/WebSocketState.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QWebSocket;

namespace zelm::realtime {

// The realtime backend client over one WebSocket at a time: live queries
// that deliver every new result, mutations that resolve once their write is
// visible, actions, and the connection's authentication. It reconnects by
// itself (back-off with jitter, a silent-server timeout) and rebuilds the
// server's state from its own records on every new socket.
//
// Confined to the thread that created it (the main thread). Every timer runs
// on the injected scheduler and jitter comes from the injected random source,
// so tests drive them in virtual time while the socket is real.
class RealtimeClient : public QObject, public ConvexClient {
    Q_OBJECT
public:
    // Fetches a fresh token for the connection; empty when there is none.
    using TokenRefresher = std::function<QCoro::Task<std::optional<QString>>()>;

    struct Options {
        // Sent as the Convex-Client header, "<name>-<semver>".
        QString clientId = defaultClientId();
        Duration inactivityTimeout = std::chrono::seconds(60);
        // How long a new socket waits for a fresh token before it goes on
        // with the one it has.
        Duration tokenRefreshTimeout = std::chrono::seconds(30);
        ReconnectBackoff::Options backoff;
        // Optional: uniform in [0, 1); the process's generator when empty.
        std::function<double()> random;
        // Refused tokens in a row before the client drops authentication.
        int maxAuthRefusals = 3;
        // An accepted token is refreshed this long before its declared
        // lifetime (exp - iat) runs out, counted from its acceptance.
        Duration tokenRefreshLeeway = std::chrono::seconds(10);
        // A larger server message ends the socket (logged as an error) and
        // the client reconnects. Generous: a Transition may carry many
        // large query results at once.
        quint64 maxIncomingMessageSize = 64u * 1024u * 1024u;
        // Whether the socket may close while signed out and answered.
        SignedOutIdlePolicy signedOutIdle;
    };

    // Throws DeploymentUrl::Invalid for an address it refuses.
    RealtimeClient(const QUrl &deploymentUrl, Scheduler &scheduler, Options options, QObject *parent = nullptr);
    RealtimeClient(const QUrl &deploymentUrl, Scheduler &scheduler, QObject *parent = nullptr);
    ~RealtimeClient() override;

    static QString defaultClientId();

    // Connects if not connected yet; every operation calls it.
    void start();
    // Drops the current socket and opens a new one at once (connection
    // recovery after a stall, a wake or a network change).
    void restartConnection();
    // Opens the socket again if it went quiet (see SignedOutIdlePolicy): the
    // app became active or was shown, the machine woke, the network came
    // back. Otherwise nothing happens.
    void wake();
    // Closed on purpose while signed out; the results are the last ones.
    bool isQuiet() const { return m_quiet; }

    WebSocketState webSocketState() const { return m_state; }
    const QString &sessionId() const { return m_session.sessionId(); }
    const DeploymentUrl &deploymentUrl() const { return m_url; }

    // The token the connection authenticates with. Setting one sends it at
    // once when connected; clearAuth() logs the connection out.
    void setAuthToken(const QString &token);
    void clearAuth();
    bool hasAuthToken() const { return m_session.authToken().has_value(); }
    // The server has accepted the current token.
    bool isAuthConfirmed() const { return m_session.authState() == SyncSession::AuthState::Confirmed; }
    // Called when the connection needs a fresh token: on every new socket
    // after the first, after the server refused the token, and shortly before
    // an accepted token's declared lifetime runs out.
    void setTokenRefresher(TokenRefresher refresher) { m_refresher = std::move(refresher); }

    Subscription subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                 ValueHandler onValue, ErrorHandler onError) override;
    QCoro::Task<AnyCodable> mutationValue(QString udfPath, AnyCodable::Object args) override;
    QCoro::Task<AnyCodable> actionValue(QString udfPath, AnyCodable::Object args) override;

    // For diagnostics and tests.
    std::size_t liveQueryCount() const { return m_session.queryCount(); }
    std::size_t pendingRequestCount() const { return m_session.pendingRequestCount(); }
    std::optional<std::uint64_t> maxObservedTimestamp() const { return m_session.maxObservedTimestamp(); }
    int reconnectFailures() const { return m_backoff.failures(); }
    // Sockets opened so far, failed attempts included.
    int connectionAttempts() const { return m_connectionAttempts; }

Q_SIGNALS:
    // Changes only; a new observer reads webSocketState() for the present.
    void webSocketStateChanged(zelm::realtime::WebSocketState state);
    // True when the server accepts a token; false when the client gave up a
    // refused token or the token was cleared.
    void authenticationChanged(bool authenticated);

protected:
    // For tasks of derived clients: checked after every co_await.
    TaskLife taskLife() const { return m_guard.life(); }

private:
    struct Subscriber {
        QueryId queryId = 0;
        // Plain state, not hooks: what subscribe() was given (optional each:
        // an empty one is not called).
        ValueHandler onValue;
        // As onValue (optional).
        ErrorHandler onError;
        std::shared_ptr<SubscriptionControl> control;
        bool awaitingFirst = true;
    };
    enum class TokenWait { None, BeforeResume, BeforeReconnect };

    void openSocket();
    void onConnected(quint64 generation);
    void onClosed(quint64 generation);
    void onText(quint64 generation, const QString &text);
    void onProtocolError(const char *what);
    // Ends the current socket. `reason` goes into the next Connect. Returns
    // the actions that were in flight, for the caller to fail once it is done
    // with the client (failing them runs their callers).
    std::vector<RequestOutcome> endSocket(std::optional<QString> reason, bool sendClose);
    void closeAndReconnect(const QString &reason, Duration initialDelay);
    void goQuietIfIdle();
    void leaveQuiet(const char *why);
    void scheduleReconnect(Duration delay);
    void armInactivity();
    void checkInactivity(quint64 generation);
    void flush();
    void setState(WebSocketState state);
    void resumeSocket();
    void releaseTokenWait();
    // Asks for a fresh token and waits up to the refresh time-out for it,
    // then goes on: a new socket resumes (`generation` is its own), a
    // refused one reconnects.
    void waitForFreshToken(TokenWait wait, quint64 generation);
    bool isWaitingForToken(TokenWait wait, quint64 generation) const;
    void goOnAfterTokenWait(TokenWait wait);
    QCoro::Task<void> refreshTokenThenGoOn(TokenWait wait, quint64 generation, quint64 authEpoch);
    void scheduleTokenRefresh();
    QCoro::Task<void> refreshConfirmedToken(quint64 authEpoch);
    void handleAuthRefused();
    void dropAuth();
    void applyToken(std::optional<QString> token);
    void deliver(const std::vector<QueryId> &changed);
    void deliverTo(const std::shared_ptr<Subscriber> &subscriber, const QueryOutcome &outcome);
    void endSubscriber(const std::shared_ptr<Subscriber> &subscriber);
    void settle(std::vector<RequestOutcome> outcomes);
    QCoro::Task<AnyCodable> request(RequestKind kind, QString udfPath, AnyCodable::Object args);
    double random();

    DeploymentUrl m_url;
    Scheduler &m_scheduler;
    Options m_options;
    SyncSession m_session;
    ReconnectBackoff m_backoff;

    QWebSocket *m_socket = nullptr;
    int m_connectionAttempts = 0;
    // Advances with every socket, so callbacks of an old one are ignored.
    quint64 m_generation = 0;
    bool m_started = false;
    WebSocketState m_state = WebSocketState::Connecting;
    ScopedTimer m_reconnectTimer;
    ScopedTimer m_inactivityTimer;
    ScopedTimer m_tokenTimer;
    ScopedTimer m_proactiveRefresh;
    // Closed under the signed-out idle policy, until something needs the
    // server or the refresh timer runs out.
    bool m_quiet = false;
    ScopedTimer m_quietRefresh;
    MonotonicTime m_lastMessageAt;

    TokenRefresher m_refresher;
    // The token was obtained just now, so the next socket need not refresh it.
    bool m_tokenFresh = false;
    // Advances whenever the caller sets or clears the token, so a refresh
    // that started earlier does not overwrite it.
    quint64 m_authEpoch = 0;
    TokenWait m_tokenWait = TokenWait::None;
    int m_authRefusals = 0;

    std::map<QueryId, std::vector<std::shared_ptr<Subscriber>>> m_subscribers;
    std::unordered_map<RequestId, OneShot<AnyCodable>> m_pending;

    // Last, so it is the first member to go: a task that resumes after the
    // client is gone finds it cancelled and touches nothing.
    TaskGuard m_guard;
};

} // namespace zelm::realtime
