#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"
#include "core/json/AnyCodable.h"
#include "notifications/PendingApproval.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

namespace zelm::platform {
class DesktopNotifications;
struct NotificationRequest;
} // namespace zelm::platform

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::notifications {

class NotificationInboxStore;

// Turns the pending-approvals list into desktop notifications: an approval
// new in the list (not the first list after sign-in, not while the user is on
// the approvals page) is posted once the backend confirms that this device
// delivers it. Each posted notification remembers the sign-in it belongs to;
// it is withdrawn once its approval leaves the list and at sign-out. Main
// thread.
class ApprovalNotifier : public QObject {
    Q_OBJECT
public:
    using Lifetime = auth::ZelmAuthPublicationLifetime;

    static constexpr const char *category = "APPROVAL";
    static constexpr const char *thread = "approvals";

    struct Dependencies {
        std::function<realtime::ConvexClient &()> client;
        platform::DesktopNotifications *desktop = nullptr;
        NotificationInboxStore *inbox = nullptr;
        std::function<bool()> isAppActive;
        // The active tab's path, "/" without one.
        std::function<QString()> currentPath;
        auth::AnalyticsSink analytics;
    };

    ApprovalNotifier(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~ApprovalNotifier() override;

    // One delivery of the approvals list, under the sign-in `lifetime`.
    void receiveList(const AnyCodable &list, const Lifetime &lifetime);
    // Sign-out: forget the baseline and withdraw every approval notification.
    void reset();
    // Withdraws the notification of a decided approval.
    void withdraw(const QString &approvalId);

    static QString requestIdentifier(const QString &approvalId) { return QStringLiteral("approval-") + approvalId; }
    // The sign-in a notification on screen was posted under; none when this
    // process did not post it.
    std::optional<Lifetime> lifetimeOf(const QString &requestIdentifier) const;

    const QSet<QString> &notifiedApprovalIds() const { return m_notifiedApprovalIds; }
    bool hasLoadedInitialApprovals() const { return m_hasLoadedInitialApprovals; }

    // The request posted for an approval.
    static platform::NotificationRequest requestFor(const PendingApproval &approval);

Q_SIGNALS:
    // An approval notification was posted (or refused: `error`).
    void posted(const QString &approvalId, const std::optional<QString> &error);

private:
    QCoro::Task<void> deliver(PendingApproval approval, Lifetime lifetime);
    void send(const PendingApproval &approval, const Lifetime &lifetime);
    QCoro::Task<void> post(PendingApproval approval);
    QCoro::Task<bool> shouldDeliver(QString approvalId);

    Dependencies m_deps;
    Scheduler &m_scheduler;
    QSet<QString> m_notifiedApprovalIds;
    bool m_hasLoadedInitialApprovals = false;
    std::map<QString, Lifetime> m_posted;
    TaskGuard m_guard;
    // Cancelled at sign-out: deliveries still waiting end.
    CancellationToken m_deliveries = CancellationToken::create();
};

} // namespace zelm::notifications
