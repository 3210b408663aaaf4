#pragma once

#include "core/TaskGuard.h"
#include "platform/notifications/DesktopNotifications.h"
#include "platform/notifications/ShownNotifications.h"

#include <QDBusConnection>
#include <QHash>

#include <optional>

class OrgFreedesktopNotificationsInterface;
class QDBusMessage;
class QDBusServiceWatcher;

namespace zelm::platform {

// Notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous; the server's signals count only when they come from the
// server that showed the notification.
class FreedesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *objectPath = "/org/freedesktop/Notifications";

    explicit FreedesktopNotifications(QDBusConnection sessionBus, QObject *parent = nullptr);
    ~FreedesktopNotifications() override;

    void setCategories(const QList<NotificationCategory> &categories) override;
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override;
    void remove(const QStringList &identifiers) override;
    QCoro::Task<NotificationAuthorization> authorization() override;
    QCoro::Task<bool> requestAuthorization() override;

private Q_SLOTS:
    void onActionInvoked(const QDBusMessage &message);
    void onNotificationClosed(const QDBusMessage &message);

private:
    struct Capabilities {
        QString server;
        QStringList list;
    };
    // The server's capabilities, asked once per server; the error's text
    // when it cannot be reached.
    QCoro::Task<std::optional<QString>> fetchCapabilities();
    void onServerChanged(const QString &newOwner);
    void close(const QList<uint> &ids);

    QDBusConnection m_bus;
    OrgFreedesktopNotificationsInterface *m_server = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    QHash<QString, NotificationCategory> m_categories;
    std::optional<Capabilities> m_capabilities;
    ShownNotifications m_shown;
    TaskGuard m_guard;
};

} // namespace zelm::platform
