#pragma once

#include "auth/ZelmCredentials.h"
#include "core/TaskGuard.h"

#include <QString>

#include <QCoro/QCoroTask>

namespace zelm::mainwindow {

class RootServices;

// What a signed-in session binds and starts, and what a sign-out stops: the
// cached account, the analytics identity, the backend client's session and
// phase, the desktop interface, badge, push token, permissions onboarding,
// device tools, connection watchdog and admin state. Main thread.
class PostSignInServices {
public:
    explicit PostSignInServices(RootServices &services);

    // A restore or a sign-in holds credentials: the session is bound before
    // the window shows the signed-in state.
    void bindSession(const auth::ZelmCredentials &credentials, const QString &reason);
    // After the window turned signed-in.
    void start();
    // Registers the device's push token, when there is one.
    QCoro::Task<void> onAuthenticated();
    void stop();
    void persistPendingForegrounds();

private:
    void identifyUser(const QString &convexJWT);

    RootServices &m_services;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
