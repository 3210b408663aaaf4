#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "core/TaskGuard.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace zelm::platform {
class DesktopNotifications;
}

namespace zelm::notifications {

// Notifications the web app asks for ("sendNotification"): each one new
// (never replacing another), grouped by its session. One that names the
// approval category carries no approval, so of that category's buttons it
// shows "Open thread" only. Main thread.
class LocalNotifications : public QObject {
    Q_OBJECT
public:
    LocalNotifications(platform::DesktopNotifications *desktop, auth::AnalyticsSink analytics,
                       QObject *parent = nullptr);
    ~LocalNotifications() override;

    // Returns at once with the request's identifier; delivery follows.
    QString send(const QString &title, const QString &body, const std::optional<QString> &category,
                 const std::optional<QString> &sessionId, const std::optional<QString> &destinationPath);

Q_SIGNALS:
    void delivered(const QString &identifier, const std::optional<QString> &error);

private:
    QCoro::Task<void> post(QString identifier, QString title, QString body, QString category,
                           std::optional<QString> sessionId, std::optional<QString> destinationPath);

    platform::DesktopNotifications *m_desktop;
    auth::AnalyticsSink m_analytics;
    TaskGuard m_guard;
};

} // namespace zelm::notifications
