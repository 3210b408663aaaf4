/*
 * Keeps one WebSocket to the sync endpoint open and carries messages between it and m_session,
 * which holds the queries, the requests and the token. Calls change the session and then flush()
 * what it has queued; answers enter through onText(), which passes results on with deliver() and
 * settle(). A lost, silent or refused socket goes through endSocket() and is followed by a new
 * one, at once, after a back-off or after a wait for a token. m_generation separates the current
 * socket's events from those of earlier ones. Handlers, signals and resumed callers may destroy
 * the client, so code that goes on after them first checks a life token from m_guard.
 */
#include "backend/realtime/RealtimeClient.h"

#include "backend/realtime/ProtocolError.h"
#include "backend/realtime/TokenLifetime.h"
#include "backend/realtime/WireValue.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <QWebSocket>

#include <algorithm>

#ifndef ZELM_CLIENT_VERSION
#define ZELM_CLIENT_VERSION "0.0.0"
#endif

namespace zelm::realtime {

namespace {

const zelm::Logger logger("RealtimeClient");

// How long a socket the client closed itself may take to finish its closing
// handshake before it is dropped.
constexpr auto closingGrace = std::chrono::seconds(5);

QString describeClose(QWebSocket *socket)
{
    const QString reason = socket->closeReason();
    if (!reason.isEmpty())
        return reason;
    return QStringLiteral("closed with code %1").arg(int(socket->closeCode()));
}

// Qt 6.4's QWebSocket accepts only the close codes it lists (1000-1003,
// 1007-1011, 3000-4999). A close frame with any other code, such as the
// service's 1013 when it is overloaded, reaches us as Qt's own 1002 with the
// reason "Invalid close code 1002 detected." and the server's reason is lost.
// The service never sends 1002 itself, and Qt's other protocol errors (a
// malformed frame, a one-byte close payload) come with other reasons, so only
// code 1002 with that text, as Qt would translate it, counts. Of the codes Qt
// refuses the service sends only 1013, hence the overload back-off.
bool isRefusedCloseCode(int code, const QString &reason)
{
    if (code != QWebSocketProtocol::CloseCodeProtocolError)
        return false;
    QString pattern = QRegularExpression::escape(
        QCoreApplication::translate("QWebSocketDataProcessor", "Invalid close code %1 detected."));
    // escape() also puts a backslash before the percent sign, so the placeholder to look for is
    // "\%1". It becomes a run of digits, and the anchored match must cover the whole reason:
    // "Invalid close code 1002 detected." matches, a longer text containing it does not.
    pattern.replace(QStringLiteral("\\%1"), QStringLiteral("\\d+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(reason).hasMatch();
}

// Runs a subscriber's handler. What it throws is logged without its text (it
// may quote values) and goes no further: other subscribers and the socket
// carry on.
template <class F>
void runHandler(std::optional<QueryId> queryId, F &&fn) noexcept
{
    try {
        std::forward<F>(fn)();
    } catch (...) {
        // Logging can throw too, and an exception leaving this noexcept function would end the
        // process.
        try {
            if (queryId)
                logger.error(QStringLiteral("a subscriber of query %1 threw from its handler").arg(*queryId));
            else
                logger.error(QStringLiteral("a subscriber threw from its error handler"));
        } catch (...) {
        }
    }
}

} // namespace

RealtimeClient::RealtimeClient(const QUrl &deploymentUrl, Scheduler &scheduler, QObject *parent)
    : RealtimeClient(deploymentUrl, scheduler, Options{}, parent)
{
}

// Opens no socket; that waits for start() or a call that needs the connection. The session id is
// made once here, not once per socket.
RealtimeClient::RealtimeClient(const QUrl &deploymentUrl, Scheduler &scheduler, Options options, QObject *parent)
    : QObject(parent), m_url(deploymentUrl), m_scheduler(scheduler), m_options(std::move(options)),
      m_session(QUuid::createUuid().toString(QUuid::WithoutBraces)), m_backoff(m_options.backoff),
      m_reconnectTimer(scheduler), m_inactivityTimer(scheduler), m_tokenTimer(scheduler),
      m_proactiveRefresh(scheduler), m_quietRefresh(scheduler)
{
}

RealtimeClient::~RealtimeClient()
{
    ++m_generation;
    if (m_socket) {
        // The client may be destroyed from one of its own callbacks, inside
        // the socket's signal: let the socket go from the event loop.
        m_socket->disconnect(this);
        // Without this, the QObject destructor would delete the child socket immediately, possibly
        // while its own signal is still on the stack.
        m_socket->setParent(nullptr);
        m_socket->deleteLater();
    }
    for (auto &[id, subscribers] : m_subscribers) {
        for (auto &s : subscribers) {
            // A Subscription may outlive the client. Marking it inactive and clearing its cancel
            // function leaves it nothing that points back here.
            s->control->active = false;
            s->control->cancel = nullptr;
        }
    }
    // Waiting callers learn it from the event loop, after this object is gone.
    auto pending = std::move(m_pending);
    auto fail = guarded(logger, "RealtimeClient::failPendingRequests", [pending = std::move(pending)]() mutable {
        for (auto &[id, p] : pending)
            p.fail(std::make_exception_ptr(ClientError::internal("The client was closed")));
    });
    // The closure owns the requests and uses no member, so it can run after the destructor.
    // Without an application object there is no event loop to post to, and the callers are failed
    // on the spot.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fail), Qt::QueuedConnection);
    else
        fail();
}

QString RealtimeClient::defaultClientId() { return QStringLiteral("zelm-desktop-" ZELM_CLIENT_VERSION); }

// The random part of each back-off delay, given to m_backoff.next(). Qt's generator yields a
// number from 0 up to but not including 1, unless the options supply their own source.
double RealtimeClient::random()
{
    return m_options.random ? m_options.random() : QRandomGenerator::global()->generateDouble();
}

// Can be called before every operation. A quiet client opens its socket again, a client never
// started opens its first one, and otherwise nothing happens: in particular, a reconnect already
// waiting out its back-off is not hurried. Quiet is tested first because m_started stays true
// during it.
void RealtimeClient::start()
{
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_quiet) {
        leaveQuiet("needed by a call");
        return;
    }
    if (m_started)
        return;
    m_started = true;
    openSocket();
}

// Unlike start(), this neither starts a client that was never started nor does anything for one
// that is already connected or reconnecting.
void RealtimeClient::wake()
{
    if (m_quiet)
        leaveQuiet("woken");
}

// Replaces the socket without a back-off. The new socket is opened before the failed requests are
// settled, so a caller that retries as soon as it is resumed finds a connection under way.
void RealtimeClient::restartConnection()
{
    if (!m_started || m_quiet) {
        start();
        return;
    }
    logger.info(QStringLiteral("restarting the connection"));
    const auto life = m_guard.life();
    auto failed = endSocket(std::nullopt, true);
    if (!life)
        return;
    openSocket();
    settle(std::move(failed));
}

void RealtimeClient::openSocket()
{
    m_reconnectTimer.stop();
    // Each handler below captures this number. endSocket() raises it as well: if this socket is
    // generation 5, ending it makes the count 6 and the next socket gets 7, so a late event tagged
    // 5 is ignored.
    const quint64 generation = ++m_generation;
    ++m_connectionAttempts;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Qt refuses anything larger with close code 1009 (see onClosed).
    m_socket->setMaxAllowedIncomingMessageSize(m_options.maxIncomingMessageSize);
    m_socket->setMaxAllowedIncomingFrameSize(m_options.maxIncomingMessageSize);
    connectGuarded(m_socket, &QWebSocket::connected, this, logger, "RealtimeClient::socketConnected",
                   [this, generation] { onConnected(generation); });
    // A failure can raise both disconnected and error. Both lead to onClosed(); the first ends the
    // socket and raises the generation, which turns the second into a no-op.
    connectGuarded(m_socket, &QWebSocket::disconnected, this, logger, "RealtimeClient::socketClosed",
                   [this, generation] { onClosed(generation); });
    // Qt 6.4 names it error(); later versions errorOccurred().
    connectGuarded(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, logger,
                   "RealtimeClient::socketError", [this, generation] { onClosed(generation); });
    connectGuarded(m_socket, &QWebSocket::textMessageReceived, this, logger, "RealtimeClient::serverMessage",
                   [this, generation](const QString &text) { onText(generation, text); });
    connectGuarded(m_socket, &QWebSocket::binaryMessageReceived, this, logger, "RealtimeClient::binaryServerMessage",
                   [this, generation] {
                       // Binary frames have no meaning in this exchange, so one is handled like an
                       // unreadable message.
                       if (generation == m_generation)
                           onProtocolError("binary frame received");
                   });

    QNetworkRequest request(m_url.syncUrl());
    request.setRawHeader("Convex-Client", m_options.clientId.toUtf8());
    setState(WebSocketState::Connecting);
    // The silent-server timeout also bounds the handshake.
    m_lastMessageAt = m_scheduler.now();
    armInactivity();
    m_socket->open(request);
}

void RealtimeClient::onConnected(quint64 generation)
{
    if (generation != m_generation)
        return;
    m_lastMessageAt = m_scheduler.now();
    // The session is given wall-clock milliseconds since the epoch, whereas the inactivity
    // deadline is kept on the scheduler's own now(). The two readings must not be mixed.
    const auto clientTs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_scheduler.wallNow().time_since_epoch()).count();
    m_session.beginSocket(clientTs);
    logger.info(QStringLiteral("connected (connection %1)").arg(m_session.connectionCount() - 1));
    const auto life = m_guard.life();
    setState(WebSocketState::Connected);
    if (!life)
        return;
    flush();
    if (!life || generation != m_generation)
        return;

