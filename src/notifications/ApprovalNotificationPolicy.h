#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "notifications/NotificationInboxSnapshot.h"

#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace zelm::notifications {

class NotificationInboxStore;

// The decisions around approval notifications, without state of their own.
class ApprovalNotificationPolicy {
public:
    using Lifetime = auth::ZelmAuthPublicationLifetime;
    using Items = std::vector<NotificationInboxSnapshot::Item>;

    // The approvals to notify: none for the first list (it sets the baseline)
    // or while the user looks at the approvals page; otherwise the new ones.
    static QSet<QString> approvalIdsToNotify(const QSet<QString> &currentIds, const QSet<QString> &previouslyObservedIds,
                                             bool hasLoadedInitialApprovals, bool isAppActiveOnApprovals);

    static constexpr int maxEligibilityCalls = 8;

    // Asks `isEligible` and, when it answers true, runs `deliver` under the
    // sign-in `lifetime` (not at all once it is superseded). A failed call is
    // retried after `waitBeforeRetry(n)` for the n-th failure, 8 calls in all,
    // and the last failure is rethrown. A superseded sign-in or `cancel`
    // ends it quietly.
    static QCoro::Task<void> deliverIfCurrent(Lifetime lifetime, std::function<QCoro::Task<bool>()> isEligible,
                                              std::function<QCoro::Task<void>(int)> waitBeforeRetry,
                                              std::function<void()> deliver, CancellationToken cancel = {});
    // min(5 * 2^n, 60) seconds on `scheduler`.
    static std::function<QCoro::Task<void>(int)> defaultWaitBeforeRetry(Scheduler &scheduler,
                                                                        CancellationToken cancel = {});

    // The inbox entry that stands for an approval: the one keyed
    // "approval:<id>", else (with a session) the first "attention" entry of
    // that session or root session.
    static std::optional<NotificationInboxSnapshot::Item> owningItem(const QString &approvalId,
                                                                    const std::optional<QString> &sessionId,
                                                                    const Items &items);

    static constexpr int inboxPolls = 50;
    static constexpr Duration inboxPollInterval = std::chrono::milliseconds(100);

    // The inbox's items once it knows the approval: at once when it already
    // does, else after one refresh and at most 50 polls 100 ms apart. Returns
    // early when the inbox is legacy or failed without a snapshot.
    static QCoro::Task<Items> inboxItems(QString approvalId, std::optional<QString> sessionId,
                                         NotificationInboxStore *store, Scheduler *scheduler);

    // Where opening an approval goes: its inbox entry's path, else the
    // personal assistant's thread for its session, else "/approvals". Every
    // path is a single-"/" internal path.
    static QString destinationPath(const QString &approvalId, const std::optional<QString> &sessionId,
                                   const std::optional<QString> &agentSlug, const Items &items);
    // "/assistant/" followed by the encoded session id.
    static QString threadPath(const QString &sessionId);
    // Whether `path` is an internal path of the web app: one leading "/",
    // not "//", no scheme, no backslash and no control characters.
    static bool isInternalPath(const QString &path);
};

} // namespace zelm::notifications
