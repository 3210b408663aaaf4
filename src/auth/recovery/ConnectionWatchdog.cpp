#include "auth/recovery/ConnectionWatchdog.h"

#include "auth/recovery/ConnectionCoordinator.h"
#include "auth/recovery/WebSocketStateSource.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

namespace zelm::auth {

namespace {
const Logger logger("connection-watchdog");
}

ConnectionWatchdog::ConnectionWatchdog(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_stallTimer(*m_deps.scheduler)
{
}

ConnectionWatchdog::~ConnectionWatchdog() { disconnect(m_subscription); }

void ConnectionWatchdog::start()
{
    stop();
    // The client reports changes only: a socket already stuck connecting
    // would never report one, so read where it stands now.
    m_isConnected = m_deps.socket->webSocketState() == realtime::WebSocketState::Connected;
    m_deps.coordinator->start(m_isConnected);
    m_subscription = connectGuarded(m_deps.socket, &WebSocketStateSource::webSocketStateChanged, this, logger,
                                    "ConnectionWatchdog::webSocketStateChanged",
                                    [this](realtime::WebSocketState state) { onState(state); });
    if (!m_isConnected)
        armStallTimer();
}

void ConnectionWatchdog::stop()
{
    disconnect(m_subscription);
    m_subscription = {};
    cancelStallTimer();
    m_isConnected = false;
    m_deps.coordinator->stop();
}

void ConnectionWatchdog::onState(realtime::WebSocketState state)
{
    if (state == realtime::WebSocketState::Connected) {
        m_isConnected = true;
        cancelStallTimer();
        m_deps.coordinator->handle(ConnectionInput::socketConnected());
    } else {
        m_isConnected = false;
        armStallTimer();
        m_deps.coordinator->handle(ConnectionInput::socketConnecting());
    }
}

void ConnectionWatchdog::armStallTimer()
{
    // A countdown already running is not postponed by further connecting states.
    if (m_stallTimer.isActive())
        return;
    m_stallTimer.start(stallTimeout, [this] { callSafely(logger, "stall timer", [this] { stallTimerFired(); }); });
}

void ConnectionWatchdog::cancelStallTimer() { m_stallTimer.stop(); }

void ConnectionWatchdog::stallTimerFired()
{
    // Fired timers are no longer active, so the next connecting state arms
    // a new one; after a stall the coordinator's own retries recheck.
    if (m_isConnected)
        return;
    if (!m_deps.isSynced || !m_deps.isSynced()) {
        logger.debug(QStringLiteral("socket stalled while not synced — dropped"));
        return;
    }
    m_deps.coordinator->handle(ConnectionInput::socketStalled());
}

} // namespace zelm::auth

#include "moc_ConnectionWatchdog.cpp"
