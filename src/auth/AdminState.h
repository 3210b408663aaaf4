#pragma once

#include "backend/realtime/LiveResultStream.h"
#include "backend/realtime/Subscription.h"

#include <QObject>

#include <functional>

namespace zelm::auth {

// Whether the signed-in user administers the service: follows the backend
// query "lib/auth:isAdmin" while started. Main thread.
class AdminState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY isAdminChanged)
public:
    static constexpr const char *queryPath = "lib/auth:isAdmin";

    // Opens the administrator query; results arrive on the main thread.
    using Subscribe = std::function<realtime::Subscription(realtime::ValueHandler, realtime::ErrorHandler)>;

    explicit AdminState(Subscribe subscribe, QObject *parent = nullptr);

    // Subscribes on the app's authenticated backend client.
    static AdminState &shared();

    bool isAdmin() const { return m_isAdmin; }

    // Subscribes again; the flag keeps its value until the first result.
    void start();
    // Ends the subscription and clears the flag.
    void stop();

Q_SIGNALS:
    void isAdminChanged(bool isAdmin);

private:
    void setIsAdmin(bool value);

    Subscribe m_subscribe;
    realtime::Subscription m_cancellable;
    bool m_isAdmin = false;
};

} // namespace zelm::auth
