#pragma once

#include "notifications/NotificationInboxStore.h"
#include "notifications/NotificationManager.h"
#include "webview/tab/NotificationsBridge.h"

#include <QObject>

#include <cstdint>
#include <memory>

namespace zelm {
class LauncherBadge;
}

namespace zelm::platform {
class DesktopNotifications;
}

namespace zelm::app {

// The notifications of the running app: the desktop's notification server,
// the backend inbox, the badge on the launcher entry and the manager that
// ties them to the signed-in session. The tray reads the same count. One per
// process (a ServiceRoot instance). Main thread.
class NotificationServices : public QObject {
    Q_OBJECT
public:
    // On the desktop's notification server (a stand-in without a bus).
    NotificationServices();
    // On `desktop` (a nested root's test puts its own in place first).
    explicit NotificationServices(std::unique_ptr<platform::DesktopNotifications> desktop);
    ~NotificationServices() override;

    static NotificationServices &shared();

    notifications::NotificationManager &manager() { return *m_manager; }
    notifications::NotificationInboxStore &inbox() { return *m_inbox; }
    // The desktop's notification server (or its stand-in without a bus).
    platform::DesktopNotifications &desktop() { return *m_desktop; }
    std::int64_t badgeCount() const { return m_manager->badgeCount(); }

    // Once launching has finished: the approval actions, the answers to
    // clicks, the settings line.
    void start();

Q_SIGNALS:
    void badgeCountChanged(std::int64_t count);

private:
    std::unique_ptr<platform::DesktopNotifications> m_desktop;
    std::unique_ptr<LauncherBadge> m_launcher;
    std::unique_ptr<notifications::NotificationInboxStore> m_inbox;
    std::unique_ptr<notifications::NotificationManager> m_manager;
};

// The page's notifications and badge, through the shared services' manager.
class NotificationTabBridge final : public webview::NotificationsBridge {
public:
    void send(const QString &title, const QString &body, const std::optional<QString> &category,
              const std::optional<QString> &sessionId, const std::optional<QString> &destinationPath) override;
    void setBadge(const QString &count) override;
};

} // namespace zelm::app
