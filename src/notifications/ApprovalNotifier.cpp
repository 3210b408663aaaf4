/*
 * Turns successive lists of pending approvals into desktop notifications. receiveList() compares
 * each list with the ids of the one before, withdraws what has gone and starts a separate delivery
 * for each new id. A delivery asks the backend whether to go ahead, with retries, then send()
 * records the sign-in and post() hands the request to the desktop. That record, m_posted, is what
 * lifetimeOf() reads when a button is pressed and what withdraw() and reset() use to know which
 * notifications to remove.
 */
#include "notifications/ApprovalNotifier.h"

#include "backend/realtime/ConvexClient.h"
#include "core/Coro.h"
#include "core/ExceptionText.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "notifications/AppLogSubsystem.h"
#include "notifications/ApprovalNotificationPolicy.h"
#include "notifications/NotificationInboxStore.h"
#include "platform/notifications/DesktopNotifications.h"

#include <vector>

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
using Level = auth::AnalyticsSink::Level;
} // namespace

ApprovalNotifier::ApprovalNotifier(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler)
{
}

ApprovalNotifier::~ApprovalNotifier()
{
    m_deliveries.cancel();
}

void ApprovalNotifier::receiveList(const AnyCodable &list, const Lifetime &lifetime)
{
    // A late list from a superseded sign-in must not touch the ids kept for the current one.
    if (!lifetime.isCurrent())
        return;
    const auto *rows = list.array();
    // Returns before any id is compared, so a malformed list neither withdraws notifications nor
    // changes the baseline.
    if (!rows) {
        const QString type = QString::fromUtf8(list.jsonTypeName());
        logger.error(QStringLiteral("Approval list subscription: expected [AnyCodable], got %1").arg(type));
        m_deps.analytics.log(QStringLiteral("Approval list unexpected shape"), Level::Error, appLogSubsystem,
                             {{QStringLiteral("value_type"), type}});
        return;
    }
    std::vector<PendingApproval> approvals;
    approvals.reserve(rows->size());
    for (const auto &row : *rows) {
        if (auto approval = PendingApproval::parse(row))
            approvals.push_back(std::move(*approval));
    }
    const auto received = static_cast<qint64>(rows->size());
    const auto parsed = static_cast<qint64>(approvals.size());
    // With 5 rows of which 4 parse, the log says "dropped 1/5" and the 4 are still processed.
    if (parsed < received) {
        logger.error(QStringLiteral("Approval list dropped %1/%2 approvals due to parse failure")
                         .arg(received - parsed)
                         .arg(received));
        m_deps.analytics.log(QStringLiteral("Approval list parse drops"), Level::Error, appLogSubsystem,
                             {{QStringLiteral("dropped"), QString::number(received - parsed)},
                              {QStringLiteral("raw_count"), QString::number(received)}});
    }
    logger.notice(QStringLiteral("Approval list received %1 approvals, parsed %2").arg(received).arg(parsed));

    QSet<QString> currentIds;
    for (const auto &approval : approvals)
        currentIds.insert(approval.id);
    // Compares sets, so a list that only changes its order does not invalidate the inbox.
    if (currentIds != m_notifiedApprovalIds && m_deps.inbox)
        m_deps.inbox->invalidate();
    // An approval that left the list was decided (here or elsewhere): its
    // notification no longer asks anything.
    for (const auto &seen : m_notifiedApprovalIds) {
        if (!currentIds.contains(seen))
            withdraw(seen);
    }

    // A missing callback counts as not being on the page. The prefix test also covers paths below
    // "/approvals".
    const bool onApprovals = m_deps.isAppActive && m_deps.isAppActive() && m_deps.currentPath &&
                             m_deps.currentPath().startsWith(QStringLiteral("/approvals"));
    // Must run before the two fields are updated below, since it needs the previous list's ids and
    // whether there was one.
    const QSet<QString> toNotify = ApprovalNotificationPolicy::approvalIdsToNotify(
        currentIds, m_notifiedApprovalIds, m_hasLoadedInitialApprovals, onApprovals);
    for (const auto &approval : approvals) {
        if (toNotify.contains(approval.id))
            detach(deliver(approval, lifetime), logger, "ApprovalNotifier::deliver");
    }
    m_hasLoadedInitialApprovals = true;
    // Ids held back because the user was on the approvals page are stored as well, so leaving the
    // page does not announce them later.
    m_notifiedApprovalIds = currentIds;
}

// Called anew for each attempt of the retry loop; an exception from the backend call passes
// through and counts as a failed attempt there.
QCoro::Task<bool> ApprovalNotifier::shouldDeliver(QString approvalId)
{
    TaskLife life = m_guard.life();
    auto call = m_deps.client().notificationsLocalapprovalShouldDeliver(approvalId.toStdString());
    const bool answer = co_await std::move(call);
    life.check();
    co_return answer;
}

