#pragma once

#include "backend/realtime/ResubscribingQuery.h"
#include "core/Clock.h"
#include "core/json/AnyCodable.h"

#include <QString>

#include <functional>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::sidebar {

// One of the sidebar's live queries. A failed subscription is logged and
// opened again after a wait (1 s doubling to 30 s; a delivered value resets
// it), so the sidebar never sits on a silently dead query. Destroying it
// ends the query and any pending retry. Main thread.
class SidebarLiveQuery {
public:
    using OnValue = std::function<void(const AnyCodable &)>;
    using ClientSource = std::function<realtime::ConvexClient *()>;

    SidebarLiveQuery(QString udfPath, std::optional<AnyCodable::Object> args, ClientSource client, OnValue onValue,
                     Scheduler &scheduler);

    const QString &udfPath() const { return m_path; }
    bool isSubscribed() const { return m_query.isSubscribed(); }
    bool isRetryPending() const { return m_query.isRetryPending(); }
    int failures() const { return m_query.failures(); }

    static Duration retryDelay(int failure);

private:
    QString m_path;
    realtime::ResubscribingQuery m_query;
};

} // namespace zelm::sidebar
