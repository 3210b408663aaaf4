#pragma once

#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>

namespace zelm::mainwindow {

class RootViewModel;

// The user's sign-out: the keychain session removed first (a refusal keeps
// the user signed in and says so), the server session revoked, the signed-in
// services stopped, the tabs torn down, the push token dropped, and the
// local session ended unless a sign-in began meanwhile.
class SignOutFlow {
public:
    explicit SignOutFlow(RootViewModel &model);

    QCoro::Task<void> signOut();
    void start();

private:
    RootViewModel &m_model;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
