#pragma once

// A scripted adapter whose streams the test feeds by hand, and helpers that
// run the event loop until a coroutine finishes.

#include "Wait.h"
#include "telemetry/store/ScopedStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelm::store::testing {

// A plain record rather than a variant: GCC 12 misreads a variant kept in a
// coroutine frame as uninitialised.
struct FeedItem {
    enum class Kind { Event, Error, End };
    Kind kind = Kind::Event;
    int event = 0;
    std::exception_ptr error;
};

// What one subscription's stream will deliver; items pushed while the stream
// waits are delivered at once, inside push().
class Feed {
public:
    void push(FeedItem item)
    {
        m_items.push_back(std::move(item));
        if (const auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    void event(int value) { push(FeedItem{FeedItem::Kind::Event, value, {}}); }
    void fail() { push(FeedItem{FeedItem::Kind::Error, 0, std::make_exception_ptr(std::runtime_error("stream broke"))}); }
    void end() { push(FeedItem{FeedItem::Kind::End, 0, {}}); }
    bool waiting() const { return static_cast<bool>(m_waiter); }

    class NextAwaiter {
    public:
        explicit NextAwaiter(std::shared_ptr<Feed> feed) : m_feed(std::move(feed)) {}
        bool await_ready() const { return !m_feed->m_items.empty(); }
        void await_suspend(std::coroutine_handle<> handle) { m_feed->m_waiter = handle; }
        FeedItem await_resume()
        {
            auto item = std::move(m_feed->m_items.front());
            m_feed->m_items.pop_front();
            return item;
        }

    private:
        std::shared_ptr<Feed> m_feed;
    };

private:
    std::deque<FeedItem> m_items;
    std::coroutine_handle<> m_waiter;
};

class ScriptedAdapter : public ZelmDataAdapter<int> {
public:
    struct Subscription {
        AccountScope scope;
        std::shared_ptr<Feed> feed;
    };
    std::vector<Subscription> subscriptions;
    bool refuse = false;

    QCoro::AsyncGenerator<int> subscribe(AccountScope scope) override
    {
        if (refuse)
            throw std::runtime_error("adapter unavailable");
        auto feed = std::make_shared<Feed>();
        subscriptions.push_back({std::move(scope), feed});
        return stream(std::move(feed));
    }

    Feed &last() { return *subscriptions.back().feed; }

private:
    static QCoro::AsyncGenerator<int> stream(std::shared_ptr<Feed> feed)
    {
        for (;;) {
            Feed::NextAwaiter next(feed);
            FeedItem item = co_await next;
            if (item.kind == FeedItem::Kind::End)
                co_return;
            if (item.kind == FeedItem::Kind::Error)
                std::rethrow_exception(item.error);
            co_yield item.event;
        }
    }
};

template <class T>
struct Pending {
    std::optional<T> value;
    bool done = false;
};

template <class T>
QCoro::Task<void> record(QCoro::Task<T> task, std::shared_ptr<Pending<T>> out)
{
    out->value.emplace(co_await std::move(task));
    out->done = true;
}

// Starts `task` and runs the event loop until it finishes or the loop has
// nothing left to do; the cap only keeps a broken test from hanging.
template <class T>
std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Pending<T>>();
    record(std::move(task), out);
    return out;
}

inline void drainEvents()
{
    // Each pass runs what the previous one queued.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

using zelm::test::pumpUntil;

} // namespace zelm::store::testing
