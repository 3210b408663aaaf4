/*
 * Carries out an Approve or Reject pressed on a notification. decide() checks that the sign-in
 * which posted the notification is still current, waits a bounded time to learn whether
 * attribution is supported, and sends the decision to the backend. Success clears the notification
 * and refreshes what depends on it; failure is logged and raises a follow-up. The coroutines carry
 * a life taken from one guard, because the object may be destroyed while they are suspended.
 */
#include "notifications/ApprovalDecisions.h"

#include "backend/realtime/ConvexClient.h"
#include "core/Coro.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "notifications/AppLogSubsystem.h"
#include "notifications/ApprovalNotifier.h"
#include "notifications/NotificationInboxStore.h"
#include "platform/notifications/DesktopNotifications.h"

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
using Level = auth::AnalyticsSink::Level;

// The texts that differ between the two decisions; the failure prefix ends in a colon and a space
// because the exception text is appended to it.
struct Wording {
    const char *event;
    const char *failurePrefix;
    const char *followUpTitle;
};

Wording wordingOf(ApprovalDecisions::Decision decision)
{
    if (decision == ApprovalDecisions::Decision::approve)
        return {"notification_approve_action", "Failed to approve from notification: ", "Couldn't approve"};
    return {"notification_reject_action", "Failed to reject from notification: ", "Couldn't reject"};
}
} // namespace

ApprovalDecisions::ApprovalDecisions(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler)
{
}

ApprovalDecisions::~ApprovalDecisions() = default;

QCoro::Task<std::optional<bool>> ApprovalDecisions::awaitAttribution(TaskLife life)
{
    const MonotonicTime deadline = m_scheduler.now() + attributionWaitBound;
    for (;;) {
        // A missing callback counts as a known "no", so the decision goes out without waiting.
        const std::optional<bool> supported =
            m_deps.attributionSupported ? m_deps.attributionSupported() : std::optional<bool>(false);
        if (supported)
            co_return supported;
        // Tested after asking, so the callback is asked at least once and once more when the
        // deadline has passed; with a poll every 25 ms and a bound of 10 s that is about 400
        // sleeps at most.
        if (m_scheduler.now() >= deadline)
            co_return std::nullopt;
        co_await zelm::sleep(m_scheduler, attributionPoll, life.token());
    }
}

QCoro::Task<ApprovalDecisions::Outcome> ApprovalDecisions::decide(Decision decision, QString approvalId,
                                                                  QString requestIdentifier)
{
    TaskLife life = m_guard.life();
    const Wording wording = wordingOf(decision);
    // Only the sign-in that posted the notification may decide it.
    const auto posted = m_deps.notifier ? m_deps.notifier->lifetimeOf(requestIdentifier) : std::nullopt;
    // The notifier has no record after a withdrawal or a reset, so a second press on an approval
    // already decided ends here too.
    if (!posted || !posted->isCurrent()) {
        logger.error(QStringLiteral("Decision on approval refused — its notification belongs to another sign-in"));
        if (m_deps.desktop)
            m_deps.desktop->remove({requestIdentifier});
        co_return Outcome::refused;
    }
    // Read before the wait, so it names the episode open at the press and not one opened up to ten
    // seconds later.
    const std::optional<QString> foreground =
        m_deps.foregroundSessionId ? m_deps.foregroundSessionId() : std::optional<QString>();
    // The failure is kept and handled below because C++ allows no co_await inside a catch block,
    // and the follow-up must be awaited.
    std::exception_ptr failure;
    try {
        auto wait = awaitAttribution(life);
        const std::optional<bool> supported = co_await std::move(wait);
        if (!life)
            co_return Outcome::failed;
        if (!supported)
            logger.notice(QStringLiteral("Attribution support still unknown — deciding without it"));
        // The sign-in may have changed during the wait, so it is checked again right before
        // sending.
        if (!posted->isCurrent()) {
            if (m_deps.desktop)
                m_deps.desktop->remove({requestIdentifier});
            co_return Outcome::refused;
        }
        auto sending = send(decision, approvalId, supported.value_or(false), foreground);
        co_await std::move(sending);
    } catch (const Cancelled &) {
        // A cancellation while this object still lives did not come from its end, so it is treated
        // like any other failure and the user gets the follow-up.
        if (!life)
            co_return Outcome::failed;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!life)
        co_return Outcome::failed;
    if (failure) {
        m_deps.analytics.log(QString::fromLatin1(wording.failurePrefix) + describeException(failure), Level::Error,
                             appLogSubsystem);
        auto followUp = postFollowUp(decision, approvalId);
        co_await std::move(followUp);
        co_return Outcome::failed;
    }
    if (m_deps.inbox)
        m_deps.inbox->invalidate();
    m_deps.analytics.track(QString::fromLatin1(wording.event), {{QStringLiteral("approvalId"), approvalId}});
    if (m_deps.notifier)
        m_deps.notifier->withdraw(approvalId);
    // Also clears the follow-up that an earlier failed attempt on the same approval may have left.
    if (m_deps.desktop)
        m_deps.desktop->remove({requestIdentifier, followUpIdentifier(approvalId)});
    co_return Outcome::decided;
}

QCoro::Task<void> ApprovalDecisions::send(Decision decision, QString approvalId, bool attributed,
                                          std::optional<QString> foreground)
{
    TaskLife life = m_guard.life();
    std::optional<std::string> foregroundArgument;
    // Both attribution arguments stay unset unless the backend is known to take them; the episode
    // also needs to have been open at the press.
    if (attributed && foreground)
        foregroundArgument = foreground->toStdString();
    realtime::ConvexClient &client = m_deps.client();
    if (decision == Decision::approve) {
        std::optional<api::ApprovalsMutationsApproveActionDecisionPlatform> platform;
        if (attributed)
            platform = api::ApprovalsMutationsApproveActionDecisionPlatform::desktop;
        AnyCodable scope(std::string("single"));
        auto call = client.approvalsMutationsApproveAction(approvalId.toStdString(), std::move(scope), std::nullopt,
                                                           platform, foregroundArgument);
        co_await std::move(call);
    } else {
        std::optional<api::ApprovalsMutationsRejectActionDecisionPlatform> platform;
        if (attributed)
            platform = api::ApprovalsMutationsRejectActionDecisionPlatform::desktop;
        auto call = client.approvalsMutationsRejectAction(approvalId.toStdString(), platform, foregroundArgument);
        co_await std::move(call);
    }
    life.check();
}

QCoro::Task<void> ApprovalDecisions::postFollowUp(Decision decision, QString approvalId)
{
    TaskLife life = m_guard.life();
    if (!m_deps.desktop)
        co_return;
    platform::NotificationRequest request;
    // Depends on the approval id alone, so decide() can name it again to remove it: id "42" gives
    // "approval-failed-42".
    request.identifier = followUpIdentifier(approvalId);
    request.title = QString::fromLatin1(wordingOf(decision).followUpTitle);
    request.body = QStringLiteral("The request is still waiting. Open it to decide.");
    // Clicking opens the approval; no buttons, so it cannot fail twice.
    request.userInfo.insert(QStringLiteral("approvalId"), approvalId);
    auto add = m_deps.desktop->add(request);
    const std::optional<QString> error = co_await std::move(add);
    // m_deps belongs to the object, so it may be used after the wait only while the life holds.
    if (life && error)
        m_deps.analytics.log(QStringLiteral("Failed to deliver notification: ") + *error, Level::Error, appLogSubsystem);
}

} // namespace zelm::notifications

#include "moc_ApprovalDecisions.cpp"
