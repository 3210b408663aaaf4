/*
 * Turns a click on a notification into one awaited call and then reports the response as handled.
 * The action identifier picks the call: approve and reject go to the decisions object, anything
 * unrecognised is treated like a plain click and goes to the opener.
 */
#include "notifications/NotificationResponder.h"

#include "core/TaskGuard.h"
#include "notifications/ApprovalCategory.h"
#include "notifications/ApprovalDecisions.h"
#include "notifications/NotificationOpener.h"

#include <QPointer>

namespace zelm::notifications {

NotificationResponder::NotificationResponder(ApprovalDecisions &decisions, NotificationOpener &opener,
                                             QObject *parent)
    : QObject(parent), m_decisions(decisions), m_opener(opener)
{
}

// The response is taken by value because the approval iterator and the action reference point into
// it across the waits.
QCoro::Task<void> NotificationResponder::respond(platform::NotificationResponse response)
{
    QPointer<NotificationResponder> self(this);
    const auto approval = response.userInfo.constFind(QStringLiteral("approvalId"));
    const bool hasApproval = approval != response.userInfo.constEnd();
    const QString &action = response.actionIdentifier;
    if (action == QLatin1String(ApprovalCategory::approveAction) ||
        action == QLatin1String(ApprovalCategory::rejectAction)) {
        // Without an approvalId nothing is decided, yet control still reaches the signal below.
        if (hasApproval) {
            const auto decision = action == QLatin1String(ApprovalCategory::approveAction)
                                      ? ApprovalDecisions::Decision::approve
                                      : ApprovalDecisions::Decision::reject;
            auto deciding = m_decisions.decide(decision, *approval, response.requestIdentifier);
            co_await std::move(deciding);
        }
    } else if (action == QLatin1String(ApprovalCategory::openThreadAction)) {
        auto opening = m_opener.openThread(response.userInfo);
        co_await std::move(opening);
    } else {
        auto opening = m_opener.openDefault(response.userInfo);
        co_await std::move(opening);
    }
    // The responder may be deleted during the wait, so members are out of reach unless this
    // pointer still holds.
    if (self)
        Q_EMIT self->handled(response.requestIdentifier);
}

} // namespace zelm::notifications

#include "moc_NotificationResponder.cpp"
