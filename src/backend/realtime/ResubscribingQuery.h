#pragma once

#include "backend/realtime/ClientError.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"
#include "core/json/AnyCodable.h"

#include <functional>
#include <memory>

namespace zelm::realtime {

// A live query that does not stay dead: when its subscription fails it is
// dropped and opened again after the wait `retryDelay` gives for the number
// of failures in a row (from 0); a delivered value resets the count.
// Destroying it ends the query and any pending retry. Main thread.
class ResubscribingQuery {
public:
    using OnValue = std::function<void(const AnyCodable &)>;
    using OnFailure = std::function<void(const ClientError &)>;
    using Open = std::function<Subscription(OnValue, OnFailure)>;
    using RetryDelay = std::function<Duration(int failures)>;

    ResubscribingQuery(Open open, OnValue onValue, OnFailure onFailure, Scheduler &scheduler, RetryDelay retryDelay);
    ResubscribingQuery(const ResubscribingQuery &) = delete;
    ResubscribingQuery &operator=(const ResubscribingQuery &) = delete;
    virtual ~ResubscribingQuery();

    bool isSubscribed() const { return m_subscription.isActive(); }
    bool isRetryPending() const { return m_retry.isActive(); }
    int failures() const { return m_failures; }

private:
    void open();

    Open m_open;
    OnValue m_onValue;
    OnFailure m_onFailure;
    RetryDelay m_retryDelay;
    ScopedTimer m_retry;
    Subscription m_subscription;
    int m_failures = 0;
    // Cleared on destruction: a late callback finds it and stops.
    std::shared_ptr<ResubscribingQuery *> m_self;
};

} // namespace zelm::realtime
