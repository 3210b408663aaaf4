#pragma once

#include "backend/realtime/ClientError.h"
#include "backend/realtime/Subscription.h"
#include "core/Clock.h"
#include "core/json/AnyCodable.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelm::realtime {
class ConvexClient;
}

namespace zelm::sidebar {

// One of the sidebar's live queries. A failed subscription is logged and
// opened again after a wait (1 s doubling to 30 s; a delivered value resets
// it), so the sidebar never sits on a silently dead query. Cancelling or
// destroying it ends the query and any pending retry. Main thread.
class SidebarLiveQuery {
public:
    using OnValue = std::function<void(const AnyCodable &)>;
    using ClientSource = std::function<realtime::ConvexClient *()>;

    SidebarLiveQuery(QString udfPath, std::optional<AnyCodable::Object> args, ClientSource client, OnValue onValue,
                     Scheduler &scheduler);
    SidebarLiveQuery(const SidebarLiveQuery &) = delete;
    SidebarLiveQuery &operator=(const SidebarLiveQuery &) = delete;
    ~SidebarLiveQuery();

    const QString &udfPath() const { return m_path; }
    bool isSubscribed() const { return m_subscription.isActive(); }
    bool isRetryPending() const { return m_retry.isActive(); }
    int failures() const { return m_failures; }

    static Duration retryDelay(int failure);

private:
    void open();
    void failed(const QString &message);

    QString m_path;
    std::optional<AnyCodable::Object> m_args;
    ClientSource m_client;
    OnValue m_onValue;
    ScopedTimer m_retry;
    realtime::Subscription m_subscription;
    int m_failures = 0;
    // Cleared on destruction: a late callback finds it and stops.
    std::shared_ptr<SidebarLiveQuery *> m_self;
};

} // namespace zelm::sidebar