    // A token carried over from an earlier socket is refreshed before the session resumes,
    // provided there is a refresher. m_tokenFresh skips that for a token obtained just before this
    // socket, and it is cleared at once so that it counts for one connection only.
    const bool refresh = m_session.authToken() && m_refresher && !m_tokenFresh;
    m_tokenFresh = false;
    if (!refresh) {
        resumeSocket();
        return;
    }
    waitForFreshToken(TokenWait::BeforeResume, generation);
}

// Lets a token refresh race a timer. Whichever finishes first sets m_tokenWait to None, and the
// other then finds isWaitingForToken() false and does nothing. The wait and the timer are set up
// before the coroutine starts, because a refresher that answers without suspending runs to the end
// inside that call.
void RealtimeClient::waitForFreshToken(TokenWait wait, quint64 generation)
{
    const bool resuming = wait == TokenWait::BeforeResume;
    m_tokenWait = wait;
    m_tokenTimer.start(m_options.tokenRefreshTimeout, [this, wait, generation] {
        callSafely(logger, "token wait timer", [&] {
            if (!isWaitingForToken(wait, generation))
                return;
            logger.warning(wait == TokenWait::BeforeResume
                               ? QStringLiteral("no fresh token in time; going on with the current one")
                               : QStringLiteral("no fresh token in time; reconnecting with the current one"));
            m_tokenWait = TokenWait::None;
            goOnAfterTokenWait(wait);
        });
    });
    detach(refreshTokenThenGoOn(wait, generation, m_authEpoch), logger,
           resuming ? "token refresh for a new socket" : "token refresh after a refusal");
}

bool RealtimeClient::isWaitingForToken(TokenWait wait, quint64 generation) const
{
    // A new socket's wait ends with that socket; a refused one's does not.
    return m_tokenWait == wait && (wait != TokenWait::BeforeResume || generation == m_generation);
}

// The single way on from a token wait, shared by the timer, the refresh and releaseTokenWait(). A
// new socket is still open and resumes; a refused one has already been closed, so a fresh one is
// scheduled with no delay. None does nothing.
void RealtimeClient::goOnAfterTokenWait(TokenWait wait)
{
    if (wait == TokenWait::BeforeResume)
        resumeSocket();
    else if (wait == TokenWait::BeforeReconnect)
        scheduleReconnect(Duration::zero());
}

QCoro::Task<void> RealtimeClient::refreshTokenThenGoOn(TokenWait wait, quint64 generation, quint64 authEpoch)
{
    const auto life = m_guard.life();
    const bool resuming = wait == TokenWait::BeforeResume;
    // Copied before the await, since the session's token may have changed by the time the
    // refresher answers.
    const std::optional<QString> previous = m_session.authToken();
    std::optional<QString> token;
    bool ok = true;
    try {
        token = co_await m_refresher();
    } catch (...) {
        ok = false;
    }
    // The client may have been destroyed during the await, so this test comes before any use of a
    // member.
    if (!life)
        co_return;
    if (!ok) {
        // The provider's text may quote the session, so it stays out.
        logger.warning(resuming ? QStringLiteral("the token refresh failed; going on with the current token")
                                : QStringLiteral("the token refresh failed"));
    }
    if (!isWaitingForToken(wait, generation))
        co_return;
    m_tokenWait = TokenWait::None;
    m_tokenTimer.stop();
    // setAuthToken() and clearAuth() raise m_authEpoch. If either ran during the refresh, the
    // refreshed token is out of date and must not replace the application's choice; the wait
    // itself still ends below.
    if (authEpoch == m_authEpoch) {
        if (resuming) {
            // A failed refresh keeps the current token for the new socket.
            if (ok) {
                // A refresher that succeeds without giving a token means there is no session any
                // more, so the new socket goes on unauthenticated.
                if (token)
                    applyToken(token);
                else
                    dropAuth();
            }
        } else if (token && token != previous) {
            applyToken(token);
            // The next socket will start with this token, so onConnected() need not refresh it
            // again.
            m_tokenFresh = true;
        } else {
            // The same token again would be refused again.
            dropAuth();
        }
        if (!life)
            co_return;
    }
    goOnAfterTokenWait(wait);
}

// Runs straight after connecting when no refresh is due, otherwise when the token wait ends. The
// flush sends whatever resume() has queued.
void RealtimeClient::resumeSocket()
{
    m_session.resume();
    flush();
}

// Picks two things for a lost socket: the reason handed to the session and the delay the back-off
// starts from. The order of the tests matters. A socket that never opened has no useful close
// code, and a refused close code shows up as 1002, so it has to be recognised before the general
// case. Codes and reason are read first because endSocket() lets go of m_socket.
void RealtimeClient::onClosed(quint64 generation)
{
    if (generation != m_generation || !m_socket)
        return;
    const int code = int(m_socket->closeCode());
    const QString serverReason = m_socket->closeReason();
    // The server's words stay out of the log; the code says enough.
    QString reason;
    Duration initial;
    if (!m_session.isSocketOpen()) {
        logger.info(QStringLiteral("could not connect (socket error %1)").arg(int(m_socket->error())));
        reason = describeClose(m_socket);
        initial = m_backoff.initialForServerReason(QString());
    } else if (isRefusedCloseCode(code, serverReason)) {
        logger.warning(QStringLiteral("the server closed the socket with a close code Qt refuses; "
                                      "backing off as for an overloaded server"));
        reason = QStringLiteral("UnsupportedCloseCode");
        initial = m_backoff.initialForOverload();
    } else if (code == QWebSocketProtocol::CloseCodeTooMuchData) {
        // Qt closes with 1009 when a message or frame is over our limit; the
        // service itself never sends it.
        logger.error(QStringLiteral("a server message was larger than the limit of %1 bytes; reconnecting")
                         .arg(m_options.maxIncomingMessageSize));
        reason = QStringLiteral("MessageTooLarge");
        initial = m_backoff.initialForServerReason(QString());
    } else {
        if (code == 1000 || code == 1001 || code == 1005 || code == 4040)
            logger.info(QStringLiteral("socket closed with code %1").arg(code));
        else
            logger.warning(QStringLiteral("socket closed with code %1").arg(code));
        reason = describeClose(m_socket);
        initial = m_backoff.initialForServerReason(serverReason);
    }
    const auto life = m_guard.life();
    auto failed = endSocket(reason, false);
    if (!life)
        return;
    scheduleReconnect(m_backoff.next(initial, random()));
    settle(std::move(failed));
}

// Tears down the socket, if there is one, and returns the requests that failed with it. They are
// not settled here, because resuming a caller may re-enter or destroy the client: callers arrange
// what happens next, then settle them as their last step. The state signal may destroy the client
// too, so nothing but a local is used after it, and callers check for life on return.
std::vector<RequestOutcome> RealtimeClient::endSocket(std::optional<QString> reason, bool sendClose)
{
    ++m_generation;
    m_inactivityTimer.stop();
    m_tokenTimer.stop();
    m_tokenWait = TokenWait::None;
    if (QWebSocket *socket = std::exchange(m_socket, nullptr)) {
        // Closing or aborting below can emit signals; with the connections to this client gone,
        // they cannot come back into onClosed().
        socket->disconnect(this);
        if (sendClose && socket->state() == QAbstractSocket::ConnectedState) {
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal, reason.value_or(QString()));
            // The socket normally deletes itself once disconnected. QPointer turns null in that
            // case, so the timer acts only on a socket whose handshake is still hanging.
            m_scheduler.schedule(closingGrace, [socket = QPointer<QWebSocket>(socket)] {
                if (socket)
                    socket->deleteLater();
            });
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    auto failed = m_session.endSocket(std::move(reason));
    // Connecting stands for all the time without an open connection, including a back-off and a
    // quiet period.
    setState(WebSocketState::Connecting);
    return failed;
}

// For closes the client itself decides on. The caller chooses where the back-off starts. The
// client may be gone on return, so callers must leave without touching it.
void RealtimeClient::closeAndReconnect(const QString &reason, Duration initialDelay)
{
    const auto life = m_guard.life();
    auto failed = endSocket(reason, true);
    if (!life)
        return;
    scheduleReconnect(m_backoff.next(initialDelay, random()));
    settle(std::move(failed));
}

// Closes the socket when the idle policy allows it, judging by three facts: whether there is a
// token, whether one is being waited for, and whether every query and request has been answered.
// Called after each message that was handled to the end, since that is when the last answer may
// have arrived.
void RealtimeClient::goQuietIfIdle()
{
    if (m_quiet || !m_socket)
        return;
    SignedOutIdlePolicy::Facts facts;
    facts.hasAuthToken = m_session.authToken().has_value();
    facts.awaitingToken = m_tokenWait != TokenWait::None;
    facts.settled = m_session.isSettled() && m_pending.empty();
    if (!m_options.signedOutIdle.mayGoQuiet(facts))
        return;
    logger.info(QStringLiteral("signed out and every query answered; closing the socket until it is needed"));
    const auto life = m_guard.life();
    // A deliberate close: the next Connect reports no close reason, and
    // nothing was in flight to fail.
    auto failed = endSocket(std::nullopt, true);
    if (!life)
        return;
    m_reconnectTimer.stop();
    m_backoff.reset();
    m_quiet = true;
    // Reopens the socket after the interval so that query results do not stay old indefinitely.
    // Once everything is answered again, onText() brings the client back here, and the cycle
    // repeats.
    m_quietRefresh.start(m_options.signedOutIdle.refreshInterval,
                         [this] { callSafely(logger, "quiet refresh timer", [&] { leaveQuiet("refreshing"); }); });
    settle(std::move(failed));
}

void RealtimeClient::leaveQuiet(const char *why)
{
    logger.info(QStringLiteral("opening the quiet socket again (%1)").arg(QLatin1String(why)));
    // Cleared before opening, so that a start() called from a state handler does not open a second
    // socket.
    m_quiet = false;
    m_quietRefresh.stop();
    openSocket();
}

void RealtimeClient::scheduleReconnect(Duration delay)
{
    logger.info(QStringLiteral("reconnecting in %1 ms")
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
    // openSocket() stops this timer, so a restart during the delay does not lead to a second
    // socket later.
    m_reconnectTimer.start(delay, [this] { callSafely(logger, "reconnect timer", [&] { openSocket(); }); });
}

// Times what is left until the deadline. With a timeout of 30 s, armed at 0 and a message at 20,
// the timer still fires at 30; only 10 s of silence have passed, so checkInactivity() arms it
// again for 20 s, to fire at 50. A deadline already past gives zero instead of a negative delay.
void RealtimeClient::armInactivity()
{
    const quint64 generation = m_generation;
    const Duration remaining = m_lastMessageAt + m_options.inactivityTimeout - m_scheduler.now();
    m_inactivityTimer.start(std::max(remaining, Duration::zero()), [this, generation] {
        callSafely(logger, "inactivity timer", [&] { checkInactivity(generation); });
    });
}

void RealtimeClient::checkInactivity(quint64 generation)
{
    if (generation != m_generation)
        return;
    // Messages only move the deadline; the timer re-arms for what is left.
    if (m_scheduler.now() - m_lastMessageAt < m_options.inactivityTimeout) {
        armInactivity();
        return;
    }
    logger.warning(QStringLiteral("no message from the server for %1 s; reconnecting")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(m_options.inactivityTimeout).count()));
    closeAndReconnect(QStringLiteral("InactiveServer"), m_backoff.initialForClientClose());
}

void RealtimeClient::onProtocolError(const char *what)
{
    logger.error(QStringLiteral("invalid server message, closing the socket: %1").arg(QString::fromUtf8(what)));
    closeAndReconnect(QStringLiteral("InvalidServerMessage"), m_backoff.initialForServerReason(QString()));
}

// Sends what the session has queued. The messages are taken out before the socket is tested, so
// those queued without an open connection are not held back here for a later one.
void RealtimeClient::flush()
{
    if (!m_session.hasOutgoing())
        return;
    const auto messages = m_session.takeOutgoing();
    if (!m_socket || !m_session.isSocketOpen())
        return;
    for (const auto &text : messages) {
        // A result of zero or less means the text was not sent. closeAndReconnect() replaces the
        // socket and may end the client, so the remaining messages are abandoned with it.
        if (m_socket->sendTextMessage(QString::fromStdString(text)) <= 0) {
            logger.warning(QStringLiteral("sending failed; reconnecting"));
            closeAndReconnect(QStringLiteral("FailedToSendMessage"), m_backoff.initialForClientClose());
            return;
        }
    }
}

// Emits on a real change only. Receivers may destroy the client, hence the life checks after calls
// that lead here.
void RealtimeClient::setState(WebSocketState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT webSocketStateChanged(state);
}

void RealtimeClient::onText(quint64 generation, const QString &text)
{
    if (generation != m_generation)
        return;
    m_lastMessageAt = m_scheduler.now();

    SyncSession::Effects effects;
    try {
        // Text that cannot be decoded and a message the session rejects both throw ProtocolError,
        // and both cost the connection.
        effects = m_session.receive(decodeServerMessage(text.toStdString()));
    } catch (const ProtocolError &e) {
        onProtocolError(e.what());
        return;
    }
    const auto life = m_guard.life();
    // Whatever the session queued in response goes out before any handler runs, so slow handlers
    // do not delay it.
    flush();
    if (!life)
        return;

    // Reset when the session reports the connection healthy, not on connecting. A server that
    // accepts sockets and drops them again therefore still meets growing delays.
    if (effects.connectionHealthy)
        m_backoff.reset();
    if (effects.unknownType)
        logger.debug(QStringLiteral("ignoring unknown server message type"));
    if (effects.fatalError) {
        // The text may quote the request, so it stays out of the log.
        logger.error(QStringLiteral("the server reported a fatal error; reconnecting"));
        closeAndReconnect(QStringLiteral("FatalError"), m_backoff.initialForServerReason(QString()));
        return;
    }
    if (effects.authRefused) {
        handleAuthRefused();
        return;
    }
    if (effects.authConfirmed) {
        m_authRefusals = 0;
        scheduleTokenRefresh();
        Q_EMIT authenticationChanged(true);
        if (!life)
            return;
    }
    // Subscribers get their new results before the finished requests resume, so a caller returning
    // from a mutation finds the changes from this message already delivered.
    deliver(effects.changedQueries);
    if (!life)
        return;
    settle(std::move(effects.completed));
    // A handler may have replaced the socket. Idleness is then judged when the new one has had its
    // answers.
    if (!life || generation != m_generation)
        return;
    goQuietIfIdle();
}

void RealtimeClient::handleAuthRefused()
{
    ++m_authRefusals;
    logger.warning(QStringLiteral("the server refused the token (%1 in a row)").arg(m_authRefusals));
    const auto life = m_guard.life();
    // A deliberate restart: the next Connect reports no close reason.
    auto failed = endSocket(std::nullopt, true);
    if (!life)
        return;
    // The count covers refusals in a row; a confirmed token, a newly set one or a sign-out returns
    // it to zero. With a limit of 2, the first refusal asks for another token and the second drops
    // authentication. Without a refresher, the first one already does.
    if (m_authRefusals >= m_options.maxAuthRefusals || !m_refresher) {
        // Scheduled before dropAuth(), whose signal may destroy the client. The delay runs through
        // the event loop, so the token is gone by the time the new socket opens.
        scheduleReconnect(Duration::zero());
        dropAuth();
        if (!life)
            return;
    } else {
        waitForFreshToken(TokenWait::BeforeReconnect, m_generation);
        if (!life)
            return;
    }
    settle(std::move(failed));
}

void RealtimeClient::scheduleTokenRefresh()
{
    m_proactiveRefresh.stop();
    const auto &token = m_session.authToken();
    if (!token || !m_refresher)
        return;
    const auto lifetime = tokenLifetime(*token);
    if (!lifetime) {
        logger.info(QStringLiteral("the token declares no usable lifetime; no proactive refresh"));
        return;
    }
    // tokenLifetime() bounds the lifetime, so the subtraction cannot
    // overflow; 20 days is also what a system timer can hold in milliseconds.
    constexpr Duration longest = std::chrono::hours(24 * 20);
    // A lifetime of 60 minutes with a leeway of 10 refreshes after 50. A lifetime shorter than the
    // leeway gives a negative difference, which becomes zero: refresh right away. One of 60 days
    // is cut to 20.
    const Duration delay = std::clamp(*lifetime - m_options.tokenRefreshLeeway, Duration::zero(), longest);
    const quint64 epoch = m_authEpoch;
    m_proactiveRefresh.start(delay, [this, epoch] {
        detach(refreshConfirmedToken(epoch), logger, "proactive token refresh");
    });
}

// Renews a token while its socket keeps working, so failure is harmless for now and the current
// token stays. A missing or unchanged token also leaves things as they are. The epoch drops the
// answer if the application set or cleared the token in the meantime.
QCoro::Task<void> RealtimeClient::refreshConfirmedToken(quint64 authEpoch)
{
    const auto life = m_guard.life();
    std::optional<QString> token;
    try {
        token = co_await m_refresher();
    } catch (...) {
        if (life)
            logger.warning(QStringLiteral("the token refresh failed; keeping the current token"));
        co_return;
    }
    if (!life || authEpoch != m_authEpoch || !m_session.authToken())
        co_return;
    // Sent on the live socket; the server's acceptance re-arms the refresh.
    if (token && token != m_session.authToken())
        applyToken(token);
}

// Every token change passes through here. The proactive refresh was timed for the old token, so a
// different one stops it. Only the loss of a token is announced here; authenticationChanged(true)
// waits in onText() for the server to confirm.
void RealtimeClient::applyToken(std::optional<QString> token)
{
    if (token != m_session.authToken())
        m_proactiveRefresh.stop();
    const bool had = m_session.authToken().has_value();
    m_session.setAuthToken(std::move(token));
    flush();
    if (had && !m_session.authToken())
        Q_EMIT authenticationChanged(false);
}

void RealtimeClient::dropAuth()
{
    if (!m_session.authToken())
        return;
    logger.warning(QStringLiteral("dropping the connection's authentication"));
    m_authRefusals = 0;
    applyToken(std::nullopt);
}

// The order counts. Raising the epoch first makes refreshes under way discard their answers; the
// token is applied before start(), so a socket opened there already has it; and a socket waiting
// for a token is released last, to go on with this one.
void RealtimeClient::setAuthToken(const QString &token)
{
    ++m_authEpoch;
    m_authRefusals = 0;
    // Fresh for the next socket only if no socket is using it yet.
    m_tokenFresh = !m_session.isSocketOpen();
    applyToken(token);
    start();
    releaseTokenWait();
}

// A socket waiting for a refreshed token goes on with the one set now.
void RealtimeClient::releaseTokenWait()
{
    const TokenWait wait = std::exchange(m_tokenWait, TokenWait::None);
    if (wait == TokenWait::None)
        return;
    m_tokenTimer.stop();
    goOnAfterTokenWait(wait);
}

// Raises the epoch like setAuthToken(), so a refresh under way cannot sign the client in again,
// but does not start the client. A socket waiting for a token goes on without one.
void RealtimeClient::clearAuth()
{
    ++m_authEpoch;
    m_authRefusals = 0;
    m_tokenFresh = false;
    const auto life = m_guard.life();
    applyToken(std::nullopt);
    if (!life)
        return;
    releaseTokenWait();
}

Subscription RealtimeClient::subscribeValues(const QString &udfPath, const std::optional<AnyCodable::Object> &args,
                                             ValueHandler onValue, ErrorHandler onError)
{
    Q_ASSERT(QThread::currentThread() == thread());
    auto control = std::make_shared<SubscriptionControl>();
    std::string argsJson;
    try {
        // Absent arguments are sent as an empty object. Encoding comes before start() and
        // addSubscriber(), so arguments that cannot be encoded leave the session untouched.
        argsJson = toWireJson(args ? AnyCodable(*args) : AnyCodable(AnyCodable::Object{}));
    } catch (const coding::EncodingError &e) {
        // The stream fails instead of the call.
        control->active = false;
        QMetaObject::invokeMethod(this,
                                  guarded(logger, "RealtimeClient::subscriptionEncodingFailed",
                                          [onError = std::move(onError), message = e.description()] {
                                              if (onError)
                                                  runHandler(std::nullopt,
                                                             [&] { onError(ClientError::internal(message)); });
                                          }),
                                  Qt::QueuedConnection);
        return Subscription(control);
    }

    start();
    // Subscribers may share one query. When it was already running, added is false and no new
    // answer need come, which is why its current result is handed over further down.
    const auto subscribed = m_session.addSubscriber(udfPath, std::move(argsJson));
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->queryId = subscribed.queryId;
    subscriber->onValue = std::move(onValue);
    subscriber->onError = std::move(onError);
    subscriber->control = control;
    m_subscribers[subscribed.queryId].push_back(subscriber);
    // Called from ~Subscription, which must not throw.
    control->cancel = [this, life = m_guard.life(), weak = std::weak_ptr<Subscriber>(subscriber)] {
        auto s = weak.lock();
        if (life && s)
            callSafely(logger, "unsubscribing", [&] { endSubscriber(s); });
    };
    flush();

    // A query already running has a result to share; hand it over from the
    // event loop, so the caller holds its Subscription first.
    if (!subscribed.added && m_session.result(subscribed.queryId)) {
        QMetaObject::invokeMethod(this,
                                  guarded(logger, "RealtimeClient::firstResultForNewSubscriber",
                                          [this, weak = std::weak_ptr<Subscriber>(subscriber)] {
                                              auto s = weak.lock();
                                              // The subscription may have been cancelled before
                                              // this queued call runs, or deliver() may have
                                              // served it already. Without the second test it
                                              // would get the same result twice.
                                              if (!s || !s->control->active || !s->awaitingFirst)
                                                  return;
                                              if (const QueryOutcome *current = m_session.result(s->queryId)) {
                                                  const QueryOutcome outcome = *current;
                                                  deliverTo(s, outcome);
                                              }
                                          }),
                                  Qt::QueuedConnection);
    }
    return Subscription(control);
}

void RealtimeClient::deliver(const std::vector<QueryId> &changed)
{
    const auto life = m_guard.life();
    for (const QueryId id : changed) {
        auto it = m_subscribers.find(id);
        if (it == m_subscribers.end())
            continue;
        const QueryOutcome *current = m_session.result(id);
        // A query reported as changed may have lost its result through an earlier handler in this
        // loop.
        if (!current)
            continue;
        // Handlers may subscribe, unsubscribe or change the session: work on
        // copies.
        const QueryOutcome outcome = *current;
        const auto subscribers = it->second;
        for (const auto &s : subscribers) {
            // Tested right before each call, because a handler earlier in the copied list may have
            // cancelled this one. The copy also keeps the subscriber objects alive meanwhile.
            if (s->control->active)
                deliverTo(s, outcome);
            if (!life)
                return;
        }
    }
}

void RealtimeClient::deliverTo(const std::shared_ptr<Subscriber> &subscriber, const QueryOutcome &outcome)
{
    subscriber->awaitingFirst = false;
    const QueryId queryId = subscriber->queryId;
    if (const auto *value = std::get_if<AnyCodable>(&outcome)) {
        const auto life = m_guard.life();
        // A handler that throws keeps its subscription.
        bool keep = true;
        if (subscriber->onValue)
            runHandler(queryId, [&] { keep = subscriber->onValue(*value); });
        if (!keep && life)
            endSubscriber(subscriber);
        return;
    }
    // An error ends the subscription. Error and handler are copied and the subscriber removed
    // before the handler runs, so it may subscribe again or destroy the client; no member is used
    // after it.
    const ClientError error = std::get<ClientError>(outcome);
    auto onError = subscriber->onError;
    endSubscriber(subscriber);
    if (onError)
        runHandler(queryId, [&] { onError(error); });
}

// Takes a subscriber out of both the local list and the session. The query's entry goes with its
// last subscriber, so deliver() finds no empty lists, and a flush follows only if the session
// reports a change.
void RealtimeClient::endSubscriber(const std::shared_ptr<Subscriber> &subscriber)
{
    subscriber->control->active = false;
    subscriber->control->cancel = nullptr;
    auto it = m_subscribers.find(subscriber->queryId);
    if (it == m_subscribers.end())
        return;
    auto &list = it->second;
    std::erase(list, subscriber);
    if (list.empty())
        m_subscribers.erase(it);
    if (m_session.removeSubscriber(subscriber->queryId))
        flush();
}

QCoro::Task<AnyCodable> RealtimeClient::mutationValue(QString udfPath, AnyCodable::Object args)
{
    return request(RequestKind::Mutation, std::move(udfPath), std::move(args));
}

QCoro::Task<AnyCodable> RealtimeClient::actionValue(QString udfPath, AnyCodable::Object args)
{
    return request(RequestKind::Action, std::move(udfPath), std::move(args));
}

// Arguments that cannot be encoded throw before anything is registered, and the exception reaches
// whoever awaits the task. Starting comes next, so a request also wakes a quiet client.
QCoro::Task<AnyCodable> RealtimeClient::request(RequestKind kind, QString udfPath, AnyCodable::Object args)
{
    Q_ASSERT(QThread::currentThread() == thread());
    std::string argsJson = toWireJson(AnyCodable(std::move(args)));
    start();
    const RequestId id = m_session.addRequest(kind, udfPath, std::move(argsJson));
    const OneShot<AnyCodable> pending;
    // Registered before the flush: if sending fails, the socket is ended at once and settle() must
    // already find this entry.
    m_pending.emplace(id, pending);
    flush();
    // From here on only locals are used, since the client may be destroyed before the answer
    // arrives. The destructor then fails the request.
    auto answered = pending.wait();
    AnyCodable value = co_await answered;
    co_return value;
}

void RealtimeClient::settle(std::vector<RequestOutcome> outcomes)
{
    // Take every waiter first: resuming one may re-enter or destroy the client.
    std::vector<std::pair<OneShot<AnyCodable>, RequestOutcome>> ready;
    ready.reserve(outcomes.size());
    for (auto &o : outcomes) {
        auto it = m_pending.find(o.requestId);
        // Outcomes nobody waits for are skipped.
        if (it == m_pending.end())
            continue;
        ready.emplace_back(std::move(it->second), std::move(o));
        m_pending.erase(it);
    }
    // Works on the local list alone, so it can finish even if one of the resumed callers destroys
    // the client.
    for (auto &[pending, outcome] : ready) {
        if (auto *value = std::get_if<AnyCodable>(&outcome.outcome))
            pending.set(std::move(*value));
        else
            pending.fail(std::make_exception_ptr(std::get<ClientError>(outcome.outcome)));
    }
}

} // namespace zelm::realtime

#include "moc_RealtimeClient.cpp"
