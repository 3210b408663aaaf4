#pragma once

// The desktop notification service for tests: keeps what is on screen as a
// notification server would (a request replaces one with the same
// identifier, withdrawn ones leave), records every request, and lets a test
// click a notification or one of its actions.
#include "platform/notifications/DesktopNotifications.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <vector>

namespace zelm::test {

class FakeDesktopNotifications final : public platform::DesktopNotifications {
    Q_OBJECT
public:
    using platform::DesktopNotifications::DesktopNotifications;

    void setCategories(const QList<platform::NotificationCategory> &categories) override;
    QCoro::Task<std::optional<QString>> add(platform::NotificationRequest request) override;
    void remove(const QStringList &identifiers) override;
    QCoro::Task<platform::NotificationAuthorization> authorization() override;
    QCoro::Task<bool> requestAuthorization() override;

    // The next add() fails with this text.
    std::optional<QString> refuseNext;
    platform::NotificationAuthorization status = platform::NotificationAuthorization::authorized;
    // requestAuthorization() throws this text.
    std::optional<QString> refuseRequest;

    // Every request added, in order (refused ones too).
    std::vector<platform::NotificationRequest> added;
    // What is on screen now, oldest first.
    std::vector<platform::NotificationRequest> shown;
    QStringList removed;
    QList<platform::NotificationCategory> categories;
    int categoryRegistrations = 0;

    const platform::NotificationRequest *shownById(const QString &identifier) const;
    // The user clicks the notification (default action) or one of its
    // actions; false when it is not on screen.
    bool click(const QString &identifier,
               const QString &action = QString::fromLatin1(platform::NotificationResponse::defaultAction));
};

} // namespace zelm::test
