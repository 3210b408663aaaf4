#pragma once

#include "core/Coro.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "core/Safely.h"
#include "telemetry/store/AccountScope.h"
#include "telemetry/store/SnapshotStream.h"
#include "telemetry/store/StoreSnapshot.h"
#include "telemetry/store/StoreStatus.h"
#include "telemetry/store/ZelmDataAdapter.h"

#include <QCoreApplication>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zelm::store {

// The logger of the subscriptions of every scoped store.
const Logger &scopedStoreLogger();

// Keeps one value for the current account scope, folds the events an adapter
// delivers for that scope into it, and hands out numbered snapshots.
//
// Its serial context is the thread that owns it (the main thread): every
// operation runs to its end before the next, the subscription applies each
// event in one step on that thread, and observers are resumed on a later
// turn of its event loop. Every subscription carries a lease; events and
// failures of a replaced subscription are dropped, so one account's data
// never reaches another's value.
template <class Value, class Event>
class ScopedStore {
public:
    using Adapter = ZelmDataAdapter<Event>;
    using Snapshot = StoreSnapshot<Value>;
    using PrepareForReload = std::function<Value(const Value &)>;
    // May throw: the event is then not applied and the store is failed.
    using Reduce = std::function<Value(const Value &, const Event &)>;

    // Starts nothing and publishes nothing.
    ScopedStore(std::shared_ptr<Adapter> adapter, Value initial, PrepareForReload prepareForReload, Reduce reduce)
        : m_state(std::make_shared<State>(std::move(adapter), std::move(initial), std::move(prepareForReload),
                                          std::move(reduce)))
    {
    }
    ScopedStore(const ScopedStore &) = delete;
    ScopedStore &operator=(const ScopedStore &) = delete;
    // Cancels the running subscription; open snapshot streams stay open.
    ~ScopedStore() { m_state->task.cancel(); }

    // Same scope without refresh: nothing. Otherwise a new subscription with
    // a new lease.
    void setScope(const std::optional<AccountScope> &scope, bool refresh = false)
    {
        if (scope == m_state->scope && !refresh)
            return;
        replaceSubscription(scope, QUuid::createUuid());
    }

    // Reloads the current scope under the caller's lease; nothing when the
    // caller has been cancelled or `scope` is no longer current.
    void refresh(const AccountScope &scope, const QUuid &id, const CancellationToken &caller = {})
    {
        if (caller.isCancelled() || m_state->scope != scope)
            return;
        replaceSubscription(scope, id);
    }

    Snapshot snapshot() const { return m_state->snapshot(); }

    // Yields the current snapshot first, then the newest of each publication
    // the consumer has not taken yet.
    SnapshotStream<Value> snapshots()
    {
        const auto id = QUuid::createUuid();
        auto channel = std::make_shared<typename SnapshotStream<Value>::Channel>();
        m_state->observers.emplace(id, channel);
        channel->offer(m_state->snapshot());
        // The removal runs on a turn of its own, and only if the store is
        // still there.
        auto onStop = [weak = std::weak_ptr<State>(m_state), id] {
            QMetaObject::invokeMethod(QCoreApplication::instance(),
                                      guarded(scopedStoreLogger(), "ScopedStore::stopObserving",
                                              [weak, id] {
                                                  if (const auto state = weak.lock())
                                                      state->observers.erase(id);
                                              }),
                                      Qt::QueuedConnection);
        };
        return SnapshotStream<Value>(std::move(channel), std::move(onStop));
    }

    // For tests and diagnostics.
    std::size_t observerCount() const { return m_state->observers.size(); }

private:
    struct State {
        State(std::shared_ptr<Adapter> a, Value i, PrepareForReload p, Reduce r)
            : adapter(std::move(a)), initial(i), reduce(std::move(r)), prepareForReload(std::move(p)),
              value(std::move(i))
        {
        }

        std::shared_ptr<Adapter> adapter;
        const Value initial;
        // Plain state, not hooks: the store's own rules, given at
        // construction (not optional).
        Reduce reduce;
        // As reduce (not optional).
        PrepareForReload prepareForReload;
        Value value;
        std::optional<AccountScope> scope;
        QUuid lease = QUuid::createUuid();
        std::uint64_t revision = 0;
        StoreStatus status = StoreStatus::Idle;
        const QUuid storeID = QUuid::createUuid();
        // Cancels the running subscription; a default token stands for none.
        CancellationToken task;
        std::map<QUuid, std::shared_ptr<typename SnapshotStream<Value>::Channel>> observers;

        Snapshot snapshot() const { return Snapshot{scope, revision, lease, status, value, storeID}; }

        void publish()
        {
            ++revision; // unsigned: wraps at the top of its range
            const auto current = snapshot();
            for (const auto &[id, channel] : observers)
                channel->offer(current);
        }

        void receive(const Event &event, const QUuid &load)
        {
            if (load != lease)
                return;
            try {
                value = reduce(value, event);
                status = StoreStatus::Ready;
            } catch (...) {
                status = StoreStatus::Failed;
            }
            publish();
        }

        void fail(const QUuid &load)
        {
            if (load != lease)
                return;
            status = StoreStatus::Failed;
            publish();
        }
    };

    void replaceSubscription(const std::optional<AccountScope> &scope, const QUuid &load)
    {
        State &s = *m_state;
        s.task.cancel();
        s.task = {};
        s.lease = load;
        s.value = scope == s.scope ? s.prepareForReload(s.value) : s.initial;
        s.scope = scope;
        s.status = scope ? StoreStatus::Loading : StoreStatus::Idle;
        s.publish();
        if (!scope)
            return;
        s.task = CancellationToken::create();
        // Runs until its first suspension now; it owns what it needs and
        // reaches the store only through a weak reference.
        detach(runSubscription(m_state, s.adapter, *scope, load, s.task), scopedStoreLogger(), "scoped store subscription");
    }

    static QCoro::Task<void> runSubscription(std::weak_ptr<State> weak, std::shared_ptr<Adapter> adapter,
                                             AccountScope scope, QUuid load, CancellationToken cancel)
    {
        try {
            auto events = adapter->subscribe(std::move(scope));
            auto first = events.begin();
            auto it = co_await first;
            while (it != events.end()) {
                if (cancel.isCancelled())
                    co_return;
                // Once the store is gone its end has cancelled us; the event
                // is discarded.
                if (const auto state = weak.lock())
                    state->receive(*it, load);
                auto step = ++it;
                co_await step;
            }
        } catch (...) {
            // A cancelled subscription ends silently.
            if (cancel.isCancelled())
                co_return;
            if (const auto state = weak.lock())
                state->fail(load);
        }
    }

    std::shared_ptr<State> m_state;
};

} // namespace zelm::store
