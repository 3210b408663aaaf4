#pragma once

#include "backend/realtime/ClientError.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"
#include "core/json/AnyCodable.h"

#include <QString>

#include <functional>
#include <memory>

namespace zelm::notifications {

// A live query that does not stay dead: when its subscription fails it is
// dropped and opened again after 5 s, doubling up to 60 s; a delivered value
// resets the wait. Destroying it ends the query and any pending retry. Main
// thread.
class ResubscribingQuery {
public:
    using OnValue = std::function<void(const AnyCodable &)>;
    using OnFailure = std::function<void(const realtime::ClientError &)>;
    using Open = std::function<realtime::Subscription(OnValue, OnFailure)>;

    ResubscribingQuery(Open open, OnValue onValue, OnFailure onFailure, Scheduler &scheduler);
    ResubscribingQuery(const ResubscribingQuery &) = delete;
    ResubscribingQuery &operator=(const ResubscribingQuery &) = delete;
    ~ResubscribingQuery();

    bool isSubscribed() const { return m_subscription.isActive(); }
    int failures() const { return m_failures; }

private:
    void open();

    Open m_open;
    OnValue m_onValue;
    OnFailure m_onFailure;
    ScopedTimer m_retry;
    realtime::Subscription m_subscription;
    int m_failures = 0;
    // Cleared on destruction: a late callback finds it and stops.
    std::shared_ptr<ResubscribingQuery *> m_self;
};

} // namespace zelm::notifications