QCoro::Task<void> ApprovalNotifier::deliver(PendingApproval approval, Lifetime lifetime)
{
    TaskLife life = m_guard.life();
    // Joins two reasons to stop: the end of this object and m_deliveries, which reset() cancels.
    const LinkedCancellation stop(life.token(), m_deliveries);
    std::function<QCoro::Task<bool>()> isEligible = [this, id = approval.id] { return shouldDeliver(id); };
    std::function<QCoro::Task<void>(int)> wait =
        ApprovalNotificationPolicy::defaultWaitBeforeRetry(m_scheduler, stop.token());
    const CancellationToken stopToken = stop.token();
    // Holds its own copies of the approval and the sign-in, and tests the token once more right
    // before sending.
    std::function<void()> send = [this, approval, lifetime, stopToken] {
        if (!stopToken.isCancelled())
            this->send(approval, lifetime);
    };
    try {
        auto run = ApprovalNotificationPolicy::deliverIfCurrent(lifetime, isEligible, wait, send, stopToken);
        // Returns normally when the backend says no or the sign-in is superseded; it throws only
        // when the eligibility calls are used up or a wait is cancelled.
        co_await std::move(run);
    } catch (const Cancelled &) {
        co_return;
    } catch (...) {
        if (!life)
            co_return;
        logger.error(QStringLiteral("Local approval notification eligibility failed: %1")
                         .arg(describeException(std::current_exception())));
    }
}

void ApprovalNotifier::send(const PendingApproval &approval, const Lifetime &lifetime)
{
    // Recorded before posting starts, because the post suspends and a press or a withdrawal could
    // arrive meanwhile. A repeated post for the same approval takes over the newer sign-in.
    m_posted.insert_or_assign(requestIdentifier(approval.id), lifetime);
    detach(post(approval), logger, "ApprovalNotifier::post");
}

platform::NotificationRequest ApprovalNotifier::requestFor(const PendingApproval &approval)
{
    platform::NotificationRequest request;
    request.identifier = requestIdentifier(approval.id);
    request.title = approval.agentName + QStringLiteral(" needs approval");
    // An empty session title is treated like a missing one, leaving the subtitle unset.
    if (approval.sessionTitle && !approval.sessionTitle->isEmpty())
        request.subtitle = *approval.sessionTitle;
    request.body = approval.displayDescription();
    request.categoryIdentifier = QString::fromLatin1(category);
    request.threadIdentifier = QString::fromLatin1(thread);
    request.userInfo.insert(QStringLiteral("approvalId"), approval.id);
    // Optional ids are left out when unknown, so a reader of userInfo must expect the keys to be
    // missing.
    if (approval.sessionId)
        request.userInfo.insert(QStringLiteral("sessionId"), *approval.sessionId);
    if (approval.agentSlug)
        request.userInfo.insert(QStringLiteral("agentSlug"), *approval.agentSlug);
    request.playsSound = true;
    return request;
}

QCoro::Task<void> ApprovalNotifier::post(PendingApproval approval)
{
    TaskLife life = m_guard.life();
    // Without a desktop service nothing is shown and posted() is not emitted.
    if (!m_deps.desktop)
        co_return;
    auto add = m_deps.desktop->add(requestFor(approval));
    const std::optional<QString> error = co_await std::move(add);
    if (!life)
        co_return;
    if (error) {
        // Nothing was delivered, so the record goes; lifetimeOf() then answers none for this
        // request.
        m_posted.erase(requestIdentifier(approval.id));
        m_deps.analytics.log(QStringLiteral("Failed to deliver approval notification: ") + *error, Level::Error,
                             appLogSubsystem);
    }
    // Emitted after success and failure alike; the error is empty on success.
    Q_EMIT posted(approval.id, error);
}

void ApprovalNotifier::withdraw(const QString &approvalId)
{
    const QString identifier = requestIdentifier(approvalId);
    // Does nothing for an approval without a record. receiveList() relies on this, since ids from
    // the first list are remembered but were never announced.
    if (m_posted.erase(identifier) > 0 && m_deps.desktop)
        m_deps.desktop->remove({identifier});
}

// Returns a copy, so the caller can go on checking the sign-in across its own waits even after the
// record is erased.
std::optional<ApprovalNotifier::Lifetime> ApprovalNotifier::lifetimeOf(const QString &requestIdentifier) const
{
    const auto it = m_posted.find(requestIdentifier);
    if (it == m_posted.end())
        return std::nullopt;
    return it->second;
}

void ApprovalNotifier::reset()
{
    // Deliveries already running hold the old token and stop; the new token serves those started
    // after the reset.
    m_deliveries.cancel();
    m_deliveries = CancellationToken::create();
    m_notifiedApprovalIds.clear();
    // Makes the next list a baseline again, so approvals already pending then are not announced.
    m_hasLoadedInitialApprovals = false;
    // The identifiers are gathered before the map is cleared, then removed from the desktop in one
    // call.
    QStringList identifiers;
    for (const auto &[identifier, lifetime] : m_posted)
        identifiers << identifier;
    m_posted.clear();
    if (!identifiers.isEmpty() && m_deps.desktop)
        m_deps.desktop->remove(identifiers);
}

} // namespace zelm::notifications

#include "moc_ApprovalNotifier.cpp"
