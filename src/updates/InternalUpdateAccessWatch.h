#pragma once

#include "backend/realtime/LiveResultStream.h"
#include "backend/realtime/Subscription.h"

#include <QObject>

#include <cstdint>
#include <functional>

namespace zelm::updates {

// Whether the signed-in user may follow the internal channel, from the live
// "users/users:getCurrentUser" record. Each restart (a new session or
// connection phase) starts at no access; a result counts only for the run
// that asked, and an error means no access. Main thread.
class InternalUpdateAccessWatch final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *queryPath = "users/users:getCurrentUser";
    using Subscribe = std::function<realtime::Subscription(realtime::ValueHandler, realtime::ErrorHandler)>;

    explicit InternalUpdateAccessWatch(Subscribe subscribe, QObject *parent = nullptr);

    bool hasInternalAccess() const { return m_access; }

    // A new run for this session: no access until the backend says so;
    // signed out, nothing is asked.
    void restart(bool signedIn);
    void stop();

Q_SIGNALS:
    void hasInternalAccessChanged(bool hasAccess);

private:
    void setAccess(bool access);

    Subscribe m_subscribe;
    realtime::Subscription m_subscription;
    std::uint64_t m_run = 0;
    bool m_access = false;
};

} // namespace zelm::updates
