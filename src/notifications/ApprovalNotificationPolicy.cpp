/*
 * Makes the decisions around approval notifications: which ids are new, whether one may still be
 * delivered, and where opening it leads. It keeps no state, so callers pass in the id sets, the
 * sign-in lifetime and the inbox items. Delivery is a retry loop around an eligibility question,
 * and the inbox lookup is a bounded poll beside a detached refresh. The items that lookup returns
 * suit destinationPath(), which applies the same matching rule through owningItem().
 */
#include "notifications/ApprovalNotificationPolicy.h"

#include "core/Logger.h"
#include "core/Safely.h"
#include "notifications/NotificationInboxStore.h"
#include "notifications/RetryDelay.h"

#include <QPointer>
#include <QUrl>

#include <exception>
#include <memory>

namespace zelm::notifications {

namespace {

const Logger logger("notifications");

QCoro::Task<void> sleepFor(Scheduler *scheduler, Duration delay, CancellationToken cancel)
{
    co_await zelm::sleep(*scheduler, delay, cancel);
}

// The flag is shared because the waiting caller may return before the refresh ends. If the refresh
// throws, the flag stays false and the caller's loop ends by its other conditions.
QCoro::Task<void> refreshThenMark(NotificationInboxStore *store, std::shared_ptr<bool> finished)
{
    auto refresh = store->refresh();
    co_await std::move(refresh);
    *finished = true;
}

} // namespace

QSet<QString> ApprovalNotificationPolicy::approvalIdsToNotify(const QSet<QString> &currentIds,
                                                              const QSet<QString> &previouslyObservedIds,
                                                              bool hasLoadedInitialApprovals,
                                                              bool isAppActiveOnApprovals)
{
    if (!hasLoadedInitialApprovals || isAppActiveOnApprovals)
        return {};
    // With current ids {a, b, c} and observed ids {a, b}, the result is {c}.
    QSet<QString> fresh;
    for (const auto &id : currentIds) {
        if (!previouslyObservedIds.contains(id))
            fresh.insert(id);
    }
    return fresh;
}

QCoro::Task<void> ApprovalNotificationPolicy::deliverIfCurrent(Lifetime lifetime,
                                                               std::function<QCoro::Task<bool>()> isEligible,
                                                               std::function<QCoro::Task<void>(int)> waitBeforeRetry,
                                                               std::function<void()> deliver, CancellationToken cancel)
{
    for (int attempt = 0;; ++attempt) {
        if (!lifetime.isCurrent() || cancel.isCancelled())
            co_return;
        std::exception_ptr failure;
        bool eligible = false;
        try {
            auto ask = isEligible();
            eligible = co_await std::move(ask);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // Only an exception leads to another try; a plain "no" ends the delivery. Both stops
            // are looked at again because the sign-in or the token may have changed while the
            // question was out.
            if (eligible && !cancel.isCancelled())
                lifetime.publishIfCurrent(deliver);
            co_return;
        }
        // Comes before the rethrow, so a failure under a superseded sign-in is dropped and not
        // reported.
        if (!lifetime.isCurrent() || cancel.isCancelled())
            co_return;
        // Attempts count from 0, so the eighth call is attempt 7 and at most seven waits take
        // place.
        if (attempt + 1 >= maxEligibilityCalls)
            std::rethrow_exception(failure);
        auto wait = waitBeforeRetry(attempt);
        co_await std::move(wait);
    }
}

std::function<QCoro::Task<void>(int)> ApprovalNotificationPolicy::defaultWaitBeforeRetry(Scheduler &scheduler,
                                                                                       CancellationToken cancel)
{
    // The lambda is no coroutine itself: sleepFor copies the arguments into its own frame, so the
    // wait does not need the lambda to stay alive. The scheduler must outlive the wait.
    return [scheduler = &scheduler, cancel](int failure) { return sleepFor(scheduler, retryDelay(failure), cancel); };
}

std::optional<NotificationInboxSnapshot::Item>
ApprovalNotificationPolicy::owningItem(const QString &approvalId, const std::optional<QString> &sessionId,
                                       const Items &items)
{
    const QString key = QStringLiteral("approval:") + approvalId;
    // A full pass for the exact key comes first, so a keyed entry late in the list wins over an
    // earlier "attention" entry of the session.
    for (const auto &item : items) {
        if (item.key == key)
            return item;
    }
    if (!sessionId)
        return std::nullopt;
    for (const auto &item : items) {
        if (item.kind == QStringLiteral("attention") && (item.sessionId == sessionId || item.rootSessionId == sessionId))
            return item;
    }
    return std::nullopt;
}

QCoro::Task<ApprovalNotificationPolicy::Items> ApprovalNotificationPolicy::inboxItems(QString approvalId,
                                                                                    std::optional<QString> sessionId,
                                                                                    NotificationInboxStore *store,
                                                                                    Scheduler *scheduler)
{
    // Reads the store through the raw pointer, so after each sleep it may be called only once
    // `alive` has been checked.
    auto knows = [&] { return store->snapshot() && owningItem(approvalId, sessionId, store->snapshot()->items); };
    if (knows())
        co_return store->snapshot()->items;
    // The store may go while we wait: ask it through a guard of our own.
    QPointer<NotificationInboxStore> alive(store);
    auto finished = std::make_shared<bool>(false);
    detach(refreshThenMark(store, finished), logger, "ApprovalNotificationPolicy::inboxItems");
    for (int poll = 0;; ++poll) {
        if (!alive)
            co_return Items{};
        if (store->presentation() == NotificationInboxStore::AccessState::legacy)
            break;
        // A failure counts only once this refresh has finished, so one left from before does not
        // end the wait.
        if (*finished && store->failed() && !store->snapshot())
            break;
        if (knows())
            break;
        // Polls 0 to 49 are each followed by a 100 ms sleep and poll 50 gives up, about 5 seconds
        // in all.
        if (poll == inboxPolls)
            break;
        try {
            co_await zelm::sleep(*scheduler, inboxPollInterval);
        } catch (const Cancelled &) {
        }
    }
    // The snapshot may still lack the approval; destinationPath() then falls back to its other
    // choices.
    if (!alive || !store->snapshot())
        co_return Items{};
    Items items = store->snapshot()->items;
    co_return items;
}

bool ApprovalNotificationPolicy::isInternalPath(const QString &path)
{
    // A path starting with "//" is read by browsers as another host.
    if (!path.startsWith(u'/') || path.startsWith(QStringLiteral("//")))
        return false;
    for (const QChar c : path) {
        if (c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString ApprovalNotificationPolicy::threadPath(const QString &sessionId)
{
    // A slash in the id is encoded too, so "a/b" becomes "a%2Fb" and stays one path segment.
    return QStringLiteral("/assistant/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId));
}

QString ApprovalNotificationPolicy::destinationPath(const QString &approvalId, const std::optional<QString> &sessionId,
                                                    const std::optional<QString> &agentSlug, const Items &items)
{
    // An entry whose path is not internal is passed over, and the fallbacks below decide.
    if (const auto item = owningItem(approvalId, sessionId, items); item && isInternalPath(item->destinationPath))
        return item->destinationPath;
    if (sessionId && agentSlug == QStringLiteral("zelm-personal-assistant"))
        return threadPath(*sessionId);
    return QStringLiteral("/approvals");
}

} // namespace zelm::notifications
