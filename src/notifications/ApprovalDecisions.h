#pragma once

#include "auth/recovery/AnalyticsSink.h"
#include "core/Clock.h"
#include "core/TaskGuard.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace zelm::platform {
class DesktopNotifications;
}

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::notifications {

class ApprovalNotifier;
class NotificationInboxStore;

// Approve and Reject pressed on an approval notification: the decision goes
// to the backend (with the desktop's attribution when the backend takes it)
// only for a notification of the current sign-in. A decided approval's
// notification is withdrawn; a failed one raises a follow-up notification
// that opens the approval. Main thread.
class ApprovalDecisions : public QObject {
    Q_OBJECT
public:
    enum class Decision { approve, reject };
    enum class Outcome { decided, failed, refused };

    struct Dependencies {
        std::function<realtime::ConvexClient &()> client;
        ApprovalNotifier *notifier = nullptr;
        NotificationInboxStore *inbox = nullptr;
        platform::DesktopNotifications *desktop = nullptr;
        auth::AnalyticsSink analytics;
        // Whether the backend takes the attribution arguments; none until the
        // version check has decided.
        std::function<std::optional<bool>()> attributionSupported;
        // The foreground episode open now, if any.
        std::function<std::optional<QString>()> foregroundSessionId;
    };

    static constexpr Duration attributionPoll = std::chrono::milliseconds(25);
    // After this the decision goes out without attribution.
    static constexpr Duration attributionWaitBound = std::chrono::seconds(10);

    ApprovalDecisions(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~ApprovalDecisions() override;

    // `requestIdentifier` is the pressed notification's.
    QCoro::Task<Outcome> decide(Decision decision, QString approvalId, QString requestIdentifier);

    static QString followUpIdentifier(const QString &approvalId) { return QStringLiteral("approval-failed-") + approvalId; }

private:
    QCoro::Task<std::optional<bool>> awaitAttribution(TaskLife life);
    QCoro::Task<void> send(Decision decision, QString approvalId, bool attributed, std::optional<QString> foreground);
    QCoro::Task<void> postFollowUp(Decision decision, QString approvalId);

    Dependencies m_deps;
    Scheduler &m_scheduler;
    TaskGuard m_guard;
};

} // namespace zelm::notifications
