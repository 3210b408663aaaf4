#pragma once

#include "backend/realtime/Subscription.h"
#include "core/MissingDependencies.h"
#include "permissions/indicators/ReconnectNotification.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::permissions {

// The integrations that need reconnecting, followed live through
// "integrations/integrations:getReconnectNotifications". The list belongs to
// one signed-in account: a change of account empties it at once and follows
// the new account's list, so another account's integrations never show.
// Main thread.
class ReconnectNotificationsModel final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *queryPath = "integrations/integrations:getReconnectNotifications";

    struct Dependencies {
        // The shared backend client as it is when a subscription starts.
        std::function<realtime::ConvexClient &()> client;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("ReconnectNotificationsModel")).require("client", client).names();
        }
    };

    // Follows the list at once for `account` (an opaque key of the signed-in
    // account, e.g. its e-mail); none: signed out, nothing followed.
    ReconnectNotificationsModel(Dependencies dependencies, std::optional<QString> account,
                                QObject *parent = nullptr);
    ~ReconnectNotificationsModel() override;

    const QList<ReconnectNotification> &items() const { return m_items; }
    std::optional<QString> account() const { return m_account; }
    // For tests: a subscription is open.
    bool isFollowing() const { return m_subscription.isActive(); }

    // The signed-in account changed (sign-in, sign-out, switch): the list is
    // emptied and, when signed in, followed again for the new account. The
    // same account again changes nothing.
    void setAccount(std::optional<QString> account);

Q_SIGNALS:
    void itemsChanged();

private:
    void follow();
    void onValue(const AnyCodable &value, std::uint64_t epoch);
    void onEnded(std::uint64_t epoch);

    Dependencies m_deps;
    std::optional<QString> m_account;
    QList<ReconnectNotification> m_items;
    realtime::Subscription m_subscription;
    // Answers of an earlier subscription carry an older epoch.
    std::uint64_t m_epoch = 0;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

} // namespace zelm::permissions
