#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "auth/recovery/NetworkPathSource.h"

#include <QObject>
#include <QString>

#include <memory>

namespace zelm {
class NotificationCenter;
}

namespace zelm::auth {

// The app's one view of reachability: `isConnected` (a usable network path
// exists), and networkBecameReachable posted when the network comes back.
// Main thread; the source may report from any thread.
class NetworkMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
public:
    // Posted with no sender on a transition from not connected to connected.
    static inline const QString networkBecameReachable = QStringLiteral("com.zelm.ZelmAssistant.networkBecameReachable");

    // Starts the source at once; `notifications` must outlive the monitor.
    NetworkMonitor(std::unique_ptr<NetworkPathSource> source, NotificationCenter &notifications,
                   AnalyticsSink analytics, QObject *parent = nullptr);
    ~NetworkMonitor() override;

    // Over QNetworkInformation and the default notification centre.
    static NetworkMonitor &shared();

    // Starts true, so the first satisfied status changes nothing.
    bool isConnected() const { return m_isConnected; }

Q_SIGNALS:
    void isConnectedChanged(bool connected);

private:
    void apply(bool connected);

    bool m_isConnected = true;
    std::unique_ptr<NetworkPathSource> m_source;
    NotificationCenter &m_notifications;
    AnalyticsSink m_analytics;
};

} // namespace zelm::auth
