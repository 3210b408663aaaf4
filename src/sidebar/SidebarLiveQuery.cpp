#include "sidebar/SidebarLiveQuery.h"

#include "backend/realtime/ConvexClient.h"
#include "core/GuardedConnection.h"
#include "core/Logger.h"

#include <algorithm>

namespace zelm::sidebar {

namespace {
const Logger logger("sidebar");
}

SidebarLiveQuery::SidebarLiveQuery(QString udfPath, std::optional<AnyCodable::Object> args, ClientSource client,
                                   OnValue onValue, Scheduler &scheduler)
    : m_path(std::move(udfPath)), m_args(std::move(args)), m_client(std::move(client)), m_onValue(std::move(onValue)),
      m_retry(scheduler), m_self(std::make_shared<SidebarLiveQuery *>(this))
{
    open();
}

SidebarLiveQuery::~SidebarLiveQuery()
{
    *m_self = nullptr;
    m_retry.stop();
    m_subscription.cancel();
}

Duration SidebarLiveQuery::retryDelay(int failure)
{
    using namespace std::chrono_literals;
    const int shift = std::clamp(failure, 0, 5);
    return std::min<Duration>(1s * (1 << shift), 30s);
}

void SidebarLiveQuery::open()
{
    realtime::ConvexClient *client = m_client ? m_client() : nullptr;
    if (!client) {
        failed(QStringLiteral("no backend client"));
        return;
    }
    std::weak_ptr<SidebarLiveQuery *> weak = m_self;
    auto onValue = [weak](const AnyCodable &value) -> bool {
        const auto self = weak.lock();
        if (!self || !*self)
            return false;
        (*self)->m_failures = 0;
        if ((*self)->m_onValue)
            (*self)->m_onValue(value);
        return true;
    };
    auto onError = [weak](const realtime::ClientError &error) {
        const auto self = weak.lock();
        if (self && *self)
            (*self)->failed(QString::fromStdString(error.message()));
    };
    m_subscription = client->subscribeValues(m_path, m_args, std::move(onValue), std::move(onError));
}

void SidebarLiveQuery::failed(const QString &message)
{
    const Duration wait = retryDelay(m_failures++);
    logger.warning(QStringLiteral("subscription %1 failed (%2); subscribing again in %3 ms")
                       .arg(m_path, message)
                       .arg(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    std::weak_ptr<SidebarLiveQuery *> weak = m_self;
    m_retry.start(wait, guarded(logger, "SidebarLiveQuery::retry", [weak] {
        const auto self = weak.lock();
        if (self && *self)
            (*self)->open();
    }));
}

} // namespace zelm::sidebar
