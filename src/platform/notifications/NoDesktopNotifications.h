#pragma once

#include "platform/notifications/DesktopNotifications.h"

namespace zelm::platform {

// Without a session bus: nothing is shown and nothing is answered.
class NoDesktopNotifications final : public DesktopNotifications {
    Q_OBJECT
public:
    using DesktopNotifications::DesktopNotifications;

    void setCategories(const QList<NotificationCategory> &) override {}
    QCoro::Task<std::optional<QString>> add(NotificationRequest request) override;
    void remove(const QStringList &) override {}
    QCoro::Task<NotificationAuthorization> authorization() override;
    QCoro::Task<bool> requestAuthorization() override;
};

} // namespace zelm::platform
