#pragma once

#include "auth/ZelmCredentials.h"
#include "core/TaskGuard.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>

namespace zelm::mainwindow {

class RootViewModel;

// Restores the stored session when the window's content appears: up to
// three attempts with back-off, then the signed-in, offline or sign-in
// screen, or, for a rejected session, the move back to sign-in with the
// local session torn down. A newer sign-in, the window going away or the
// model going away ends a restore without effect.
class SessionRestoreFlow {
public:
    static constexpr int attempts = 3;

    explicit SessionRestoreFlow(RootViewModel &model);

    void start();
    QCoro::Task<void> restore();
    QCoro::Task<void> transitionToReauthentication(std::exception_ptr error, std::int64_t restoreGeneration,
                                                   std::uint64_t authGeneration);

private:
    QCoro::Task<void> publishRestoredSession(auth::ZelmCredentials credentials, std::int64_t restoreGeneration,
                                             std::uint64_t authGeneration);
    void reportFailedRestore(const std::exception_ptr &error, int attempt);

    RootViewModel &m_model;
    TaskGuard m_guard;
};

} // namespace zelm::mainwindow
