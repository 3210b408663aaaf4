#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace zelm::mainwindow {

// The teardown after the server refused a restored session, as fixed steps.
class RejectedRestoreTransition {
public:
    RejectedRestoreTransition() = delete;

    // Nothing runs unless `shouldProceed()`; then every step in order. It
    // asks again after each wait: once it is false (a newer sign-in, or the
    // owner gone) nothing further runs.
    static QCoro::Task<void> run(std::function<bool()> shouldProceed, std::function<void()> invalidateSession,
                                 std::function<void()> markSignedOut, std::function<void()> clearAccountScopedUI,
                                 std::function<void()> stopNativeServices,
                                 std::function<QCoro::Task<void>()> tearDownWebViews,
                                 std::function<QCoro::Task<void>()> logout,
                                 std::function<void()> presentReauthentication);
};

} // namespace zelm::mainwindow
