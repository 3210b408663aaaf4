/*
 * Turns the path source's reports into one connected flag, announced by a signal, a log line and
 * an analytics event when it changes. Reports may arrive on any thread, so each is queued to the
 * monitor's own thread, where the flag is compared and written without a lock.
 */
#include "auth/recovery/NetworkMonitor.h"

#include "auth/recovery/SystemNetworkPathSource.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/NotificationCenter.h"
#include "core/Safely.h"
#include "core/ServiceRoot.h"

#include <QMetaObject>

namespace zelm::auth {

namespace {
const Logger logger("network");
}

NetworkMonitor::NetworkMonitor(std::unique_ptr<NetworkPathSource> source, NotificationCenter &notifications,
                               AnalyticsSink analytics, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_notifications(notifications), m_analytics(std::move(analytics))
{
    m_source->start([this](NetworkPathSource::Status status) {
        // A path that still requires a connection counts as not connected.
        const bool connected = status == NetworkPathSource::Status::Satisfied;
        // Always a later main-thread turn, from whatever thread reported;
        // dropped with the monitor.
        QMetaObject::invokeMethod(
            this, guarded(logger, "NetworkMonitor::networkStatus", [this, connected] { apply(connected); }),
            Qt::QueuedConnection);
    });
}

// Cancelling first means no report can reach the handler, which holds a bare pointer to this
// monitor, while the members are being destroyed.
NetworkMonitor::~NetworkMonitor() { m_source->cancel(); }

NetworkMonitor &NetworkMonitor::shared()
{
    return ServiceRoot::current().instance<NetworkMonitor>([] {
        NotificationCenter &notifications = NotificationCenter::defaultCenter();
        AnalyticsSink analytics = AnalyticsSink::of(telemetry::Analytics::shared());
        return std::make_unique<NetworkMonitor>(std::make_unique<SystemNetworkPathSource>(), notifications,
                                                std::move(analytics));
    });
}

void NetworkMonitor::apply(bool connected)
{
    // Repeated statuses change nothing and log nothing.
    if (connected == m_isConnected)
        return;
    // Written before the signal, so a handler that calls isConnected() gets the new state.
    m_isConnected = connected;
    Q_EMIT isConnectedChanged(connected);
    const QString word = connected ? QStringLiteral("connected") : QStringLiteral("disconnected");
    logger.notice(QStringLiteral("Network status changed: %1").arg(word));
    m_analytics.log(QStringLiteral("Network status changed"), AnalyticsSink::Level::Info, QStringLiteral("network"),
                    {{QStringLiteral("connected"), connected ? QStringLiteral("true") : QStringLiteral("false")}});
    // The flag starts true, so starting online posts nothing; starting offline and then gaining a
    // path posts once, after the signal.
    if (connected)
        m_notifications.post(networkBecameReachable);
}

} // namespace zelm::auth

#include "moc_NetworkMonitor.cpp"
