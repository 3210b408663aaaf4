#pragma once

#include "platform/notifications/DesktopNotifications.h"

#include <QObject>

#include <QCoro/QCoroTask>

namespace zelm::notifications {

class ApprovalDecisions;
class NotificationOpener;

// What a click on a notification does, by the action chosen: Approve and
// Reject decide the approval (nothing without one), "Open thread" and the
// click itself open the notification's destination. Main thread.
class NotificationResponder : public QObject {
    Q_OBJECT
public:
    NotificationResponder(ApprovalDecisions &decisions, NotificationOpener &opener, QObject *parent = nullptr);

    QCoro::Task<void> respond(platform::NotificationResponse response);

Q_SIGNALS:
    // The response has been handled, whatever it did.
    void handled(const QString &requestIdentifier);

private:
    ApprovalDecisions &m_decisions;
    NotificationOpener &m_opener;
};

} // namespace zelm::notifications
