/*
 * Keeps a live query open by subscribing again after each failure, with a wait that grows until a
 * value arrives and resets the count. Callbacks hold a weak reference to a shared cell containing
 * the object's address; the destructor nulls the cell, so late deliveries and retries do nothing.
 */
#include "notifications/ResubscribingQuery.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"
#include "notifications/RetryDelay.h"

namespace zelm::notifications {

namespace {
const Logger logger("notifications");
}

ResubscribingQuery::ResubscribingQuery(Open open, OnValue onValue, OnFailure onFailure, Scheduler &scheduler)
    : m_open(std::move(open)), m_onValue(std::move(onValue)), m_onFailure(std::move(onFailure)), m_retry(scheduler),
      m_self(std::make_shared<ResubscribingQuery *>(this))
{
    // Runs last: open() copies m_self, which the initialiser list has just set.
    this->open();
}

ResubscribingQuery::~ResubscribingQuery()
{
    *m_self = nullptr;
    m_retry.stop();
    m_subscription.cancel();
}

void ResubscribingQuery::open()
{
    std::weak_ptr<ResubscribingQuery *> weak = m_self;
    auto onValue = [weak](const AnyCodable &value) {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        (*self)->m_failures = 0;
        if ((*self)->m_onValue)
            (*self)->m_onValue(value);
    };
    auto onFailure = [weak](const realtime::ClientError &error) {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        ResubscribingQuery *query = *self;
        if (query->m_onFailure)
            query->m_onFailure(error);
        // The failure handler may have destroyed the query, so the cell is read again before any
        // member is touched.
        if (!*self)
            return;
        // The count is passed before it grows: failures 0, 1, 2, 3 and 4 wait 5, 10, 20, 40 and 60
        // s.
        const Duration wait = retryDelay(query->m_failures++);
        query->m_retry.start(wait, guarded(logger, "ResubscribingQuery::retry", [weak] {
            const auto again = weak.lock();
            if (again && *again)
                (*again)->open();
        }));
    };
    m_subscription = m_open(std::move(onValue), std::move(onFailure));
}

} // namespace zelm::notifications
