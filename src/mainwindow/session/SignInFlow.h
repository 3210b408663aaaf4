#pragma once

#include "auth/ZelmAuthMethod.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>

namespace zelm::mainwindow {

class RootViewModel;

// The interactive sign-in: the provider chosen, the browser sign-in, its
// failure shown on the sign-in screen or the signed-in session bound and
// its services started. A newer sign-in or a return to the providers drops
// the result of one in flight.
class SignInFlow {
public:
    explicit SignInFlow(RootViewModel &model);

    QCoro::Task<void> signIn(auth::ZelmAuthMethod method);
    void start(auth::ZelmAuthMethod method);
    // A sign-in with the last selected method; `recordRetryEvent` sends
    // "login_browser_retry_pressed" first.
    void retry(bool recordRetryEvent);
    void returnToProviderSelection();

private:
    RootViewModel &m_model;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
