#pragma once

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "telemetry/store/StoreSnapshot.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QUuid>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zelm::store {

// The logger of the subscriptions of every scoped store.
const Logger &scopedStoreLogger();

namespace detail {

// Holds only the newest snapshot its consumer has not taken yet, so a slow
// reader gets the latest state and never a backlog.
template <class Value>
class SnapshotChannel : public std::enable_shared_from_this<SnapshotChannel<Value>> {
public:
    void offer(StoreSnapshot<Value> snapshot)
    {
        m_pending = std::move(snapshot);
        if (!m_waiter || m_resumeQueued)
            return;
        // Resumed on a later turn: a consumer that calls back into the
        // store must not run inside its publication, or another observer
        // could be offered an older revision after a newer one.
        m_resumeQueued = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                  guarded(scopedStoreLogger(), "SnapshotChannel::offer",
                                          [weak = this->weak_from_this()] {
                                              const auto channel = weak.lock();
                                              if (!channel)
                                                  return;
                                              channel->m_resumeQueued = false;
                                              if (const auto waiter = std::exchange(channel->m_waiter, {}))
                                                  waiter.resume();
                                          }),
                                  Qt::QueuedConnection);
    }

    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<SnapshotChannel> channel) : m_channel(std::move(channel)) {}
        bool await_ready() const { return m_channel->m_pending.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { m_channel->m_waiter = handle; }
        StoreSnapshot<Value> await_resume()
        {
            auto snapshot = std::move(*m_channel->m_pending);
            m_channel->m_pending.reset();
            return snapshot;
        }

    private:
        std::shared_ptr<SnapshotChannel> m_channel;
    };

private:
    std::optional<StoreSnapshot<Value>> m_pending;
    std::coroutine_handle<> m_waiter;
    bool m_resumeQueued = false;
};

} // namespace detail

// A consumer's endless stream of a scoped store's snapshots. Destroying it
// is how the consumer stops; the store never ends it. Destroy it only while
// no `next()` is waiting on it.
template <class Value>
class SnapshotStream {
public:
    using Channel = detail::SnapshotChannel<Value>;

    SnapshotStream(std::shared_ptr<Channel> channel, std::function<void()> onStop)
        : m_channel(std::move(channel)), m_onStop(std::move(onStop))
    {
    }
    SnapshotStream(SnapshotStream &&other) noexcept
        : m_channel(std::move(other.m_channel)), m_onStop(std::exchange(other.m_onStop, {}))
    {
    }
    SnapshotStream &operator=(SnapshotStream &&other) noexcept
    {
        if (this != &other) {
            stop();
            m_channel = std::move(other.m_channel);
            m_onStop = std::exchange(other.m_onStop, {});
        }
        return *this;
    }
    SnapshotStream(const SnapshotStream &) = delete;
    SnapshotStream &operator=(const SnapshotStream &) = delete;
    ~SnapshotStream() { stop(); }

    // The newest snapshot not taken yet; waits for the next publication when
    // there is none.
    QCoro::Task<StoreSnapshot<Value>> next()
    {
        // Copied before the first suspension: the stream object may move.
        typename Channel::NextAwaiter awaiter(m_channel);
        auto snapshot = co_await awaiter;
        co_return snapshot;
    }

private:
    void stop()
    {
        if (auto onStop = std::exchange(m_onStop, {}))
            onStop();
    }

    std::shared_ptr<Channel> m_channel;
    std::function<void()> m_onStop;
};

} // namespace zelm::store
