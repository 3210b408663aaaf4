/*
 * Keeps the inbox snapshot current while access is shared. observe sets the lifetime and polls,
 * the revision watch adds reloads through invalidate, and setAccess starts one when access becomes
 * shared; they all load through refreshFor. An answer is published only if its observation, its
 * load generation and its sign-in still hold, so m_observation tells runs of observe apart and
 * m_refreshGeneration tells loads apart.
 */
#include "notifications/NotificationInboxStore.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
}

NotificationInboxStore::NotificationInboxStore(Dependencies dependencies, Scheduler &scheduler, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_scheduler(scheduler), m_invalidationTimer(scheduler)
{
}

NotificationInboxStore::~NotificationInboxStore() = default;

NotificationInboxStore::AccessState NotificationInboxStore::presentation() const
{
    // The stored state counts only for the sign-in it was set under; after that it reads as
    // unresolved until setAccess is called again.
    if (!m_accessLifetime || !m_accessLifetime->isCurrent())
        return AccessState::unresolved;
    return m_accessState;
}

void NotificationInboxStore::setAccess(bool hasInbox)
{
    const AccessState requested = hasInbox ? AccessState::shared : AccessState::legacy;
    // Repeating the same access under the same sign-in keeps the snapshot and the watch. Under a
    // new sign-in the same access goes through the full change, only without accessStateChanged.
    if (m_accessState == requested && m_accessLifetime && m_accessLifetime->isCurrent())
        return;
    m_revisionWatch.cancel();
    setSnapshot(std::nullopt);
    m_accessLifetime = m_deps.captureLifetime();
    const bool changed = m_accessState != requested;
    m_accessState = requested;
    // A load in flight is no longer admitted.
    ++m_refreshGeneration;
    if (changed)
        Q_EMIT accessStateChanged();
    if (requested == AccessState::legacy) {
        // Legacy access starts no load that could clear an earlier failure.
        setFailed(false);
        return;
    }
    startRevisionSubscription();
    detach(refresh(), logger, "NotificationInboxStore::setAccess");
}

void NotificationInboxStore::startRevisionSubscription()
{
    // Callable at any time, since an existing watch is kept; setAccess, observe and each shared
    // load call it.
    if (presentation() != AccessState::shared || !lifetimeCurrent() || m_revisionWatch)
        return;
    const std::uint64_t token = m_observation;
    const Lifetime lifetime = *m_lifetime;
    QPointer<NotificationInboxStore> self(this);
    // Callbacks may arrive after the store is destroyed, reset or signed out, and then get null.
    // The pointer is tested first because the next test reads a member.
    auto acting = [self, token, lifetime]() -> NotificationInboxStore * {
        if (!self || self->m_observation != token || !lifetime.isCurrent())
            return nullptr;
        return self.data();
    };
    auto onChange = [acting] {
        if (auto *store = acting())
            store->invalidate();
    };
    auto onCompletion = [acting] {
        auto *store = acting();
        if (!store)
            return;
        // The watch has ended by itself: drop it a turn later (not from inside
        // its own callback), so the next load re-creates it.
        auto ended = std::make_shared<WatchHandle>(std::move(store->m_revisionWatch));
        store->m_scheduler.schedule(Duration::zero(), [ended] {});
    };
    m_revisionWatch = m_deps.watchRevision(std::move(onChange), std::move(onCompletion));
}

QCoro::Task<void> NotificationInboxStore::observe(CancellationToken cancel)
{
    TaskLife life = m_guard.life();
    // Advances m_observation, which makes an earlier observe loop stop at its next check. The
    // token must therefore be read after this call.
    reset();
    const std::uint64_t token = m_observation;
    const Lifetime lifetime = m_deps.captureLifetime();
    m_lifetime = lifetime;
    startRevisionSubscription();
    const LinkedCancellation stop(cancel, life.token());
    while (!stop.token().isCancelled() && m_observation == token && lifetime.isCurrent()) {
        auto pass = refreshFor(token, lifetime, stop.token());
        co_await std::move(pass);
        if (!life)
            co_return;
        // Conditions may have changed during the load. Leaving by break rather than co_return lets
        // the cleanup below run.
        if (stop.token().isCancelled() || m_observation != token || !lifetime.isCurrent())
            break;
        // The next pass runs 30 seconds after this one ended.
        try {
            auto nap = zelm::sleep(m_scheduler, pollInterval, stop.token());
            co_await std::move(nap);
        } catch (const Cancelled &) {
            break;
        }
        if (!life)
            co_return;
    }
    // If a newer observe has started, the watch and the timer belong to it and must not be stopped
    // here.
    if (life && m_observation == token) {
        m_revisionWatch.cancel();
        m_invalidationTimer.stop();
    }
}

QCoro::Task<void> NotificationInboxStore::refresh()
{
    if (!lifetimeCurrent())
        co_return;
    // The empty token means no caller can cancel this load; the observation and generation checks
    // still apply.
    auto pass = refreshFor(m_observation, *m_lifetime, CancellationToken());
    co_await std::move(pass);
}

QCoro::Task<void> NotificationInboxStore::refreshFor(std::uint64_t request, Lifetime admitted,
                                                     CancellationToken cancel)
{
    TaskLife life = m_guard.life();
    if (presentation() != AccessState::shared)
        co_return;
    startRevisionSubscription();
    // If load 4 starts while load 3 is waiting, the answer of 3 is discarded even when it arrives
    // last.
    const std::uint64_t generation = ++m_refreshGeneration;
    std::optional<NotificationInboxSnapshot> loaded;
    try {
        auto load = m_deps.load();
        loaded = co_await std::move(load);
    } catch (...) {
        // The failure shows as `failed`; the next poll or trigger loads again.
    }
    if (!life)
        co_return;
    // A superseded load changes neither the snapshot nor the failure flag.
    if (cancel.isCancelled() || m_observation != request || m_refreshGeneration != generation)
        co_return;
    admitted.publishIfCurrent([&] {
        if (loaded) {
            setSnapshot(std::move(loaded));
            setFailed(false);
        } else {
            // The previous snapshot stays in place beside the flag.
            setFailed(true);
        }
    });
}

void NotificationInboxStore::invalidate()
{
    // Calls made while the timer runs are dropped instead of restarting it, so a burst leads to
    // one load and steady changes cannot postpone it endlessly.
    if (presentation() != AccessState::shared || !lifetimeCurrent() || m_invalidationTimer.isActive())
        return;
    QPointer<NotificationInboxStore> self(this);
    m_invalidationTimer.start(invalidationDelay, guarded(logger, "NotificationInboxStore::invalidate", [self] {
        if (!self)
            return;
        // Makes the timer inactive before the load starts, so a change during the load can
        // schedule another.
        self->m_invalidationTimer.stop();
        detach(self->refresh(), logger, "NotificationInboxStore::invalidate");
    }));
}

void NotificationInboxStore::reset()
{
    m_revisionWatch.cancel();
    m_invalidationTimer.stop();
    // Turns the callbacks, loads and loop of the earlier observation stale. The access state is
    // left as it was.
    ++m_observation;
    m_lifetime.reset();
    setSnapshot(std::nullopt);
    setFailed(false);
}

void NotificationInboxStore::setSnapshot(std::optional<NotificationInboxSnapshot> snapshot)
{
    // Compares every field and item, so a poll that finds the inbox unchanged emits nothing.
    if (m_snapshot == snapshot)
        return;
    m_snapshot = std::move(snapshot);
    Q_EMIT snapshotChanged();
}

void NotificationInboxStore::setFailed(bool failed)
{
    if (m_failed == failed)
        return;
    m_failed = failed;
    Q_EMIT failedChanged();
}

} // namespace zelm::notifications

#include "moc_NotificationInboxStore.cpp"
