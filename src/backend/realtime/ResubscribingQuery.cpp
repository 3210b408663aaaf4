/*
 * Keeps one subscription open through m_open and forwards its values and failures to the owner's
 * handlers. A failure starts the retry timer, whose callback calls open() again, and a value sets
 * the failure count back to zero. The callbacks reach the object only through a weak pointer to
 * m_self, which the destructor nulls before it stops the timer and cancels the subscription.
 */
#include "backend/realtime/ResubscribingQuery.h"

#include "core/GuardedConnection.h"
#include "core/Logger.h"

namespace zelm::realtime {

namespace {
const Logger logger("realtime");
}

ResubscribingQuery::ResubscribingQuery(Open open, OnValue onValue, OnFailure onFailure, Scheduler &scheduler,
                                       RetryDelay retryDelay)
    : m_open(std::move(open)), m_onValue(std::move(onValue)), m_onFailure(std::move(onFailure)),
      m_retryDelay(std::move(retryDelay)), m_retry(scheduler),
      m_self(std::make_shared<ResubscribingQuery *>(this))
{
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
    auto onFailure = [weak](const ClientError &error) {
        const auto self = weak.lock();
        if (!self || !*self)
            return;
        ResubscribingQuery *query = *self;
        if (query->m_onFailure)
            query->m_onFailure(error);
        // The owner's handler may have destroyed this query. The local self keeps the shared cell
        // alive, so the check is valid even then.
        if (!*self)
            return;
        // Post-increment: the first failure asks for the delay of 0, the second in a row for that
        // of 1.
        const Duration wait = query->m_retryDelay(query->m_failures++);
        query->m_retry.start(wait, guarded(logger, "ResubscribingQuery::retry", [weak] {
            const auto again = weak.lock();
            if (again && *again)
                (*again)->open();
        }));
    };
    m_subscription = m_open(std::move(onValue), std::move(onFailure));
}

} // namespace zelm::realtime
