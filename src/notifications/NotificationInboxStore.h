#pragma once

#include "auth/ZelmAuthProviderGeneration.h"
#include "core/MissingDependencies.h"
#include "core/Clock.h"
#include "core/Coro.h"
#include "core/TaskGuard.h"
#include "notifications/NotificationInboxSnapshot.h"
#include "notifications/WatchHandle.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

namespace zelm::notifications {

// The one client-side holder of the signed-in user's backend notification
// inbox: whether it applies to the user at all (the access state), the last
// admitted snapshot, and whether the last admitted load failed. Kept fresh
// by a revision watch, a reconnect trigger and a 30 s poll while observed.
// Every result is admitted only for the sign-in, the observation and the
// newest load that requested it. Main thread.
class NotificationInboxStore : public QObject {
    Q_OBJECT
public:
    enum class AccessState {
        // No decision applies to the current sign-in.
        unresolved,
        // The user has no backend inbox: nothing loads; consumers keep their
        // own badge sources.
        legacy,
        // The user has the backend inbox: it loads and is watched.
        shared,
    };

    using Lifetime = auth::ZelmAuthPublicationLifetime;
    using WatchRevision = std::function<WatchHandle(std::function<void()> onChange, std::function<void()> onCompletion)>;

    // All required of the running app (missing() names those left empty).
    struct Dependencies {
        // Loads the inbox; throws on a transport, backend or decoding failure.
        std::function<QCoro::Task<NotificationInboxSnapshot>()> load;
        std::function<Lifetime()> captureLifetime;
        // Calls onChange for each new inbox revision and each reconnect,
        // onCompletion when the revision subscription ends.
        WatchRevision watchRevision;

        QStringList missing() const
        {
            return MissingDependencies(QStringLiteral("NotificationInboxStore"))
                .require("load", load)
                .require("captureLifetime", captureLifetime)
                .require("watchRevision", watchRevision)
                .names();
        }
    };

    // Runs whether or not the revision watch is live: the inbox also changes
    // without a new revision (a snoozed entry's time comes), and a watch on
    // a connection that went quiet never says so.
    static constexpr Duration pollInterval = std::chrono::seconds(30);
    static constexpr Duration invalidationDelay = std::chrono::milliseconds(100);

    NotificationInboxStore(Dependencies dependencies, Scheduler &scheduler, QObject *parent = nullptr);
    ~NotificationInboxStore() override;

    AccessState accessState() const { return m_accessState; }
    const std::optional<NotificationInboxSnapshot> &snapshot() const { return m_snapshot; }
    bool failed() const { return m_failed; }
    // `unresolved` once the sign-in under which the access was decided is
    // superseded; everything the store does on its own is gated by this.
    AccessState presentation() const;

    // Whether the user has the backend inbox, decided for the sign-in of now.
    void setAccess(bool hasInbox);
    // Runs the observation loop until `cancel`, a later observe() or reset(),
    // or a new sign-in ends it.
    QCoro::Task<void> observe(CancellationToken cancel = {});
    // Loads once for the current observation, if any.
    QCoro::Task<void> refresh();
    // Requests one coalesced refresh, 100 ms from now.
    void invalidate();
    // Drops the observation's state (not the access decision).
    void reset();

    bool isWatchingRevision() const { return static_cast<bool>(m_revisionWatch); }
    bool hasPendingInvalidation() const { return m_invalidationTimer.isActive(); }

Q_SIGNALS:
    void accessStateChanged();
    void snapshotChanged();
    void failedChanged();

private:
    void startRevisionSubscription();
    QCoro::Task<void> refreshFor(std::uint64_t request, Lifetime admitted, CancellationToken cancel);
    void setSnapshot(std::optional<NotificationInboxSnapshot> snapshot);
    void setFailed(bool failed);
    bool lifetimeCurrent() const { return m_lifetime && m_lifetime->isCurrent(); }

    Dependencies m_deps;
    Scheduler &m_scheduler;
    AccessState m_accessState = AccessState::unresolved;
    std::optional<NotificationInboxSnapshot> m_snapshot;
    bool m_failed = false;
    std::optional<Lifetime> m_accessLifetime;
    std::uint64_t m_observation = 1;
    std::uint64_t m_refreshGeneration = 0;
    std::optional<Lifetime> m_lifetime;
    WatchHandle m_revisionWatch;
    ScopedTimer m_invalidationTimer;
    TaskGuard m_guard;
};

} // namespace zelm::notifications
