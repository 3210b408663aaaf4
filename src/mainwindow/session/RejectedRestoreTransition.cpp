/*
 * Runs the sign-out steps after a refused restore, stopping as soon as the caller's condition no
 * longer holds.
 */
#include "mainwindow/session/RejectedRestoreTransition.h"

namespace zelm::mainwindow {

QCoro::Task<void> RejectedRestoreTransition::run(std::function<bool()> shouldProceed,
                                                    std::function<void()> invalidateSession,
                                                    std::function<void()> markSignedOut,
                                                    std::function<void()> clearAccountScopedUI,
                                                    std::function<void()> stopNativeServices,
                                                    std::function<QCoro::Task<void>()> tearDownWebViews,
                                                    std::function<QCoro::Task<void>()> logout,
                                                    std::function<void()> presentReauthentication)
{
    // Only this function may be empty; the others are called untested, and an empty one would
    // throw.
    if (!shouldProceed || !shouldProceed())
        co_return;
    // These four steps run without suspending, so the condition need not be asked between them.
    invalidateSession();
    markSignedOut();
    clearAccountScopedUI();
    stopNativeServices();
    auto tearDown = tearDownWebViews();
    co_await tearDown;
    // A sign-in begun during a wait owns the window now.
    if (!shouldProceed())
        co_return;
    auto loggingOut = logout();
    co_await loggingOut;
    if (!shouldProceed())
        co_return;
    // Comes last, so the prompt appears only after the web views are torn down and the logout has
    // finished.
    presentReauthentication();
}

} // namespace zelm::mainwindow
